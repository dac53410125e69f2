/*
 * Post appends to fQueue under fLock and wakes WaitPending. Pump takes the whole queue at once and
 * runs it without the lock. The thread that built the dispatcher counts as the main thread.
 */
#include "TestDispatcher.h"

namespace kestrova::test {

TTestDispatcher::TTestDispatcher() : fMainThread(std::this_thread::get_id()) {}

void TTestDispatcher::Post(std::function<void()> call) {
    {
        std::lock_guard lock(fLock);
        fQueue.push_back(std::move(call));
    }
    fPosted.notify_all();
}

bool TTestDispatcher::IsMainThread() const {
    return std::this_thread::get_id() == fMainThread;
}

std::size_t TTestDispatcher::Pump() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(fLock);
        // Taking the whole queue lets a running call Post without deadlock; whatever it posts
        // waits for the next Pump.
        calls.swap(fQueue);
    }
    for (auto& call : calls)
        RunDispatchedCall(call);
    return calls.size();
}

bool TTestDispatcher::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A short sleep between rounds gives other threads time to post.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::size_t TTestDispatcher::Pending() const {
    std::lock_guard lock(fLock);
    return fQueue.size();
}

bool TTestDispatcher::WaitPending(std::chrono::milliseconds aLimit) const {
    std::unique_lock lock(fLock);
    return fPosted.wait_for(lock, aLimit, [this] { return !fQueue.empty(); });
}

} // namespace kestrova::test
