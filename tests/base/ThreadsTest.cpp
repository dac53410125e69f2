// The timer thread and the worker thread.

#include "base/ProcThread.h"
#include "base/TimerThread.h"
#include "support/TestDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::TTestDispatcher;

constexpr auto kLimit = 5000ms; // safety bound only

class TimerThreadTest : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    TTimerThread fTimer{fDispatcher};
    int fTicks = 0;
    std::thread::id fTickThread;

    void SetUp() override {
        fTimer.SetOnTimer([this](TTimerThread&) {
            ++fTicks;
            fTickThread = std::this_thread::get_id();
        });
    }
    bool WaitTickPending() {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (fDispatcher.Pending() == 0)
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    }
};

TEST_F(TimerThreadTest, TicksPeriodicallyOnTheMainThreadWhileEnabled) {
    fTimer.SetInterval(5);
    EXPECT_FALSE(fTimer.GetEnabled());
    fTimer.SetEnabled(true);
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fTicks >= 3; }, kLimit));
    EXPECT_EQ(fTickThread, std::this_thread::get_id());
    fTimer.SetEnabled(false);
    fDispatcher.Pump();
    const int ticks = fTicks;
    std::this_thread::sleep_for(30ms);
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, ticks);
}

TEST_F(TimerThreadTest, EnablingAgainRestartsThePeriod) {
    fTimer.SetInterval(200);
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
        fTimer.SetEnabled(true);
        std::this_thread::sleep_for(10ms);
        fDispatcher.Pump();
    }
    EXPECT_EQ(fTicks, 0);
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fTicks == 1; }, kLimit));
}

TEST_F(TimerThreadTest, DisablingWhileATickIsHandedOverCallsNoHandler) {
    fTimer.SetInterval(1);
    fTimer.SetEnabled(true);
    ASSERT_TRUE(WaitTickPending());
    fTimer.SetEnabled(false);
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 0);
}

TEST_F(TimerThreadTest, FinishingWhileATickWaitsForTheMainThreadDoesNotDeadlock) {
    fTimer.SetInterval(1);
    fTimer.SetEnabled(true);
    ASSERT_TRUE(WaitTickPending()); // the timer thread now blocks in its hand-over
    fTimer.FinishThread();          // from the main thread, which is not pumping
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
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return fTicks == 1; }, kLimit));
    EXPECT_TRUE(finished);
    std::this_thread::sleep_for(10ms);
    fDispatcher.Pump();
    EXPECT_EQ(fTicks, 1);
}

TEST(ProcThread, RunsTheOwnerOnItsThreadAndSurvivesExceptions) {
    std::atomic<int> calls{0};
    std::thread::id worker;
    std::mutex lock;
    TProcThread thread([&] {
        {
            std::lock_guard guard(lock);
            worker = std::this_thread::get_id();
        }
        if (++calls == 1) throw std::runtime_error("dropped");
    });
    const auto waitCalls = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (calls < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return calls >= n;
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

} // namespace
} // namespace kestrova
