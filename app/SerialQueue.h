#pragma once
// One worker thread running posted tasks one after another, in the order posted. Finish
// runs what is still queued, then joins the thread (also done by the destructor), so no
// task outlives the queue and no task is dropped. Exceptions a task raises are logged.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova {

class TSerialQueue {
public:
    TSerialQueue();
    ~TSerialQueue();
    TSerialQueue(const TSerialQueue&) = delete;
    TSerialQueue& operator=(const TSerialQueue&) = delete;

    // Ignored once Finish has begun.
    void Post(std::function<void()> aTask);
    // Runs the queued tasks and joins the thread.
    void Finish();
    // No task queued or running.
    bool Idle() const;

private:
    void Execute();

    mutable std::mutex fLock;
    std::condition_variable fWake;
    std::deque<std::function<void()>> fTasks;
    bool fRunning = false;
    bool fFinishing = false;
    std::thread fThread;
};

} // namespace kestrova
