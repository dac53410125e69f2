#pragma once
// The one worker thread of a communicator: it sleeps until work is queued and then lets
// its owner run the next queued work item. The thread starts with the first work queued, so
// a communicator that is never given work costs no thread. Destruction order: FinishThread
// (also run by the destructor) clears the owner, wakes the thread and joins it, so the owner
// is never called once FinishThread has returned.

#include "base/Event.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova {

class TProcThread {
public:
    // aOwner is the owner's queue runner; exceptions it raises are dropped.
    explicit TProcThread(std::function<void()> aOwner);
    ~TProcThread();
    TProcThread(const TProcThread&) = delete;
    TProcThread& operator=(const TProcThread&) = delete;

    void QueueWork() {
        Start();
        fWorkEvent.Set();
    }
    void QueueData() { fDataEvent.Set(); }
    TEvent& DataEvent() { return fDataEvent; }
    bool IsWorkerThread() const { return std::this_thread::get_id() == fThreadId.load(); }
    void FinishThread();

private:
    void Start();
    void Execute();

    std::mutex fLock;
    std::function<void()> fOwner;
    bool fStarted = false;
    bool fTerminated = false;
    std::atomic<std::thread::id> fThreadId{};
    TEvent fWorkEvent;
    TEvent fDataEvent;
    std::thread fThread;
};

} // namespace kestrova
