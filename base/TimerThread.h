#pragma once
// A periodic timer on a thread of its own whose handler runs on the main thread. The thread
// starts when the timer is first enabled.
// Destruction order: FinishThread (also run by the destructor) clears the handler,
// wakes the thread, cancels a tick waiting for the main thread and joins; only then are
// the members freed. Stopping from the main thread never deadlocks, even while the
// thread waits for the main thread to take a tick.

#include "base/MainThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova {

// What a timer thread waits out its period by: the steady clock, or in tests a clock
// that moves only when the test moves it.
class ITimerClock {
public:
    virtual ~ITimerClock() = default;
    // Waits on aEvent, aLock held on entry and on return, until aWake holds or aPeriod
    // has passed; returns aWake().
    virtual bool WaitFor(std::condition_variable& aEvent, std::unique_lock<std::mutex>& aLock,
                         std::chrono::milliseconds aPeriod, const std::function<bool()>& aWake) = 0;
};

// The clock of every timer that is given none.
ITimerClock& SteadyTimerClock();

class TTimerThread {
public:
    using TOnTimer = std::function<void(TTimerThread& sender)>;

    // aClock must outlive the timer.
    explicit TTimerThread(IMainThreadDispatcher& aDispatcher, ITimerClock& aClock = SteadyTimerClock());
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

    ITimerClock& fClock;
    mutable std::mutex fLock;
    std::condition_variable fEvent;
    bool FEnabled = false;
    std::uint32_t FInterval = 0;
    std::uint32_t FWaitInterval = 0; // the period while enabled; unused while disabled
    std::uint64_t fGeneration = 0;   // bumped on every change that restarts the wait
    bool fStarted = false;
    bool fTerminated = false;
    TOnTimer FOnTimer;
    TCallGuard fGuard;
    std::thread fThread;
};

} // namespace kestrova
