#pragma once
// A periodic timer on a thread of its own whose handler runs on the main thread.
// Destruction order: FinishThread (also run by the destructor) clears the handler,
// wakes the thread, cancels a tick waiting for the main thread and joins; only then are
// the members freed. Stopping from the main thread never deadlocks, even while the
// thread waits for the main thread to take a tick.

#include "base/MainThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova {

class TTimerThread {
public:
    using TOnTimer = std::function<void(TTimerThread& sender)>;

    explicit TTimerThread(IMainThreadDispatcher& aDispatcher);
    ~TTimerThread();
    TTimerThread(const TTimerThread&) = delete;
    TTimerThread& operator=(const TTimerThread&) = delete;

    // Enabling (again) starts a new period from now; disabling suppresses a tick that is
    // already on its way to the main thread.
    void SetEnabled(bool aValue);
    bool GetEnabled() const;
    // Takes effect at the next SetEnabled.
    void SetInterval(std::uint32_t aMilliseconds);
    std::uint32_t GetInterval() const;
    void SetOnTimer(TOnTimer aHandler);
    // Ends and joins the thread; a handler running now finishes, no tick follows.
    void FinishThread();

private:
    void Execute();
    void Timer();

    mutable std::mutex fLock;
    std::condition_variable fEvent;
    bool FEnabled = false;
    std::uint32_t FInterval = 0;
    std::uint32_t FWaitInterval = 0; // the period while enabled; unused while disabled
    std::uint64_t fGeneration = 0;   // bumped on every change that restarts the wait
    bool fTerminated = false;
    TOnTimer FOnTimer;
    TCallGuard fGuard;
    std::thread fThread;
};

} // namespace kestrova
