// Posting and blocking hand-over to the main thread through a guard.

#include "base/MainThread.h"
#include "base/Debug.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using test::cWaitLimit;

using namespace std::chrono_literals;
using test::TTestDispatcher;

// Destroying the guard cancels its queued call: Pump still takes that entry off the dispatcher and
// counts it, but the call does not run.
TEST(CallGuard, PostedCallsOfACancelledGuardNeverRun) {
    TTestDispatcher dispatcher;
    int ran = 0;
    {
        auto owner = std::make_unique<TCallGuard>(dispatcher);
        owner->Post([&] { ++ran; });
        owner->Post([&] { ++ran; });
        dispatcher.Pump();
        EXPECT_EQ(ran, 2);
        owner->Post([&] { ++ran; });
    } // destroyed with a call still queued
    EXPECT_EQ(dispatcher.Pump(), 1u);
    EXPECT_EQ(ran, 2);
}

TEST(CallGuard, SendFromAWorkerRunsOnTheMainThreadAndWaits) {
    TTestDispatcher dispatcher;
    TCallGuard guard(dispatcher);
    std::thread::id ranOn;
    // Send on another thread posts the call and blocks until the pumping thread has run it, then
    // returns true.
    auto sent = std::async(std::launch::async,
                           [&] { return guard.Send([&] { ranOn = std::this_thread::get_id(); }); });
    EXPECT_EQ(sent.wait_for(20ms), std::future_status::timeout); // waits for the pump
    ASSERT_TRUE(
        dispatcher.PumpUntil([&] { return sent.wait_for(0ms) == std::future_status::ready; }, cWaitLimit));
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(CallGuard, SendOnTheMainThreadRunsDirectly) {
    TTestDispatcher dispatcher;
    TCallGuard guard(dispatcher);
    bool ran = false;
    // On the thread that pumps, Send runs the call inline and returns true, queueing nothing.
    EXPECT_TRUE(guard.Send([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(dispatcher.Pending(), 0u);
}

TEST(CallGuard, CancelReleasesAWaitingSendWithoutThePump) {
    TTestDispatcher dispatcher;
    TCallGuard guard(dispatcher);
    std::atomic<bool> ran{false};
    auto sent = std::async(std::launch::async, [&] { return guard.Send([&] { ran = true; }); });
    EXPECT_TRUE(dispatcher.WaitPending(cWaitLimit)); // Cancel below releases the Send either way
    guard.Cancel();                                  // the main thread is not pumping
    ASSERT_EQ(sent.wait_for(cWaitLimit), std::future_status::ready);
    // A Send released by Cancel returns false, and the call it queued is skipped when the
    // dispatcher is pumped later.
    EXPECT_FALSE(sent.get());
    dispatcher.Pump();
    EXPECT_FALSE(ran);
    // After Cancel, Send fails at once even on the pumping thread, without running the call.
    EXPECT_FALSE(guard.Send([&] { ran = true; }));
}

TEST(CallGuard, ACallMayCancelItsOwnGuard) {
    TTestDispatcher dispatcher;
    auto guard = std::make_unique<TCallGuard>(dispatcher);
    int ran = 0;
    guard->Post([&] {
        ++ran;
        guard.reset(); // the owner destroyed from its own handler
    });
    // This call is queued before the reset, yet it never runs because its guard is gone by the
    // time it comes up.
    guard->Post([&] { ++ran; });
    dispatcher.Pump();
    EXPECT_EQ(ran, 1);
}

// Collects the debug lines written while it lives.
class TDebugLines {
public:
    // fLines is declared before fPrevious, so it already exists when the initializer of fPrevious
    // installs the sink that appends to it; the sink that was there before is put back by the
    // destructor.
    TDebugLines() : fPrevious(SetDebugSink([this](std::string_view aLine) { fLines.emplace_back(aLine); })) {}
    ~TDebugLines() { SetDebugSink(fPrevious); }
    bool Contains(const std::string& aText) const {
        for (const auto& line : fLines)
            if (line.find(aText) != std::string::npos) return true;
        return false;
    }

private:
    std::vector<std::string> fLines;
    TDebugSink fPrevious;
};

TEST(CallGuard, ACallThatThrowsIsLoggedAndDroppedAndLaterCallsRun) {
    TTestDispatcher dispatcher;
    TCallGuard guard(dispatcher);
    TDebugLines log;
    int ran = 0;
    guard.Post([] { throw std::runtime_error("disk full"); });
    dispatcher.Post([] { throw 42; }); // not even an exception class
    guard.Post([&] { ++ran; });
    // Pump catches what each call throws, logs it and goes on, so the third call still runs.
    EXPECT_NO_THROW(dispatcher.Pump());
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(log.Contains("disk full"));
    EXPECT_TRUE(log.Contains("unknown exception"));
}

TEST(CallGuard, SendWhoseCallThrowsReturnsFalseInsteadOfWaitingForever) {
    TTestDispatcher dispatcher;
    TCallGuard guard(dispatcher);
    TDebugLines log;
    auto sent =
        std::async(std::launch::async, [&] { return guard.Send([] { throw std::runtime_error("boom"); }); });
    ASSERT_TRUE(
        dispatcher.PumpUntil([&] { return sent.wait_for(0ms) == std::future_status::ready; }, cWaitLimit));
    // A throwing call makes Send return false, whether sent from a worker or run inline, instead
    // of leaving the caller blocked.
    EXPECT_FALSE(sent.get());
    EXPECT_FALSE(guard.Send([] { throw std::runtime_error("on the main thread"); }));
    EXPECT_TRUE(log.Contains("boom"));
    EXPECT_TRUE(log.Contains("on the main thread"));
    EXPECT_TRUE(guard.Send([] {})); // the guard still works
}

} // namespace
} // namespace kestrova
