// The Bluetooth LE port over a scripted GATT link: 20-byte pieces each after the last
// one's acknowledgement, OnConnect once in either event order, a device without the
// recorder's service, no stale pieces after a reconnect, failed writes and disconnects
// freeing the queue, notifications read in order, a close or free during the delayed
// open, a processor freed while its worker writes; the scan's reports and renaming.

#include "FakeGattLink.h"
#include "link/BlueToothLEPortDiscovery.h"
#include "link/BufEcgDataProcessor.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Tests TBtLePort over TFakeGattDevice, whose Fire* methods inject GATT events and whose counters
// and Writes() record what the port asked of it. TTestDispatcher runs the port's main-thread work
// only when the test pumps it. The fixture counts the connect, disconnect and data callbacks and
// keeps the logged texts. OpenHooked opens the port and pumps until it has asked for services
// once; Connect then fires the connect and services events and waits for one OnConnect. The tests
// cover 20-byte pieces paced by acknowledgements, event order, queue clearing, notification reads,
// the delayed open, clones, a processor freed mid-write and TBtLePortDiscovery's reports.
class BtLePort : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    std::shared_ptr<TFakeGattDevice> fDevice =
        std::make_shared<TFakeGattDevice>("C0:FF:EE:00:00:01", "Kestrel LE");
    // Declared after the dispatcher and the device, so it is built after them and destroyed before
    // them.
    std::unique_ptr<TBtLePort> fPort = std::make_unique<TBtLePort>(fDispatcher, fDevice);
    int fConnects = 0, fDisconnects = 0, fData = 0;
    std::vector<std::string> fLog;

    void SetUp() override {
        fPort->SetOpenDelay(0ms);
        fPort->SetOnConnect([this](TBasePort&) { ++fConnects; });
        fPort->SetOnDisconnect([this](TBasePort&) { ++fDisconnects; });
        fPort->SetOnData([this](TBasePort&) { ++fData; });
        fPort->SetOnLogEvent([this](TBasePort&, const std::string& aText) { fLog.push_back(aText); });
    }
    // PumpUntil answers false when it gives up before the condition holds.
    bool Until(const std::function<bool()>& aDone) { return fDispatcher.PumpUntil(aDone); }
    // Opens and waits until the port has hooked the device and asked for its services.
    void OpenHooked() {
        // Takes the count before Open, so the wait looks for exactly one more discover, whatever
        // earlier opens did.
        const int discovers = fDevice->Discovers();
        fPort->Open();
        ASSERT_TRUE(Until([&] { return fDevice->Discovers() == discovers + 1; }));
    }
    void Connect() {
        OpenHooked();
        fDevice->FireConnect();
        fDevice->FireServices();
        ASSERT_TRUE(Until([&] { return fConnects == 1; }));
    }
    // Starts at 1, so the pieces begin with byte values 1, 21 and 41.
    static Bytes Counting(std::size_t aCount) {
        Bytes data(aCount);
        std::iota(data.begin(), data.end(), std::uint8_t{1});
        return data;
    }
};

TEST_F(BtLePort, FortyFiveBytesGoAsTwentyTwentyFiveEachAfterTheLastIsAcknowledged) {
    Connect();
    EXPECT_TRUE(fPort->GetActive());
    // Connecting subscribed to notifications once.
    EXPECT_EQ(fDevice->Notifications(), 1);
    const Bytes data = Counting(45);
    EXPECT_EQ(fPort->Write(data.data(), 45), 45); // queued; nothing waits for the main thread
    EXPECT_TRUE(fDevice->Writes().empty());
    // One pump sends the first 20-byte piece.
    fDispatcher.Pump();
    ASSERT_EQ(fDevice->Writes().size(), 1u);
    // A second pump sends nothing while that piece waits for its acknowledgement.
    fDispatcher.Pump();
    EXPECT_EQ(fDevice->Writes().size(), 1u); // one in flight
    // Each acknowledgement lets the next piece go: 45 bytes leave as 20, 20 and 5.
    fDevice->FireWriteDone();
    ASSERT_TRUE(Until([&] { return fDevice->Writes().size() == 2; }));
    fDevice->FireWriteDone();
    ASSERT_TRUE(Until([&] { return fDevice->Writes().size() == 3; }));
    fDevice->FireWriteDone();
    fDispatcher.Pump();
    const auto writes = fDevice->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], Bytes(data.begin(), data.begin() + 20));
    EXPECT_EQ(writes[1], Bytes(data.begin() + 20, data.begin() + 40));
    EXPECT_EQ(writes[2], Bytes(data.begin() + 40, data.end()));
    EXPECT_TRUE(fPort->QueueIsFree());
    EXPECT_EQ(fPort->QueuedPieces(), 0u);
}

// The parameter picks the order in which the connect and services events reach the port.
class BtLeEventOrder : public BtLePort, public ::testing::WithParamInterface<int> {};

TEST_P(BtLeEventOrder, OnConnectIsRaisedOnceBothCharacteristicsAreKnown) {
    OpenHooked();
    switch (GetParam()) {
    case 0: // connected, then the services
        fDevice->FireConnect();
        fDevice->FireServices();
        break;
    case 1: // the services first, then the connect
        fDevice->FireServices();
        // Pumps after the services alone to show they raise no OnConnect without the connection.
        fDispatcher.Pump();
        EXPECT_EQ(fConnects, 0);
        fDevice->FireConnect();
        break;
    default: // connected without a connect event
        // The device already counts as connected, so the services event alone completes the
        // connect.
        fDevice->fConnected = true;
        fDevice->FireServices();
        break;
    }
    ASSERT_TRUE(Until([&] { return fConnects == 1; }));
    // Repeated events after the connect raise no second OnConnect.
    fDevice->FireConnect();
    fDevice->FireServices();
    fDispatcher.Pump();
    EXPECT_EQ(fConnects, 1);
    EXPECT_TRUE(fPort->GetActive());
}

INSTANTIATE_TEST_SUITE_P(Orders, BtLeEventOrder, ::testing::Values(0, 1, 2));

TEST_F(BtLePort, ADeviceWithoutTheRecordersServiceNeverBecomesActive) {
    OpenHooked();
    fDevice->FireConnect();
    // Services that lack the recorder's service: the port logs it and stays inactive.
    fDevice->FireServices(false);
    fDispatcher.Pump();
    EXPECT_EQ(fConnects, 0);
    EXPECT_FALSE(fPort->GetActive());
    // Write and Read on the inactive port both answer 0.
    EXPECT_EQ(fPort->Write("abc", 3), 0);
    std::uint8_t buffer[8];
    EXPECT_EQ(fPort->Read(buffer, 8, false), 0);
    ASSERT_FALSE(fLog.empty());
    EXPECT_NE(fLog.back().find("no recorder service"), std::string::npos);
}

TEST_F(BtLePort, AReconnectSendsNoPieceOfTheLastLink) {
    Connect();
    const Bytes data = Counting(45);
    fPort->Write(data.data(), 45);
    fDispatcher.Pump();
    ASSERT_EQ(fDevice->Writes().size(), 1u);
    // Closes with one piece in flight and the rest of the 45 bytes still queued.
    fPort->Close();
    EXPECT_EQ(fDisconnects, 1);
    EXPECT_FALSE(fPort->GetActive());
    EXPECT_FALSE(fDevice->Hooked());
    EXPECT_TRUE(fPort->QueueIsFree());
    EXPECT_EQ(fPort->QueuedPieces(), 0u);
    fConnects = 0;
    Connect();
    fDevice->FireWriteDone(); // a late acknowledgement reaches the new link only once
    fPort->Write("xyz", 3);
    fDispatcher.Pump();
    fDevice->FireWriteDone();
    fDispatcher.Pump();
    const auto writes = fDevice->Writes();
    // Writes() spans both links. It holds only the old link's first piece and then xyz; none of
    // the 25 bytes left from the old link went out.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{'x', 'y', 'z'}));
}

TEST_F(BtLePort, AFailedWriteOrADisconnectFreesAndEmptiesTheQueue) {
    Connect();
    const Bytes data = Counting(60);
    fPort->Write(data.data(), 60);
    fDispatcher.Pump();
    // A nonzero status fails the first piece, and the other two of the three 20-byte pieces are
    // dropped instead of sent.
    fDevice->FireWriteDone(3); // failed: the rest would arrive out of place
    fDispatcher.Pump();
    EXPECT_EQ(fDevice->Writes().size(), 1u);
    EXPECT_TRUE(fPort->QueueIsFree());
    EXPECT_EQ(fPort->QueuedPieces(), 0u);

    fDevice->fCanWrite = false; // a write that cannot start
    fPort->Write(data.data(), 60);
    fDispatcher.Pump();
    EXPECT_TRUE(fPort->QueueIsFree());
    EXPECT_EQ(fPort->QueuedPieces(), 0u);

    fDevice->fCanWrite = true;
    fPort->Write(data.data(), 60);
    fDispatcher.Pump();
    fDevice->FireDisconnect();
    EXPECT_EQ(fDisconnects, 1);
    EXPECT_TRUE(fPort->QueueIsFree());
    EXPECT_EQ(fPort->QueuedPieces(), 0u);
    // After the disconnect the port answers 0 and queues nothing.
    EXPECT_EQ(fPort->Write(data.data(), 60), 0); // nothing can go
    fDevice->FireDisconnect();
    fPort->Close();
    // Neither the second disconnect event nor the Close raises another callback.
    EXPECT_EQ(fDisconnects, 1);
}

TEST_F(BtLePort, NotifiedBytesAreReadInOrderWithoutLossOrRepeats) {
    Connect();
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(fPort->Read(buffer, 16, false), 0);
    // Each notification raises one data callback, so two notifications give a count of two.
    fDevice->FireNotify({1, 2, 3});
    fDevice->FireNotify({4, 5});
    EXPECT_EQ(fData, 2);
    // A read of 4 crosses the boundary between the two notifications, and the fifth byte stays for
    // the next read.
    ASSERT_EQ(fPort->Read(buffer, 4, false), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(fPort->Read(buffer, 16, false), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(fPort->Read(buffer, 16, false), 0);
}

TEST_F(BtLePort, CloseOrFreeDuringTheDelayedOpenEndsItAtOnce) {
    // An endless open delay, so only Close or the destructor ends it.
    fPort->SetOpenDelay(cBeyondAnyWait);
    const auto started = std::chrono::steady_clock::now();
    fPort->Open();
    fPort->Close();
    fPort->Open();
    fPort.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, cWaitLimit);
    // The delayed open never reached the device: no discover, no hook.
    EXPECT_EQ(fDevice->Discovers(), 0);
    EXPECT_FALSE(fDevice->Hooked());
}

TEST_F(BtLePort, ACloneSharesTheDeviceAndStartsUnopened) {
    Connect();
    auto clone = fPort->Clone();
    EXPECT_EQ(clone->GetAddress(), "C0:FF:EE:00:00:01");
    EXPECT_EQ(clone->GetName(), "Kestrel LE");
    // The clone keeps the address and name but starts inactive, though the original is connected.
    EXPECT_FALSE(clone->GetActive());
}

TEST_F(BtLePort, AProcessorIsFreedWhileItsWorkerWrites) {
    auto proc = std::make_unique<TBufEcgDataProcessor>(fDispatcher);
    proc->SetPort(fPort.get());
    // dynamic_cast to a reference throws std::bad_cast if the processor's port is not a TBtLePort.
    auto& port = dynamic_cast<TBtLePort&>(*proc->Port());
    port.SetOpenDelay(0ms);
    proc->OpenPort();
    ASSERT_TRUE(Until([&] { return fDevice->Discovers() == 1; }));
    fDevice->FireConnect();
    fDevice->FireServices();
    ASSERT_TRUE(Until([&] { return port.GetActive(); }));
    // The request is written from the worker; the main thread is not pumped meanwhile.
    proc->GetRecorderInfo();
    const auto deadline = std::chrono::steady_clock::now() + cWaitLimit;
    // The worker queues the request's pieces without a pump, so the test polls the queue size
    // directly.
    while (port.QueuedPieces() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(port.QueuedPieces(), 0u);
    // Frees the processor while its pieces are still queued.
    proc.reset();
    // Runs any main-thread work left from the port after the processor is gone.
    fDispatcher.Pump();
}

// ---- Discovery -----------------------------------------------------------------------

TEST(BtLeDiscovery, EveryNewOrNewlyNamedDeviceReportsTheWholeList) {
    TTestDispatcher dispatcher;
    // The discovery owns the scanner; the reference lets the test keep firing found events into
    // it.
    auto owned = std::make_unique<TFakeGattScanner>();
    TFakeGattScanner& scanner = *owned;
    TBtLePortDiscovery discovery(dispatcher, std::move(owned));
    std::vector<std::vector<std::string>> reports;
    discovery.SetOnComplete([&](TBasePortDicovery&, TPortList aPorts) {
        std::vector<std::string> names;
        for (const auto& port : aPorts)
            names.push_back(port->GetAddress() + "=" + port->GetName());
        reports.push_back(names);
    });
    discovery.Discovery(false);
    ASSERT_EQ(scanner.fStarts.size(), 1u);
    // Discovery(false) starts a single scan of 240 000 ms.
    EXPECT_EQ(scanner.fStarts[0], 240'000ms);
    scanner.FireFound(std::make_shared<TFakeGattDevice>("A", ""));
    scanner.FireFound(std::make_shared<TFakeGattDevice>("B", "Rec B"));
    scanner.FireFound(std::make_shared<TFakeGattDevice>("A", "Rec A"));
    // A second name for A and an empty name for B change nothing in the list, so they give no
    // report; three reports in all.
    scanner.FireFound(std::make_shared<TFakeGattDevice>("A", "Other"));
    scanner.FireFound(std::make_shared<TFakeGattDevice>("B", ""));
    const std::vector<std::vector<std::string>> expected = {
        {"A="}, {"A=", "B=Rec B"}, {"A=Rec A", "B=Rec B"}};
    EXPECT_EQ(reports, expected);
    // A new scan forgets what the last one saw; a cancelled one reports nothing more.
    discovery.Discovery(false);
    scanner.FireFound(std::make_shared<TFakeGattDevice>("B", "Rec B"));
    ASSERT_EQ(reports.size(), 4u);
    // The new scan's first report lists only B, with nothing kept from the scan before.
    EXPECT_EQ(reports.back(), std::vector<std::string>{"B=Rec B"});
    discovery.CancelDiscovery();
    EXPECT_GE(scanner.fCancels.load(), 1);
    scanner.FireFound(std::make_shared<TFakeGattDevice>("C", "Rec C"));
    // Once cancelled, a found device gives no fifth report.
    EXPECT_EQ(reports.size(), 4u);
}

} // namespace
} // namespace kestrova::test
