/*
 * Checks the background beat reader by starting reads on gated sources and recording every done
 * call in a TDoneLog. Each call records the ticket, the beats (or none) and the thread it arrived
 * on. Sources built with a true third argument halt the read at their gate until the test opens
 * it. That lets a test start a newer read, cancel or stop while the older read is between windows,
 * then check how many windows it asked for and whether it closed its source. Waits go through a
 * condition variable bounded by the shared wait limit, so a hung reader fails the test instead of
 * blocking it.
 */
#include "ui/HrBeatReader.h"

#include "GatedBeatReader.h"
#include "support/DebugLines.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Milliseconds in one hour; the sources below are three hours long.
constexpr std::int32_t cHourMs = 3'600'000;

// A beat every 10 minutes for three hours: several windows of the reader.
TBeatArray HourlyBeats(std::int32_t aHr) {
    TBeatArray beats;
    // The bound is inclusive, so the last beat sits exactly at the three-hour end of the source.
    for (std::int32_t t = 0; t <= 3 * cHourMs; t += THrBeatReader::cWindowMs)
        beats.push_back(TBeat::Create(t, aHr));
    return beats;
}

// The done calls of a reader, collected from its thread.
struct TDoneLog {
    struct TCall {
        std::uint64_t Ticket;
        std::optional<TBeatArray> Beats;
        std::thread::id Thread;
    };
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TCall> Calls;

    // Runs on the reader's thread, so the call is stored under the lock and waiters are woken. The
    // thread id is kept to prove the call did not come from the test's thread.
    THrBeatReader::TDone Handler() {
        return [this](std::uint64_t aTicket, std::optional<TBeatArray> aBeats) {
            std::lock_guard lock(Lock);
            Calls.push_back({aTicket, std::move(aBeats), std::this_thread::get_id()});
            Changed.notify_all();
        };
    }
    bool AwaitCalls(std::size_t aCount) {
        std::unique_lock lock(Lock);
        // False once the wait limit passes without the count being reached, which the tests turn
        // into an assertion failure.
        return Changed.wait_for(lock, cWaitLimit, [&] { return Calls.size() >= aCount; });
    }
    std::vector<TCall> Taken() {
        std::lock_guard lock(Lock);
        // Returns a copy taken under the lock, so the test can inspect it while the reader thread
        // may still append.
        return Calls;
    }
};

// Opens the gate after a while from another thread, while the test waits on the reader.
std::thread OpenLater(TBeatGate& aGate) {
    // The gate is captured by reference, so the caller must join the thread before the gate's
    // owner goes away.
    return std::thread([&aGate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        aGate.Open();
    });
}

} // namespace

TEST(HrBeatReader, HandsOverTheBeatsOfTheWindowOnItsOwnThread) {
    TDoneLog done;
    THrBeatReader reader(done.Handler());
    // The first argument is the source length in seconds; 3 * 3600 matches the three hours of
    // beats.
    TGatedSource source(3 * 3600, HourlyBeats(70));
    const std::uint64_t ticket = reader.Start(source.Source.ReaderOpener(), 2 * cHourMs);
    EXPECT_NE(ticket, 0u);
    ASSERT_TRUE(done.AwaitCalls(1));
    reader.Stop();
    const auto calls = done.Taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Ticket, ticket);
    // The handler must run on the reader's own thread, never on the one that called Start.
    EXPECT_NE(calls[0].Thread, std::this_thread::get_id());
    ASSERT_TRUE(calls[0].Beats.has_value());
    EXPECT_EQ(*calls[0].Beats, source.Source.GetBeatChannelBuf(0, 2 * cHourMs));
    // Two hours is a whole multiple of the window length, and the expected count is that multiple
    // plus one.
    EXPECT_EQ(source.Log->Windows, 2 * cHourMs / THrBeatReader::cWindowMs + 1);
    EXPECT_EQ(source.Log->Closed, 1);
}

TEST(HrBeatReader, ANewerReadCancelsTheRunningOneAtItsNextWindow) {
    TDoneLog done;
    THrBeatReader reader(done.Handler());
    // Only the older source is gated: its read stops after its first window until the gate opens.
    TGatedSource older(3 * 3600, HourlyBeats(60), true);
    TGatedSource newer(3 * 3600, HourlyBeats(90));
    reader.Start(older.Source.ReaderOpener(), 3 * cHourMs);
    ASSERT_TRUE(older.Gate->AwaitReached());
    // Started while the older read is held at its gate, so the cancel can only take effect once
    // that window returns.
    const std::uint64_t ticket = reader.Start(newer.Source.ReaderOpener(), 3 * cHourMs);
    older.Gate->Open();
    ASSERT_TRUE(done.AwaitCalls(1));
    reader.Stop();
    const auto calls = done.Taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Ticket, ticket);
    ASSERT_TRUE(calls[0].Beats.has_value());
    EXPECT_EQ(*calls[0].Beats, newer.Source.Beats);
    // The older read must notice the cancel at its next window, after reading just one, and still
    // close its source.
    EXPECT_EQ(older.Log->Windows, 1);
    EXPECT_EQ(older.Log->Closed, 1);
}

TEST(HrBeatReader, AWaitingCancelOrStopReturnsOnceTheReaderIsClosed) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "cancel");
        TDoneLog done;
        THrBeatReader reader(done.Handler());
        TGatedSource source(3 * 3600, HourlyBeats(70), true);
        reader.Start(source.Source.ReaderOpener(), 3 * cHourMs);
        // The read is now held inside a window; the stop or cancel below has to wait for it.
        ASSERT_TRUE(source.Gate->AwaitReached());
        // Opens the gate 20 ms later from another thread, so the read can finish only while Stop
        // or Cancel(true) is already waiting.
        std::thread opener = OpenLater(*source.Gate);
        if (stop)
            reader.Stop();
        else
            reader.Cancel(true);
        // Checked right after the call returns: a waiting stop or cancel must not return before
        // the source is closed.
        EXPECT_EQ(source.Log->Closed, 1);
        EXPECT_FALSE(reader.Busy());
        opener.join();
        EXPECT_TRUE(done.Taken().empty());
        // After a stop nothing starts; after a cancel the reader reads on.
        TGatedSource next(60, HourlyBeats(80));
        // Start returns ticket 0 once the reader is stopped; after a cancel it accepts the new
        // read and delivers it.
        EXPECT_EQ(reader.Start(next.Source.ReaderOpener(), 60'000) == 0, stop);
        if (!stop) {
            EXPECT_TRUE(done.AwaitCalls(1));
        }
    }
}

TEST(HrBeatReader, AReaderThatCannotOpenHandsOverNothing) {
    // Three ways to fail: the opener throws, it returns a null signal, or there is no opener at
    // all.
    const TEcgSignalOpener openers[] = {
        []() -> std::unique_ptr<TEcgSignal> { throw std::runtime_error("gone"); },
        [] { return std::unique_ptr<TEcgSignal>(); },
        TEcgSignalOpener{},
    };
    TDebugLines lines;
    for (const TEcgSignalOpener& open : openers) {
        TDoneLog done;
        THrBeatReader reader(done.Handler());
        const std::uint64_t ticket = reader.Start(open, 1000);
        ASSERT_TRUE(done.AwaitCalls(1));
        const auto calls = done.Taken();
        EXPECT_EQ(calls[0].Ticket, ticket);
        // A failed open still produces exactly one done call with the ticket, but without beats.
        EXPECT_FALSE(calls[0].Beats.has_value());
    }
    // The thrown message is expected in the debug output, which TDebugLines collects across all
    // three runs.
    EXPECT_TRUE(lines.Has("Reading the beats failed: gone"));
}
