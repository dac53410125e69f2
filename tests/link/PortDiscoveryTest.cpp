// Ports and discoveries: the targeted search, the merge of several transports, and
// completions racing on their own threads.

#include "link/BasePortDiscovery.h"
#include "sim/SimPort.h"
#include "support/FakePort.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace kestrova {
namespace {

using test::cWaitLimit;

using namespace std::chrono_literals;
using test::TTestDispatcher;

using test::TFakePort;

// A transport search that reports its ports from a thread of its own once released.
class TFakeDiscovery : public TBasePortDicovery {
public:
    // Keeps the address and name pairs that the search thread later turns into one TFakePort each.
    TFakeDiscovery(IMainThreadDispatcher& dispatcher, std::vector<std::pair<std::string, std::string>> found)
        : fDispatcher(dispatcher), fFound(std::move(found)) {}
    // Release comes before the join so that a search thread still blocked on fGo can run to its
    // end; joining first would wait forever on a search the test never released.
    ~TFakeDiscovery() override {
        Release();
        if (fThread.joinable()) fThread.join();
    }

    // Starts one thread that blocks until Release, then builds a TFakePort for each stored pair,
    // in the stored order, and hands the list to DoComplite from that thread, so completion never
    // runs on the caller's thread.
    void Discovery(bool) override {
        fThread = std::thread([this] {
            {
                std::unique_lock lock(fLock);
                fGo.wait(lock, [this] { return fReleased; });
            }
            TPortList ports;
            for (const auto& [address, name] : fFound)
                ports.push_back(std::make_unique<TFakePort>(fDispatcher, address, name));
            DoComplite(std::move(ports));
        });
    }
    // Called on the completing thread by a targeted search: it must not join here.
    void CancelDiscovery() override { ++fCancels; }
    // The flag is set under fLock and the wait checks it as its predicate, so a Release that comes
    // before the thread starts waiting still lets it through.
    void Release() {
        {
            std::lock_guard lock(fLock);
            fReleased = true;
        }
        fGo.notify_all();
    }
    // Atomic because the completing thread increments it while the test thread reads it.
    std::atomic<int> fCancels{0};

private:
    IMainThreadDispatcher& fDispatcher;
    std::vector<std::pair<std::string, std::string>> fFound;
    std::mutex fLock;
    std::condition_variable fGo;
    bool fReleased = false;
    std::thread fThread;
};

// Gathers every completion report as address and name pairs. Add copies the pairs out of the
// ports, so the test holds no port and TearDown can expect all of them freed.
struct TReports {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::pair<std::string, std::string>>> lists;

    void Add(const TPortList& ports) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto& p : ports)
            list.emplace_back(p->GetAddress(), p->GetName());
        std::lock_guard guard(lock);
        lists.push_back(std::move(list));
        changed.notify_all();
    }
    // Returns false when cWaitLimit passes before n reports have arrived, so a lost completion
    // fails the test instead of hanging it.
    bool WaitCount(std::size_t n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, cWaitLimit, [&] { return lists.size() >= n; });
    }
};

class MultiDiscoveryTest : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    // Held by pointer so that a test or TearDown can destroy it early, which also destroys every
    // included search and joins its thread.
    std::unique_ptr<TMultiPortDiscovery> fMulti = std::make_unique<TMultiPortDiscovery>();
    TReports fReports;

    // The returned reference stays valid only while fMulti owns the search.
    TFakeDiscovery& Include(std::vector<std::pair<std::string, std::string>> found) {
        auto search = std::make_unique<TFakeDiscovery>(fDispatcher, std::move(found));
        auto& ref = *search;
        fMulti->IncludeDiscovery(std::move(search));
        return ref;
    }
    void ReportAll() {
        fMulti->SetOnComplete([this](TBasePortDicovery&, TPortList ports) { fReports.Add(ports); });
    }
    // fMulti goes first so that the searches, their threads and every port they made are gone
    // before the live-port count is checked.
    void TearDown() override {
        fMulti.reset();
        EXPECT_EQ(TFakePort::sLive, 0); // merged, dropped, replaced and reported ports are all freed
    }
};

using TList = std::vector<std::pair<std::string, std::string>>;

// Classic reports first: 55 and 66, both unnamed. Then the other search reports 55 named "X". The
// second merged list keeps 55 in its place but with the name "X", and 66 stays unnamed.
TEST_F(MultiDiscoveryTest, ANamedReportReplacesAnUnnamedPortOfTheSameAddress) {
    ReportAll();
    auto& classic = Include({{"(00:11:22:33:44:55)", ""}, {"(00:11:22:33:44:66)", ""}});
    auto& le = Include({{"(00:11:22:33:44:55)", "X"}});
    fMulti->Discovery(false);
    classic.Release();
    ASSERT_TRUE(fReports.WaitCount(1));
    le.Release();
    ASSERT_TRUE(fReports.WaitCount(2));
    EXPECT_EQ(fReports.lists[1], (TList{{"(00:11:22:33:44:55)", "X"}, {"(00:11:22:33:44:66)", ""}}));
}

// The unnamed "A" reported second must leave the named "A" untouched, while "a" is added as a
// second port.
TEST_F(MultiDiscoveryTest, AnUnnamedReportDoesNotReplaceANamedPort) {
    ReportAll();
    auto& le = Include({{"A", "X"}});
    auto& classic = Include({{"A", ""}, {"a", ""}}); // letter case makes another address
    fMulti->Discovery(false);
    le.Release();
    ASSERT_TRUE(fReports.WaitCount(1));
    classic.Release();
    ASSERT_TRUE(fReports.WaitCount(2));
    EXPECT_EQ(fReports.lists[1], (TList{{"A", "X"}, {"a", ""}}));
}

// First holds P0 to P49, named only where i is even. Second holds P25 to P74, all named "other".
// The union has 75 addresses. P25 to P49 take the name "other" even when first left them unnamed,
// so only odd i below 25 stay unnamed, for example P3.
TEST_F(MultiDiscoveryTest, TwoSearchesFinishingAtOnceMergeSafely) {
    ReportAll();
    TList first, second;
    for (int i = 0; i < 50; ++i) {
        first.emplace_back("P" + std::to_string(i), i % 2 ? "" : "named");
        second.emplace_back("P" + std::to_string(i + 25), "other");
    }
    auto& a = Include(first);
    auto& b = Include(second);
    fMulti->Discovery(true);
    a.Release();
    b.Release();
    ASSERT_TRUE(fReports.WaitCount(2));
    std::lock_guard guard(fReports.lock);
    // Either search may complete first, so the merged list is the larger of the two reports: 75
    // entries against 50.
    const auto& last =
        fReports.lists[0].size() > fReports.lists[1].size() ? fReports.lists[0] : fReports.lists[1];
    ASSERT_EQ(last.size(), 75u);
    for (const auto& [address, name] : last) {
        const int i = std::stoi(address.substr(1));
        EXPECT_EQ(name.empty(), i < 25 && i % 2 == 1) << address; // unnamed unless the other search named it
    }
}

// The lower-case target matches the upper-case port. The callback runs on the search thread, and
// the match cancels the search exactly once from there.
TEST_F(MultiDiscoveryTest, ATargetedSearchMatchesIgnoringCaseAndCancelsFromTheCompletingThread) {
    std::promise<std::pair<std::string, std::thread::id>> got;
    fMulti->SetOnPortComplete([&](TBasePortDicovery&, std::unique_ptr<TBasePort> port) {
        got.set_value({port->GetAddress(), std::this_thread::get_id()});
    });
    auto& a = Include({{"(AA:BB:CC:DD:EE:FF)", "R"}, {"(00:00:00:00:00:01)", ""}});
    fMulti->Discovery("(aa:bb:cc:dd:ee:ff)", false);
    a.Release();
    auto result = got.get_future();
    ASSERT_EQ(result.wait_for(cWaitLimit), std::future_status::ready);
    const auto [address, thread] = result.get();
    EXPECT_EQ(address, "(AA:BB:CC:DD:EE:FF)");
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(a.fCancels, 1);
}

// No cancel happens before release. After the search has run, a target that matches no port raises
// no event and cancels nothing.
TEST_F(MultiDiscoveryTest, ATargetedSearchThatMissesRaisesNothing) {
    std::atomic<int> events{0};
    fMulti->SetOnPortComplete([&](TBasePortDicovery&, std::unique_ptr<TBasePort>) { ++events; });
    auto& a = Include({{"(00:00:00:00:00:01)", ""}});
    fMulti->Discovery("(00:00:00:00:00:02)", false);
    EXPECT_EQ(a.fCancels, 0);
    a.Release();
    fMulti.reset(); // joins the search
    EXPECT_EQ(events, 0);
}

// Open blocks until the main thread runs OnConnect through the dispatcher. Here the test thread
// plays the main thread and pumps it.
TEST(BasePort, OnConnectRunsOnTheMainThreadAndTheOpenerWaits) {
    TTestDispatcher dispatcher;
    sim::TSimPort port(dispatcher);
    std::thread::id connectedOn;
    port.SetOnConnect([&](TBasePort&) { connectedOn = std::this_thread::get_id(); });
    auto opened = std::async(std::launch::async, [&] { port.Open(); });
    // Nothing pumps the dispatcher yet, so after 20 ms Open must still be waiting.
    EXPECT_EQ(opened.wait_for(20ms), std::future_status::timeout);
    ASSERT_TRUE(
        dispatcher.PumpUntil([&] { return opened.wait_for(0ms) == std::future_status::ready; }, cWaitLimit));
    EXPECT_EQ(connectedOn, std::this_thread::get_id());
    EXPECT_TRUE(port.GetActive());
    EXPECT_EQ(port.Clone()->GetAddress(), port.GetAddress());
}

} // namespace
} // namespace kestrova
