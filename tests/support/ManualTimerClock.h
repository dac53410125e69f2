#pragma once
// A timer clock that stands still until the test moves it on, so a timer test shows
// when a period ends without depending on how fast threads are scheduled. One timer
// thread waits on it at a time; the clock outlives the timer.

#include "base/TimerThread.h"
#include "support/WaitLimit.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kestrova::test {

class TManualTimerClock : public ITimerClock {
public:
    bool WaitFor(std::condition_variable& aEvent, std::unique_lock<std::mutex>& aLock,
                 std::chrono::milliseconds aPeriod, const std::function<bool()>& aWake) override;

    // Moves the time on. When a timer thread is waiting, returns once it has looked at
    // the new time: asleep again, or gone on. False when it did not within aLimit.
    bool Advance(std::chrono::milliseconds aStep, std::chrono::milliseconds aLimit = cWaitLimit);
    // Blocks until aCount waits have begun since the start, or aLimit has passed.
    bool WaitForWaits(std::size_t aCount, std::chrono::milliseconds aLimit = cWaitLimit) const;

private:
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    std::chrono::milliseconds fNow{0};
    std::size_t fWaits = 0;    // waits begun
    std::uint64_t fChecks = 0; // looks a waiter took at the time
    bool fInWait = false;      // a timer thread is inside WaitFor
    std::mutex* fWaiterLock = nullptr;
    std::condition_variable* fWaiterEvent = nullptr;
};

} // namespace kestrova::test
