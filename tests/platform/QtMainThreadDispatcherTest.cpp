// The Qt dispatcher: calls from a worker run in the event loop of the main thread.

#include "platform/mainthread/QtMainThreadDispatcher.h"
#include "base/Debug.h"
#include "support/WaitLimit.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace kestrova {
namespace {

using test::cWaitLimit;

// Builds the application object on first call and hands back the same one afterwards; argc and
// argv are static because Qt keeps referring to them for as long as the application object exists.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "kestrova-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv); // lives until the process ends
    return *app;
}

// Pumps this thread's event loop for at most 5 ms per pass until done() holds, and returns false
// once cWaitLimit has passed, so a call that never arrives fails the test instead of hanging it.
bool ProcessUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + cWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(QtMainThreadDispatcher, SendFromAWorkerRunsInTheEventLoop) {
    App();
    TQtMainThreadDispatcher dispatcher;
    EXPECT_TRUE(dispatcher.IsMainThread());
    TCallGuard guard(dispatcher);
    std::thread::id ranOn;
    bool workerIsMain = true;
    // The worker blocks inside Send until the main thread has run the call, so the test must pump
    // events below rather than wait on the future, which would deadlock.
    auto sent = std::async(std::launch::async, [&] {
        workerIsMain = dispatcher.IsMainThread();
        return guard.Send([&] { ranOn = std::this_thread::get_id(); });
    });
    ASSERT_TRUE(ProcessUntil(
        [&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(sent.get());
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtMainThreadDispatcher, CallsQueuedForACancelledGuardDoNotRun) {
    App();
    TQtMainThreadDispatcher dispatcher;
    int ran = 0;
    {
        TCallGuard guard(dispatcher);
        guard.Post([&] { ++ran; });
    }
    // The marker is posted after the cancelled guard's call, so once it has run, the earlier call
    // has had its turn and ran counts only whether it executed.
    TCallGuard marker(dispatcher);
    bool reached = false;
    marker.Post([&] { reached = true; });
    ASSERT_TRUE(ProcessUntil([&] { return reached; }));
    EXPECT_EQ(ran, 0);
}

TEST(QtMainThreadDispatcher, AThrowingCallDoesNotLeaveTheEventLoopAndSendReturns) {
    App();
    TQtMainThreadDispatcher dispatcher;
    TCallGuard guard(dispatcher);
    int failures = 0;
    // Every failure reported by the dispatcher goes to this counting sink; the old sink is
    // restored before the asserts, since a failing ASSERT returns early and would leave the sink
    // pointing at a dead local.
    const TDebugSink previous = SetDebugSink([&](std::string_view) { ++failures; });
    dispatcher.Post([] { throw std::runtime_error("posted"); });
    auto sent =
        std::async(std::launch::async, [&] { return guard.Send([] { throw std::runtime_error("sent"); }); });
    bool after = false;
    guard.Post([&] { after = true; });
    const bool finished = ProcessUntil(
        [&] { return after && sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    SetDebugSink(previous);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(sent.get());
    // One report for the posted call that threw and one for the sent call, while Send itself
    // returns false instead of throwing.
    EXPECT_EQ(failures, 2);
}

} // namespace
} // namespace kestrova
