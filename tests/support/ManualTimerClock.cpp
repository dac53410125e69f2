/*
 * Stands in for real time in timer tests: WaitFor keeps the timer thread blocked on its own event
 * until aWake holds or the fake time passes its deadline, and Advance moves that time on, wakes
 * the thread and waits for its next check. All state sits under fLock, and fChecks rises on each
 * check so Advance can tell a check came after its step.
 */
#include "support/ManualTimerClock.h"

namespace kestrova::test {

bool TManualTimerClock::WaitFor(std::condition_variable& aEvent, std::unique_lock<std::mutex>& aLock,
                                std::chrono::milliseconds aPeriod, const std::function<bool()>& aWake) {
    std::unique_lock lock(fLock);
    const auto deadline = fNow + aPeriod;
    ++fWaits;
    fInWait = true;
    fWaiterLock = aLock.mutex();
    fWaiterEvent = &aEvent;
    for (;;) {
        const bool woken = aWake();
        ++fChecks;
        // The deadline is reached only through Advance: with a 100 ms period, Advance(60 ms) then
        // Advance(40 ms) makes the second check return false.
        if (woken || fNow >= deadline) {
            fInWait = false;
            fChanged.notify_all();
            return woken;
        }
        fChanged.notify_all();
        lock.unlock();
        aEvent.wait(aLock);
        lock.lock();
    }
}

bool TManualTimerClock::Advance(std::chrono::milliseconds aStep, std::chrono::milliseconds aLimit) {
    std::unique_lock lock(fLock);
    fNow += aStep;
    if (!fInWait) return true;
    const std::uint64_t checks = fChecks;
    std::mutex* waiterLock = fWaiterLock;
    std::condition_variable* waiterEvent = fWaiterEvent;
    lock.unlock();
    // The waiter holds its lock until it sleeps, so once we got it the wake cannot be lost.
    { std::lock_guard waiter(*waiterLock); }
    waiterEvent->notify_all();
    lock.lock();
    return fChanged.wait_for(lock, aLimit, [&] { return fChecks != checks; });
}

bool TManualTimerClock::WaitForWaits(std::size_t aCount, std::chrono::milliseconds aLimit) const {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, aLimit, [&] { return fWaits >= aCount; });
}

} // namespace kestrova::test
