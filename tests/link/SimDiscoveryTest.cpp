/*
 * Checks the simulated port discovery and the paced simulated recorder. The discovery tests start
 * a search, collect the completion callback's ports on another thread under a mutex, and check the
 * names, addresses and recorder-information replies of the two offered recorders, or that a
 * cancelled search reports nothing. The paced test gives the recorder a fake clock whose wait hook
 * only advances time, so it can check how many samples each data reply carries as time moves on.
 */
#include "sim/SimDiscovery.h"

#include "SimRequests.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::sim {
namespace {

using kestrova::test::cWaitLimit;

using namespace std::chrono_literals;

TEST(SimDiscovery, ProgramOffersA12LeadAndAHolterRecorderNamedAsSimulated) {
    test::TTestDispatcher dispatcher;
    TSimPortDiscovery discovery(dispatcher, ProgramSimOffers(), 0ms);
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::pair<std::string, std::string>> found;
    // The callback fills found under the same mutex the test waits on, and it notifies only after
    // every port has been added.
    discovery.SetOnComplete([&](TBasePortDicovery&, TPortList aPorts) {
        std::lock_guard hold(lock);
        for (const auto& port : aPorts)
            found.emplace_back(port->GetAddress(), port->GetName());
        done.notify_all();
    });
    discovery.Discovery(true);
    std::unique_lock hold(lock);
    // Bounded by cWaitLimit, so a completion that never comes fails the test instead of hanging
    // it.
    ASSERT_TRUE(done.wait_for(hold, cWaitLimit, [&] { return !found.empty(); }));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second, "Simulated recorder");
    EXPECT_EQ(found[1].second, "Simulated recorder Holter");
    EXPECT_NE(found[0].first, found[1].first);
    // The model each reports names it too.
    for (std::size_t i = 0; i < 2; ++i) {
        // The 0xA5 reply starts with the recorder's name and carries its model at offset 32, the
        // layout TRecInfoRec decodes.
        const Bytes info = discovery.Recorder(i)->Record(0xA5);
        EXPECT_EQ(
            std::string(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(found[i].second.size())),
            found[i].second);
    }
    EXPECT_EQ(get_u16le(discovery.Recorder(0)->Record(0xA5), 32), cSimTwelveLeadModel);
    EXPECT_EQ(get_u16le(discovery.Recorder(1)->Record(0xA5), 32), cSimHolterModel);
}

TEST(SimDiscovery, CancelledSearchReportsNothing) {
    test::TTestDispatcher dispatcher;
    // Atomic because any completion would run on the discovery's own thread.
    std::atomic<int> reports{0};
    {
        TSimPortDiscovery discovery(dispatcher, ProgramSimOffers(), 10s);
        discovery.SetOnComplete([&](TBasePortDicovery&, TPortList) { ++reports; });
        discovery.Discovery(true);
        discovery.CancelDiscovery();
    } // joins at once: the wait is woken
    EXPECT_EQ(reports.load(), 0);
}

struct TBlock {
    std::uint32_t start;
    std::uint16_t count;
};

// Keeps only where the reply's block starts and how many samples it holds.
TBlock DataReply(TSimRecorder& aRecorder, std::uint32_t aRequested) {
    const TSimBlock b = ReadDataBlock(aRecorder, aRequested, 0);
    return {b.Start, b.Count};
}

// Paced: each reply carries the samples whose time has come, and a request ahead of them
// waits for the first one.
TEST(SimRecorderPaced, RepliesCarryOnlyTheSamplesDue) {
    // The fake clock starts at 1000 ms. pacedWait records each requested wait and advances the
    // clock by it, so the test never sleeps.
    std::int64_t clockMs = 1000;
    std::vector<std::int64_t> waits;
    TSimRecorderOptions options;
    options.paced = true;
    options.samplesPerBlock = 1000;
    options.pacedClockMs = [&] { return clockMs; };
    options.pacedWait = [&](std::chrono::milliseconds aWait) {
        waits.push_back(aWait.count());
        clockMs += aWait.count();
    };
    TSimRecorder recorder(options);
    // Byte 0 selects the setup record, byte 1 the sampling columns and byte 20 the rate code. The
    // record {2, 1, 0, 0} that follows starts acquisition.
    Bytes setup(21, 0);
    setup[0] = 1;
    setup[1] = 0;  // eight columns
    setup[20] = 2; // 250 Hz
    recorder.Handle(ModuleRequest(setup));
    recorder.Handle(ModuleRequest({2, 1, 0, 0}));
    ASSERT_TRUE(recorder.Acquiring());

    // At once: the first sample is due after 4 ms.
    TBlock b = DataReply(recorder, 500);
    // The recorder waits once, 5 ms by this expectation, and then sends only that one sample,
    // starting where it was asked.
    EXPECT_EQ(waits, std::vector<std::int64_t>({5}));
    EXPECT_EQ(b.start, 500u);
    EXPECT_EQ(b.count, 1u);
    // 200 ms later: 50 samples more are due.
    clockMs += 200;
    b = DataReply(recorder, 501);
    EXPECT_EQ(b.count, 50u);
    EXPECT_EQ(waits.size(), 1u);
    // A long pause: no more than a record holds.
    clockMs += 10'000;
    b = DataReply(recorder, 551);
    // 10 s would be 2500 samples, but a reply holds only the record size less the 4 checksum bytes
    // and cEcgOffset, divided into frames of eight 16-bit columns (16 bytes).
    EXPECT_EQ(b.count, (TSimRecorder::cDataRecordSize - 4 - TSimRecorder::cEcgOffset) / 16);
}

} // namespace
} // namespace kestrova::sim
