// The timer thread and the worker thread.

#include "base/ProcThread.h"
#include "base/TimerThread.h"
#include "support/ManualTimerClock.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <thread>

namespace kestrova {
namespace {

using test::cWaitLimit;

using namespace std::chrono_literals;
using test::TManualTimerClock;
using test::TTestDispatcher;

// The timer waits on a clock that moves only when the test moves it.
class TimerThreadTest : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    TManualTimerClock fClock;
    TTimerThread fTimer{fDispatcher, fClock};
    int fTicks = 0;
    std::thread::id fTickThread;

    void SetUp() override {
        fTimer.SetOnTimer([this](TTimerThread&) {
            ++fTicks;
            fTickThread = std::this_thread::get_id();
        });
    }
    // Lets the aCount-th period begin, run out, and its tick reach the main thread.
    bool TickPending(std::size_t aCount, std::chrono::milliseconds aPeriod) {
        return fClock.WaitForWaits(aCount, cWaitLimit) && fClock.Advance(aPeriod, cWaitLimit) &&
               fDispatcher.WaitPending(cWaitLimit);
    }
};

TEST(TimerThread, TicksOnTheMainThreadByTheSteadyClock) {
    TTestDispatcher dispatcher;
    TTimerThread timer(dispatcher);
    int ticks = 0;
    std::thread::id tickThread;
    timer.SetOnTimer([&](TTimerThread&) {
        ++ticks;
        tickThread = std::this_thread::get_id();
    });
    timer.SetInterval(1);
    EXPECT_FALSE(timer.GetEnabled());
    timer.SetEnabled(true);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return ticks >= 3; }, cWaitLimit));
    EXPECT_EQ(tickThread, std::this_thread::get_id());
}

TEST_F(TimerThreadTest, TicksOncePerPeriodWhileEnabled) {
    fTimer.SetInterval(5);
    fTimer.SetEnabled(true);
    for (std::size_t period = 1; period <= 3; ++period) {
        ASSERT_TRUE(fClock.WaitForWaits(period, cWaitLimit));
        ASSERT_TRUE(fClock.Advance(4ms, cWaitLimit));
        EXPECT_EQ(fDispatcher.Pending(), 0u) << period; // a millisecond short of the period
        ASSERT_TRUE(fClock.Advance(1ms, cWaitLimit));
        ASSERT_TRUE(fDispatcher.WaitPending(cWaitLimit)) << period;
        fDispatcher.Pump();
        EXPECT_EQ(fTicks, static_cast<int>(period));
    }
    EXPECT_EQ(fTickThread, std::this_thread::get_id());
    fTimer.SetEnabled(false);
    fDispatcher.Pump();
    ASSERT_TRUE(fClock.Advance(1h, cWaitLimit));
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 3);
}

TEST_F(TimerThreadTest, EnablingAgainRestartsThePeriod) {
    fTimer.SetInterval(200);
    fTimer.SetEnabled(true);
    ASSERT_TRUE(fClock.WaitForWaits(1, cWaitLimit));
    ASSERT_TRUE(fClock.Advance(150ms, cWaitLimit));
    fTimer.SetEnabled(true); // 50 ms before the first period ends
    ASSERT_TRUE(fClock.WaitForWaits(2, cWaitLimit));
    ASSERT_TRUE(fClock.Advance(100ms, cWaitLimit)); // past the end of the first period
    EXPECT_EQ(fDispatcher.Pending(), 0u);
    ASSERT_TRUE(fClock.Advance(100ms, cWaitLimit)); // a whole period after enabling again
    ASSERT_TRUE(fDispatcher.WaitPending(cWaitLimit));
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 1);
}

TEST_F(TimerThreadTest, DisablingWhileATickIsHandedOverCallsNoHandler) {
    fTimer.SetInterval(1);
    fTimer.SetEnabled(true);
    ASSERT_TRUE(TickPending(1, 1ms));
    fTimer.SetEnabled(false);
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 0);
}

TEST_F(TimerThreadTest, FinishingWhileATickWaitsForTheMainThreadDoesNotDeadlock) {
    fTimer.SetInterval(1);
    fTimer.SetEnabled(true);
    ASSERT_TRUE(TickPending(1, 1ms)); // the timer thread now blocks in its hand-over
    fTimer.FinishThread();            // from the main thread, which is not pumping
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 0);
}

TEST_F(TimerThreadTest, FinishingFromTheHandlerLetsItEndAndNoTickFollows) {
    fTimer.SetInterval(1);
    bool finished = false;
    fTimer.SetOnTimer([&](TTimerThread& sender) {
        ++fTicks;
        sender.FinishThread();
        finished = true; // the handler still runs to its end
    });
    fTimer.SetEnabled(true);
    ASSERT_TRUE(TickPending(1, 1ms));
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 1);
    EXPECT_TRUE(finished);
    ASSERT_TRUE(fClock.Advance(1h, cWaitLimit));
    EXPECT_FALSE(fClock.WaitForWaits(2, 0ms)); // the thread ended: no period began again
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 1);
}

TEST(ProcThread, RunsTheOwnerOnItsThreadAndSurvivesExceptions) {
    int calls = 0;
    std::thread::id worker;
    std::mutex lock;
    std::condition_variable called;
    TProcThread thread([&] {
        int call = 0;
        {
            std::lock_guard guard(lock);
            worker = std::this_thread::get_id();
            call = ++calls;
        }
        called.notify_all();
        if (call == 1) throw std::runtime_error("dropped");
    });
    const auto waitCalls = [&](int n) {
        std::unique_lock guard(lock);
        return called.wait_for(guard, cWaitLimit, [&] { return calls >= n; });
    };
    thread.QueueWork();
    ASSERT_TRUE(waitCalls(1));
    thread.QueueWork();
    ASSERT_TRUE(waitCalls(2));
    std::lock_guard guard(lock);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(ProcThread, AFinishedWorkerCallsNothingMore) {
    std::atomic<int> calls{0};
    TProcThread thread([&] { ++calls; });
    thread.FinishThread();
    thread.QueueWork();
    thread.FinishThread(); // idempotent
    EXPECT_EQ(calls, 0);
}

// Threads of this process, as the kernel lists them.
std::ptrdiff_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// A communicator that is never given work (as many a test or a fuzz input makes) costs no thread.
TEST(ProcThread, WorkerAndTimerStartWithTheirFirstUse) {
    TTestDispatcher dispatcher;
    const std::ptrdiff_t before = ThreadCount();
    TProcThread worker([] {});
    TTimerThread timer(dispatcher);
    timer.SetEnabled(false);
    EXPECT_EQ(ThreadCount(), before);
    worker.QueueWork();
    worker.QueueWork();
    EXPECT_EQ(ThreadCount(), before + 1);
    timer.SetInterval(60'000);
    timer.SetEnabled(true);
    timer.SetEnabled(true);
    EXPECT_EQ(ThreadCount(), before + 2);
}

} // namespace
} // namespace kestrova
