// The classic Bluetooth port and discovery over the scripted stack: a connect on the
// port's own thread reported through the dispatcher, a failed one, freeing or closing a
// port while it connects; the inquiry's devices (names, paired, fast), its thread against
// its owner, the paired devices as ports in inquiry order; and the live processor over a
// socketpair to the simulated recorder.

#include "FakeBtStack.h"
#include "base/Debug.h"
#include "link/BlueToothPortDiscovery.h"
#include "link/BufEcgDataProcessor.h"
#include "sim/SimFrame.h"
#include "sim/SimRecorder.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

using namespace std::chrono_literals;

// The recorder's address; the port shows it as "(00:11:22:33:44:55)", as the connect test checks.
constexpr std::uint64_t cRecorder = 0x001122334455;

// Describes the recorder as a remembered device at that address; every port test and the live test
// open a port on it.
TBTWSDevice RecorderDevice() {
    TBTWSDevice device;
    device.FAddress = BTAddressToAddress(cRecorder);
    device.FBTAddress = cRecorder;
    device.FName = "Kestrel 60";
    device.FRemembered = true;
    return device;
}

// One port on the fake stack with counters for its connect and disconnect reports and a list of
// its log lines, so each test sees what reached the dispatcher and on which thread.
class BtPort : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    TFakeBtStack fStack;
    std::unique_ptr<TBtPort> fPort;
    int fConnects = 0, fDisconnects = 0;
    // Each connect report sets this to whether it ran on the dispatcher's main thread.
    bool fConnectOnMain = false;
    std::vector<std::string> fLog;

    void SetUp() override {
        const TBTWSDevice device = RecorderDevice();
        fPort = std::make_unique<TBtPort>(fDispatcher, fStack, &device);
        fPort->Client().SetConnectPause(0ms);
        fPort->SetOnConnect([this](TBasePort&) {
            ++fConnects;
            fConnectOnMain = fDispatcher.IsMainThread();
        });
        fPort->SetOnDisconnect([this](TBasePort&) { ++fDisconnects; });
        fPort->SetOnLogEvent([this](TBasePort&, const std::string& aText) { fLog.push_back(aText); });
    }
    // Runs posted calls on this thread until aDone holds, and answers whether it came true.
    bool Until(const std::function<bool()>& aDone) { return fDispatcher.PumpUntil(aDone); }
};

TEST_F(BtPort, OpenReturnsAtOnceAndTheConnectReportsOnTheMainThread) {
    // The fake fills the new socket so that it cannot be written, which holds the connect until
    // ReleaseConnect drains it.
    fStack.fStallConnect = true;
    fPort->Open();
    EXPECT_TRUE(fPort->Connecting());
    EXPECT_FALSE(fPort->GetActive());
    // The main thread keeps running calls while the connect waits.
    bool ran = false;
    fDispatcher.Post([&] { ran = true; });
    EXPECT_TRUE(Until([&] { return ran; }));
    // Waits until the port's thread has reached the stack, because only then is there a filled
    // socket to drain.
    ASSERT_TRUE(Until([&] { return fStack.Connects() == 1; }));
    fStack.ReleaseConnect();
    ASSERT_TRUE(Until([&] { return fConnects == 1; }));
    EXPECT_TRUE(fConnectOnMain);
    EXPECT_TRUE(fPort->GetActive());
    EXPECT_EQ(fPort->GetAddress(), "(00:11:22:33:44:55)");
    EXPECT_EQ(fPort->GetName(), "Kestrel 60");
    fPort->Open(); // already open: nothing happens
    fPort->Close();
    // Close reports its disconnect before it returns, so no pump is needed to see the count.
    EXPECT_EQ(fDisconnects, 1);
    EXPECT_EQ(fConnects, 1);
}

TEST_F(BtPort, AFailedConnectIsLoggedAndReportedAsADisconnect) {
    // ConnectResult answers EHOSTDOWN, so the socket is made but the connect then fails.
    fStack.fConnectError = EHOSTDOWN;
    fPort->Open();
    ASSERT_TRUE(Until([&] { return fDisconnects == 1; }));
    EXPECT_EQ(fConnects, 0);
    EXPECT_FALSE(fPort->GetActive());
    // The stored error carries the system's text for that errno.
    EXPECT_NE(fPort->LastOpenError().find(std::strerror(EHOSTDOWN)), std::string::npos);
    ASSERT_EQ(fLog.size(), 1u);
    EXPECT_NE(fLog[0].find("failed"), std::string::npos);
    EXPECT_TRUE(PeerClosed(fStack.Peer(), cWaitLimit)); // the socket went with the failure
}

TEST_F(BtPort, ClosingOrFreeingAPortWhileItConnectsAbortsTheConnect) {
    fStack.fStallConnect = true;
    // The connect's own time out lies beyond any wait, so the elapsed-time check below can pass
    // only if Close and reset cut the connect short.
    fPort->Client().SetOpenConnectTimeOut(static_cast<std::uint32_t>(cBeyondAnyWait.count()));
    fPort->Open();
    ASSERT_TRUE(Until([&] { return fStack.Connects() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    fPort->Close();
    // The port stops connecting as soon as Close returns; the pump that follows shows that no
    // connect report was queued.
    EXPECT_FALSE(fPort->Connecting());
    fDispatcher.Pump();
    EXPECT_EQ(fConnects, 0);
    EXPECT_TRUE(PeerClosed(fStack.Peer(), cWaitLimit));

    // The port opens again after an aborted connect, and this is the stack's second connect.
    fPort->Open();
    ASSERT_TRUE(Until([&] { return fStack.Connects() == 2; }));
    fPort.reset(); // aborts and joins the connect; its report is dropped
    // This one measure covers the Close, the second open and the reset.
    EXPECT_LT(std::chrono::steady_clock::now() - started, cWaitLimit);
    fDispatcher.Pump();
    EXPECT_EQ(fConnects, 0);
}

TEST_F(BtPort, AnUnopenedPortNeitherReadsNorWritesAndClonesUnopened) {
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(fPort->Write(buffer, 4), 0);
    const auto started = std::chrono::steady_clock::now();
    // A read that does not wait, on an unopened port, must return 0 well within a second.
    EXPECT_EQ(fPort->Read(buffer, 4, false), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    fPort->Open();
    ASSERT_TRUE(Until([&] { return fConnects == 1; }));
    // A clone of an open port starts inactive but keeps the same address and name.
    auto clone = fPort->Clone();
    EXPECT_FALSE(clone->GetActive());
    EXPECT_EQ(clone->GetAddress(), fPort->GetAddress());
    EXPECT_EQ(clone->GetName(), "Kestrel 60");
    // With nothing received a read without waiting answers 0 at once.
    EXPECT_EQ(fPort->Read(buffer, 4, false), 0);
    EXPECT_EQ(fPort->Write("abcd", 4), 4);
    // The port's bytes arrive at the fake's far end of the socketpair.
    EXPECT_EQ(ReadFd(fStack.Peer(), 4, cWaitLimit), (Bytes{'a', 'b', 'c', 'd'}));
}

// ---- Discovery -----------------------------------------------------------------------

class BtDiscovery : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    TFakeBtStack fStack;

    void SetUp() override {
        // One radio, named hci0, which the blocking search attaches to each device it finds.
        fStack.fRadios = {{0x001A7DDA7113, 0x000104, 2, "hci0", 7, 0}};
        // Four devices at 0xA1 to 0xA4, shown as "(00:00:00:00:00:A1)" and so on. Device 2 has no
        // inquiry name, but its record gives it one. Device 3's record clears the two flags that
        // are set for the others, so it is neither a port nor remembered.
        for (std::uint64_t a = 1; a <= 4; ++a) {
            fStack.fInquiry.push_back({0xA0 + a, 0x001F00, a == 2 ? "" : "Rec " + std::to_string(a)});
            fStack.fRecords[0xA0 + a] = {true, a == 2 ? "Named by record" : "", 0, a != 3, false, a != 3};
        }
    }
};

TEST_F(BtDiscovery, PairedDevicesBecomePortsInInquiryOrder) {
    TBtPortDiscovery discovery(fDispatcher, fStack);
    std::vector<std::pair<std::string, std::string>> found;
    int reports = 0;
    discovery.SetOnComplete([&](TBasePortDicovery&, TPortList aPorts) {
        ++reports;
        for (const auto& port : aPorts) {
            found.emplace_back(port->GetAddress(), port->GetName());
            EXPECT_FALSE(port->GetActive());
        }
    });
    // The inquiry now blocks in the fake, so the first search is still running when the second
    // call is made.
    fStack.HoldInquiry();
    discovery.Discovery(false);
    // The handler checks the message and then rethrows, so EXPECT_THROW still sees the exception's
    // type.
    EXPECT_THROW(
        try { discovery.Discovery(false); } catch (const EKestrovaError& e) {
            EXPECT_STREQ(e.what(), "Non blocking discovery already started.");
            throw;
        },
        EKestrovaError);
    fStack.ReleaseInquiry();
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return reports == 1; }));
    // Device 3 is left out, and device 2 takes its name from its record.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"(00:00:00:00:00:A1)", "Rec 1"},
        {"(00:00:00:00:00:A2)", "Named by record"},
        {"(00:00:00:00:00:A4)", "Rec 4"}};
    EXPECT_EQ(found, expected);
    // Discovery(false) made exactly one inquiry, and it asked with aFlush true.
    EXPECT_EQ(fStack.fFlushes, std::vector<bool>{true});
    // Another search once the first has reported.
    discovery.Discovery(true);
    ASSERT_TRUE(fDispatcher.PumpUntil([&] { return reports == 2; }));
    // Discovery(true) asks its inquiry with aFlush false.
    EXPECT_EQ(fStack.fFlushes, (std::vector<bool>{true, false}));
}

TEST_F(BtDiscovery, AnOwnerFreedDuringItsInquiryJoinsItAndGetsNoReport) {
    int reports = 0;
    auto discovery = std::make_unique<TBtPortDiscovery>(fDispatcher, fStack);
    discovery->SetOnComplete([&](TBasePortDicovery&, TPortList) { ++reports; });
    fStack.HoldInquiry();
    discovery->Discovery(false);
    // Releases the inquiry after 50 ms from another thread, while this thread is already blocked
    // in the owner's destructor.
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        fStack.ReleaseInquiry();
    });
    // Returns only after the released inquiry's thread has been joined.
    discovery.reset();
    release.join();
    // Anything the inquiry posted would run now, but no report arrives.
    fDispatcher.Pump();
    EXPECT_EQ(reports, 0);
}

TEST_F(BtDiscovery, ABlockingInquiryNamesDevicesAndLooksTheirServicesUp) {
    const Bytes spp{0x35, 0x1B, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x05, 0x09, 0x00,
                    0x04, 0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00,
                    0x03, 0x08, 0x07, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x01};
    // A copy whose second byte is set to the number of bytes after the first two, which is 33 of
    // these 35.
    const Bytes fixed = [&] {
        Bytes b = spp;
        b[1] = static_cast<std::uint8_t>(b.size() - 2);
        return b;
    }();
    fStack.fServices[0xA1] = {fixed};
    // A fifth device with no name anywhere and no entry in fServices.
    fStack.fInquiry.push_back({0xB0, 0, ""}); // no name anywhere
    TBTWSDiscovery discovery(fDispatcher, fStack);
    TBTWSRadio radio(fStack.fRadios.front());
    auto devices = discovery.Discovery(&radio, true, true, true, false);
    ASSERT_TRUE(devices);
    // The four devices from SetUp plus 0xB0, in inquiry order.
    ASSERT_EQ(devices->size(), 5u);
    EXPECT_EQ(discovery.ErrorMsg(), "General success.");
    // Each test has a fresh stack, so this search made the only inquiry, and it asked with aFlush
    // false.
    EXPECT_EQ(fStack.fFlushes, std::vector<bool>{false});
    const TBTWSDevice& first = *devices->at(0);
    EXPECT_TRUE(first.FRemembered);
    EXPECT_TRUE(first.FAuthenticated);
    ASSERT_TRUE(first.FRadio);
    EXPECT_EQ(first.FRadio->FName, "hci0");
    ASSERT_TRUE(first.FServices);
    ASSERT_EQ(first.FServices->size(), 1u);
    // 0xA1 is the only device that has a service record.
    EXPECT_EQ(devices->at(0)->GetChannel(fStack), 7u);
    EXPECT_EQ(devices->at(1)->Name(), "Named by record");
    EXPECT_FALSE(devices->at(2)->FRemembered);
    EXPECT_EQ(devices->at(4)->Name(), "<Without name>");
    EXPECT_EQ(devices->at(4)->GetChannel(fStack), 255u); // its lookup failed: no services

    // With the inquiry failing, the last argument decides the outcome: false gives an empty result
    // and the error message, and true throws.
    fStack.fFailInquiry = true;
    EXPECT_FALSE(discovery.Discovery(nullptr, false, false, true, false));
    EXPECT_EQ(discovery.ErrorMsg(), "System Error.");
    EXPECT_THROW(discovery.Discovery(nullptr, false, false, true, true), EKestrovaError);
    EXPECT_EQ(discovery.EnumRadios(false).size(), 1u);
}

// ---- The live processor over a socketpair ---------------------------------------------

// The recorder's end of the link: request frames in, the simulated recorder's replies out.
class TRecorderEnd {
public:
    // fThread is declared after fFd, fRecorder and fStop, so the thread starts only after all
    // three are set.
    TRecorderEnd(int aFd, TSimRecorder& aRecorder)
        : fFd(aFd), fRecorder(aRecorder), fThread([this] { Run(); }) {}
    // Run sees fStop within one 20 ms poll, so the join is prompt.
    ~TRecorderEnd() {
        fStop = true;
        fThread.join();
    }

private:
    void Run() {
        TSimFrameReader reader;
        std::uint8_t buffer[4096];
        while (!fStop) {
            pollfd fd{fFd, POLLIN, 0};
            // Short polls let the thread check fStop often; a timeout or an error simply loops.
            if (::poll(&fd, 1, 20) <= 0) continue;
            const auto n = ::recv(fFd, buffer, sizeof buffer, MSG_DONTWAIT);
            // End of stream, because the link was shut down or closed, ends the thread.
            if (n == 0) return;
            if (n < 0) continue;
            reader.Feed(ByteSpan(buffer, static_cast<std::size_t>(n)));
            // Next is called until it yields nothing, so a read that holds several requests gets
            // all of its replies.
            while (auto request = reader.Next())
                for (const Bytes& reply : fRecorder.Handle(*request))
                    WriteFd(fFd, reply);
        }
    }

    int fFd;
    TSimRecorder& fRecorder;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

TEST(BtLive, TheProcessorStreamsTheRecordersWaveformOverTheLink) {
    TTestDispatcher dispatcher;
    TFakeBtStack stack;
    // The recorder and the communicator share one fixed clock, so their times agree.
    const TDateTime now = EncodeDateTime({2024, 5, 17, 10, 20, 30, 0});
    TSimRecorderOptions options;
    options.now = [now] { return now; };
    options.model = 41040;
    TSimRecorder recorder(options);
    const TBTWSDevice device = RecorderDevice();
    TBtPort port(dispatcher, stack, &device);
    // Held by a unique_ptr so the processor can be freed at the end while the port, declared
    // earlier, outlives it.
    auto proc = std::make_unique<TBufEcgDataProcessor>(dispatcher);
    TQEBCommunicator& com = proc->RecCom();
    com.SetReplyTimeOut(cSafeReplyTimeOut);
    com.SetNow([now] { return now; });
    com.SetBatteryInterval(3'600'000);
    proc->SetPort(&port);
    // The processor's port is reached through its base pointer to set a zero connect pause.
    dynamic_cast<TBtPort&>(*proc->Port()).Client().SetConnectPause(0ms);
    int infos = 0, holter = 0;
    std::atomic<int> disconnects{0}; // raised on the thread that saw the loss
    // Asking for recorder info on each connect drives both counts that are awaited below.
    proc->SetOnConnect([&](TDataProcessor&) { proc->GetRecorderInfo(); });
    proc->SetOnUpdateRecorderInfo([&](TDataProcessor&) { ++infos; });
    proc->SetOnHolterParams([&](TDataProcessor&) { ++holter; });
    proc->SetOnDisconnect([&](TDataProcessor&) { ++disconnects; });
    proc->OpenPort();
    // The peer exists only after ConnectSocket has run, and TRecorderEnd needs it.
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return stack.Connects() == 1 && stack.Peer() >= 0; }));
    // From here on, the simulated recorder answers every request frame on the link.
    TRecorderEnd end(stack.Peer(), recorder);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return infos == 1 && holter == 1; }));
    EXPECT_EQ(proc->GetRecorderModel(), "Kestrel 60");
    EXPECT_EQ(proc->PortAddress(), "(00:11:22:33:44:55)");
    EXPECT_TRUE(proc->PortActive());

    // 2500 samples of lead I.
    const std::int32_t n = 10 * 250;
    proc->StartEcgStream();
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return proc->GetEcgLength() >= n; }));
    const TIntArray leadI = proc->GetEcgChannelBuf(0, 0, n);
    ASSERT_EQ(leadI.size(), static_cast<std::size_t>(n));
    // Each value must be the recorder's raw sample minus 0x8000, times 50; for example, a raw
    // 0x8002 must read as 100.
    for (std::int32_t p = 0; p < n; ++p) {
        const auto expected =
            (static_cast<std::int32_t>(recorder.SampleValue(0, static_cast<std::uint32_t>(p))) - 0x8000) * 50;
        ASSERT_EQ(leadI[static_cast<std::size_t>(p)], expected) << p;
    }
    // The recorder goes away: one disconnect, and the processor can be freed at once.
    ::shutdown(stack.Peer(), SHUT_RDWR);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return disconnects == 1; }));
    EXPECT_FALSE(proc->PortActive());
    proc.reset();
}

} // namespace
} // namespace kestrova::test
