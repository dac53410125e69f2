#pragma once
// The one worker thread of a communicator: it sleeps until work is queued and then lets
// its owner run the next queued work item. Destruction order: FinishThread (also run by
// the destructor) clears the owner, wakes the thread and joins it, so the owner is never
// called once FinishThread has returned.

#include "base/Event.h"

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

    void QueueWork() { fWorkEvent.Set(); }
    void QueueData() { fDataEvent.Set(); }
    TEvent& DataEvent() { return fDataEvent; }
    bool IsWorkerThread() const { return std::this_thread::get_id() == fThread.get_id(); }
    void FinishThread();

private:
    void Execute();

    std::mutex fLock;
    std::function<void()> fOwner;
    bool fTerminated = false;
    TEvent fWorkEvent;
    TEvent fDataEvent;
    std::thread fThread;
};

} // namespace kestrova
