#pragma once
// A manual-reset event: stays signalled until reset, so a signal given before the
// waiter arrives is not lost.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova {

class TEvent {
public:
    using TClock = std::chrono::steady_clock;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until signalled, then resets the event.
    void WaitAndReset();
    // Waits until signalled or the deadline; resets and returns true when signalled.
    bool WaitAndResetUntil(TClock::time_point deadline);

private:
    mutable std::mutex fLock;
    std::condition_variable fSignalled;
    bool fSet = false;
};

} // namespace kestrova
