// The RFCOMM client over a socketpair: ordered chunks, a read and a close seen together,
// one disconnect per lost link, partial sends, a stalled send, the connect's time-out and
// abort (also in its pause), a failed connect releasing its socket, a close racing a
// write, reads with and without waiting, and the client's setters.

#include "FakeBtStack.h"
#include "link/btWSClients.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Exercises TBTSerialPortClient over TFakeBtStack, whose Peer() is the far end of the client's
// socket pair. The fixture sets a device address and no pause before connecting, and counts the
// data and disconnect callbacks in atomics, since those callbacks can come from the client's own
// threads. OpenCode turns an ESocketError from Open into its code, so each test can compare codes.
// Tests write to or close the peer end, or set the fake's fPreload, fStallConnect, fConnectError
// and fSocketError, then check Read, Write, Close, Abort and the callback counts. WaitFor polls a
// condition every millisecond up to a limit.
Bytes Counting(std::size_t aCount) {
    Bytes data(aCount);
    // Values run 0, 1, …, 255 and wrap as std::uint8_t, so a 5000-byte run still has a known
    // pattern to compare.
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    return data;
}

// Checks the condition before looking at the clock, so a condition already true passes even with a
// zero limit; false means the deadline passed first.
template <typename TPred> bool WaitFor(TPred aDone, std::chrono::milliseconds aLimit = cWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (!aDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class BtClient : public ::testing::Test {
protected:
    TFakeBtStack fStack;
    TBTSerialPortClient fClient{fStack};
    std::atomic<int> fData{0}, fDisconnects{0};

    void SetUp() override {
        TBTWSDevice device;
        device.FAddress = "(00:11:22:33:44:55)";
        device.FName = "Kestrel";
        fClient.SetDevice(&device);
        // No pause before connecting, so Open returns as soon as the fake accepts the connect.
        fClient.SetConnectPause(0ms);
        fClient.SetOnData([this](TBTSerialPortClient&) { ++fData; });
        fClient.SetOnDisconnect([this](TBTSerialPortClient&) { ++fDisconnects; });
    }
    // Runs Open and answers the code it raised (0 when it connected).
    int OpenCode() {
        try {
            fClient.Open();
            return 0;
        } catch (const ESocketError& e) {
            return e.Code();
        }
    }
};

TEST_F(BtClient, ConnectsToChannelOneAndHandsOutTheBytesInOrder) {
    ASSERT_EQ(OpenCode(), 0);
    EXPECT_TRUE(fClient.Active());
    EXPECT_EQ(fStack.fChannel, TBTSerialPortClient::cChannel);
    EXPECT_EQ(fClient.ConnectTimeOut(), TBTSerialPortClient::cOpenConnectTimeOut);
    const Bytes sent = Counting(5000);
    std::thread peer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 700) {
            // Sends 5000 bytes as seven 700-byte pieces and a last one of 100, with a short pause
            // between them so the client sees them in separate reads.
            WriteFd(fStack.Peer(), ByteSpan(sent).subspan(at, std::min<std::size_t>(700, sent.size() - at)));
            std::this_thread::sleep_for(1ms);
        }
    });
    // A waiting read returns only once all 5000 bytes have arrived, however they were split.
    const Bytes got = fClient.Read(5000, true);
    peer.join();
    EXPECT_EQ(got, sent);
    // Chunks of at most 512 bytes, each raised.
    EXPECT_GE(fData.load(), 10);
    EXPECT_EQ(fDisconnects.load(), 0);
}

TEST_F(BtClient, ReadsWithoutWaitingTakeWhatIsThereAndWaitingReadsTakeExactly) {
    ASSERT_EQ(OpenCode(), 0);
    WriteFd(fStack.Peer(), Bytes{1, 2, 3});
    // Waits until all three bytes are buffered, so the reads below that do not wait see all of
    // them.
    ASSERT_TRUE(WaitFor([&] { return fClient.Buffered() == 3; }));
    // A read that does not wait takes at most the count asked for, here 2 of 3. The next one takes
    // the single byte left, though 10 were asked.
    EXPECT_EQ(fClient.Read(2, false), (Bytes{1, 2}));
    EXPECT_EQ(fClient.Read(10, false), (Bytes{3}));
    std::thread peer([&] {
        WriteFd(fStack.Peer(), Bytes{4, 5});
        std::this_thread::sleep_for(20ms);
        WriteFd(fStack.Peer(), Bytes{6, 7, 8});
    });
    // The waiting read spans the peer's two writes 20 ms apart: 4 and 5 first, then 6 and 7. Byte
    // 8 stays buffered for the last read.
    EXPECT_EQ(fClient.Read(4, true), (Bytes{4, 5, 6, 7}));
    peer.join();
    EXPECT_EQ(fClient.Read(4, false), (Bytes{8}));
}

TEST_F(BtClient, AReadThatTimesOutEndsTheLinkOnce) {
    ASSERT_EQ(OpenCode(), 0);
    fClient.SetReadTimeOut(30);
    try {
        // Nothing is sent, so once the 30 time-out passes this read throws cErrConnAborted and
        // ends the link.
        fClient.Read(1, false);
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), TBTSerialPortClient::cErrConnAborted);
    }
    EXPECT_FALSE(fClient.Active());
    EXPECT_EQ(fDisconnects.load(), 1);
    // After the link has ended, Read answers empty instead of throwing, and Close below raises no
    // second disconnect.
    EXPECT_TRUE(fClient.Read(1, false).empty());
    fClient.Close();
    EXPECT_EQ(fDisconnects.load(), 1);
}

TEST_F(BtClient, BytesAndThePeersCloseSeenTogetherAreKeptAndTheLossReportedOnce) {
    // The preloaded bytes come together with the peer's close, and they must stay readable after
    // the loss is reported.
    fStack.fPreload = {9, 8, 7, 6};
    ASSERT_EQ(OpenCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return fDisconnects.load() == 1; }));
    EXPECT_FALSE(fClient.Active());
    EXPECT_GE(fData.load(), 1);
    EXPECT_EQ(fClient.Read(10, false), (Bytes{9, 8, 7, 6}));
    // Write on a lost link answers 0 bytes rather than throwing.
    EXPECT_EQ(fClient.Write(Bytes{1}), 0u);
    fClient.Close();
    // Gives a late second disconnect callback time to arrive before the count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fDisconnects.load(), 1);
}

TEST_F(BtClient, APeersCloseEndsTheLinkWithOneDisconnect) {
    ASSERT_EQ(OpenCode(), 0);
    ::close(fStack.TakePeer());
    ASSERT_TRUE(WaitFor([&] { return fDisconnects.load() == 1; }));
    EXPECT_FALSE(fClient.Active());
    EXPECT_EQ(fClient.Write(Bytes{1, 2}), 0u);
    fClient.Close();
    EXPECT_EQ(fDisconnects.load(), 1);
    // Open again: a new link, a new loss to report.
    ASSERT_EQ(OpenCode(), 0);
    fClient.Close();
    // Closing the second, active link counts as its own disconnect, bringing the total to two.
    EXPECT_EQ(fDisconnects.load(), 2);
}

TEST_F(BtClient, APartialSendGoesOnWithTheRest) {
    std::vector<std::size_t> asked;
    // Each send is capped at 60 bytes. Writing 100 bytes takes two calls, asked 100 and then the
    // 40 left, which the recorded sizes check.
    fClient.SetSendProc([&](int aSocket, const void* aData, std::size_t aSize) -> long {
        asked.push_back(aSize);
        return ::send(aSocket, aData, std::min<std::size_t>(aSize, 60), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    ASSERT_EQ(OpenCode(), 0);
    const Bytes data = Counting(100);
    EXPECT_EQ(fClient.Write(data), 100u);
    EXPECT_EQ(asked, (std::vector<std::size_t>{100, 40}));
    EXPECT_EQ(ReadFd(fStack.Peer(), 100, cWaitLimit), data);
}

TEST_F(BtClient, ASendThatStaysBlockedEndsTheLinkOnce) {
    // Write gives up once the socket has stayed unwritable for 50 ms.
    fClient.SetWritableWait(50ms);
    ASSERT_EQ(OpenCode(), 0);
    const Bytes big(4 << 20, 0x55); // more than the socket pair holds; the peer never reads
    try {
        fClient.Write(big);
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        // The peer never reads, so the socket fills and the write throws cErrTimedOut instead of
        // blocking.
        EXPECT_EQ(e.Code(), TBTSerialPortClient::cErrTimedOut);
    }
    ASSERT_TRUE(WaitFor([&] { return fDisconnects.load() == 1; }));
    EXPECT_FALSE(fClient.Active());
    EXPECT_EQ(fClient.Write(Bytes{1}), 0u);
    fClient.Close();
    EXPECT_EQ(fDisconnects.load(), 1);
}

TEST_F(BtClient, CloseWhileAWriteWaitsAnswersZeroAndTheSocketGoesOnlyAfterIt) {
    // No wait limit, so only Close can end the blocked write.
    fClient.SetWritableWait(cBeyondAnyWait);
    ASSERT_EQ(OpenCode(), 0);
    const Bytes big(4 << 20, 0x55);
    auto written = std::async(std::launch::async, [&] { return fClient.Write(big); });
    // Gives the write time to fill the socket and block before Close is called.
    std::this_thread::sleep_for(50ms);
    const auto started = std::chrono::steady_clock::now();
    fClient.Close();
    // Close returns within cWaitLimit even though the write's own wait has no limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, cWaitLimit);
    EXPECT_EQ(written.get(), 0u);
    EXPECT_EQ(fDisconnects.load(), 1);
    // The peer sees the close only once the socket is released, and the write has already answered
    // 0.
    EXPECT_TRUE(PeerClosed(fStack.Peer(), cWaitLimit));
}

TEST_F(BtClient, AConnectThatNeverEndsTimesOutAndReleasesItsSocket) {
    fStack.fStallConnect = true;
    // The stalled connect is given up after this time-out of 50.
    fClient.SetOpenConnectTimeOut(50);
    EXPECT_EQ(OpenCode(), TBTSerialPortClient::cErrTimedOut);
    EXPECT_FALSE(fClient.Active());
    EXPECT_TRUE(PeerClosed(fStack.Peer(), cWaitLimit));
    fClient.Close();
    // A connect that never completed reports no disconnect.
    EXPECT_EQ(fDisconnects.load(), 0);
}

TEST_F(BtClient, AFailedConnectRaisesItsErrorAndReleasesItsSocket) {
    fStack.fConnectError = ECONNREFUSED;
    // The connect's errno comes back as the ESocketError code, and the socket is still released.
    EXPECT_EQ(OpenCode(), ECONNREFUSED);
    EXPECT_TRUE(PeerClosed(fStack.Peer(), cWaitLimit));
    fStack.fConnectError = 0;
    fStack.fSocketError = EAFNOSUPPORT;
    // A failure in creating the socket comes back the same way; neither failed open raises a
    // disconnect.
    EXPECT_EQ(OpenCode(), EAFNOSUPPORT);
    EXPECT_EQ(fDisconnects.load(), 0);
}

TEST_F(BtClient, AbortEndsAWaitingConnect) {
    fStack.fStallConnect = true;
    auto code = std::async(std::launch::async, [&] { return OpenCode(); });
    // Waits until the fake has seen the connect, so Abort hits the waiting connect and not the
    // pause before it.
    ASSERT_TRUE(WaitFor([&] { return fStack.Connects() == 1; }));
    fClient.Abort();
    EXPECT_EQ(code.get(), TBTSerialPortClient::cErrAborted);
    EXPECT_TRUE(PeerClosed(fStack.Peer(), cWaitLimit));
}

TEST_F(BtClient, AbortInTheConnectPauseEndsItButAnEarlierAbortIsForgotten) {
    fClient.Abort();
    ASSERT_EQ(OpenCode(), 0); // the abort came before this connect
    fClient.Close();
    // An endless pause, so only Abort ends this Open quickly.
    fClient.SetConnectPause(cBeyondAnyWait);
    const auto started = std::chrono::steady_clock::now();
    auto code = std::async(std::launch::async, [&] { return OpenCode(); });
    // Gives Open time to enter its pause before Abort is called.
    std::this_thread::sleep_for(30ms);
    fClient.Abort();
    EXPECT_EQ(code.get(), TBTSerialPortClient::cErrAborted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, cWaitLimit);
    EXPECT_EQ(fStack.Connects(), 1); // no socket for the aborted one
}

TEST_F(BtClient, FreeingTheClientDuringItsConnectWaitsForTheConnectToEnd) {
    fStack.fStallConnect = true;
    // A separate client, so the test can free it in the middle of its connect while the fixture's
    // client stays untouched.
    auto client = std::make_unique<TBTSerialPortClient>(fStack);
    TBTWSDevice device;
    device.FAddress = "(00:11:22:33:44:55)";
    client->SetDevice(&device);
    client->SetConnectPause(0ms);
    std::atomic<bool> raised{false};
    std::thread opener([&] {
        try {
            client->Open();
        } catch (const ESocketError&) {
            raised = true;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return fStack.Connects() == 1; }));
    // Lets Open settle into the stalled connect before the free.
    std::this_thread::sleep_for(10ms);
    client.reset(); // aborts the connect and waits for Open to raise
    opener.join();
    // The Open on the freed client ended by raising ESocketError.
    EXPECT_TRUE(raised.load());
}

TEST_F(BtClient, ClosingAnInactiveClientRaisesNoDisconnect) {
    // The client was never opened, so Close, Read and Write all do nothing and report nothing.
    fClient.Close();
    EXPECT_EQ(fDisconnects.load(), 0);
    EXPECT_TRUE(fClient.Read(5, false).empty());
    EXPECT_EQ(fClient.Write(Bytes{1}), 0u);
}

TEST_F(BtClient, SettersTranslateServicesAndRefuseEmptyBuffers) {
    // Zero-sized buffers throw EKestrovaError; the nested try checks the message and rethrows, so
    // EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        try { fClient.SetReadBuffer(0); } catch (const EKestrovaError& e) {
            EXPECT_STREQ(e.what(), "asd");
            throw;
        },
        EKestrovaError);
    EXPECT_THROW(
        try { fClient.SetWriteBuffer(0); } catch (const EKestrovaError& e) {
            EXPECT_STREQ(e.what(), "jj");
            throw;
        },
        EKestrovaError);
    // SetService sets the UUID from a service-class name, and SetServiceUUID sets the name from a
    // UUID.
    fClient.SetService("Dial-up Networking");
    EXPECT_EQ(fClient.ServiceUUID(), cDialupNetworkingServiceClass);
    fClient.SetServiceUUID(cSerialPortServiceClass);
    EXPECT_EQ(fClient.Service(), "Serial Port");
    // Address and device name come from the device that SetUp gave the client.
    EXPECT_EQ(fClient.Address(), "(00:11:22:33:44:55)");
    EXPECT_EQ(fClient.Device().Name(), "Kestrel");
}

} // namespace
} // namespace kestrova::test
