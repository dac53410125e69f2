/*
 * Implements the manual-reset event with one mutex-guarded flag and a condition variable whose
 * waits re-check the flag.
 */
#include "base/Event.h"

namespace kestrova {

void TEvent::Set() {
    {
        std::lock_guard lock(fLock);
        fSet = true;
    }
    fSignalled.notify_all();
}

void TEvent::Reset() {
    std::lock_guard lock(fLock);
    fSet = false;
}

bool TEvent::IsSet() const {
    std::lock_guard lock(fLock);
    return fSet;
}

void TEvent::WaitAndReset() {
    std::unique_lock lock(fLock);
    fSignalled.wait(lock, [this] { return fSet; });
    // All waiters woken by notify_all race for the lock; the first resets fSet, so the others find
    // it false and keep waiting.
    fSet = false;
}

bool TEvent::WaitAndResetUntil(TClock::time_point deadline) {
    std::unique_lock lock(fLock);
    if (!fSignalled.wait_until(lock, deadline, [this] { return fSet; })) return false;
    fSet = false;
    return true;
}

} // namespace kestrova
