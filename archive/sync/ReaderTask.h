#pragma once
// One background task of the investigation reader (a listing, a copy, a conversion) on a
// thread of its own, with its hand-overs to the main thread tied to the task's life.
//
// Destruction order: Stop (also run by the destructor) cancels the hand-overs first, so a
// task blocked in Send returns at once, then joins the thread.

#include "base/MainThread.h"

#include <functional>
#include <memory>
#include <thread>

namespace kestrova {

class TReaderTask {
public:
    explicit TReaderTask(IMainThreadDispatcher& aDispatcher) : fDispatcher(aDispatcher) {}
    ~TReaderTask() { Stop(); }
    TReaderTask(const TReaderTask&) = delete;
    TReaderTask& operator=(const TReaderTask&) = delete;

    // Stops the task before (its calls still queued are dropped) and runs aWork on a new
    // thread. An exception aWork lets out is logged and dropped.
    void Start(std::function<void()> aWork);
    // Never on the task's own thread. Idempotent.
    void Stop();
    // Runs the call on the main thread and waits; false when the task was stopped.
    bool Send(const std::function<void()>& aCall);
    // Queues the call to the main thread; dropped when the task is stopped first.
    void Post(std::function<void()> aCall);
    // The task whose thread calls it; none on other threads.
    static TReaderTask* Current();

private:
    IMainThreadDispatcher& fDispatcher;
    std::shared_ptr<TCallGuard> fGuard; // the running task's hand-overs
    std::thread fThread;
};

} // namespace kestrova
