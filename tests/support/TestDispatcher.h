#pragma once
// The main-thread dispatcher of tests: posted calls wait in a queue until the test pumps
// it on its own thread, which counts as the main thread. A test that never pumps shows
// that nothing depends on the main thread being free.

#include "base/MainThread.h"
#include "support/WaitLimit.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova::test {

class TTestDispatcher : public IMainThreadDispatcher {
public:
    TTestDispatcher();

    void Post(std::function<void()> call) override;
    bool IsMainThread() const override;

    // Runs the calls queued so far (not those they queue); returns how many ran. A call
    // that throws is logged and dropped, as on the program's main thread.
    std::size_t Pump();
    // Pumps until done() holds or the limit has passed; returns done().
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = cWaitLimit);
    std::size_t Pending() const;
    // Blocks until a call is queued or aLimit has passed; returns whether one is.
    bool WaitPending(std::chrono::milliseconds aLimit = cWaitLimit) const;

private:
    mutable std::mutex fLock;
    mutable std::condition_variable fPosted;
    std::deque<std::function<void()>> fQueue;
    std::thread::id fMainThread;
};

} // namespace kestrova::test
