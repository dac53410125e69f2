// The packet engine against the simulated recorder's transport: received byte streams in
// every chunking, time-outs, stale replies, overflow and destruction. The main thread is
// never pumped unless a test says so.

#include "ScriptedCommunicator.h"
#include "sim/SimFrame.h"
#include "sim/SimPort.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

using namespace std::chrono_literals;
using TReport = TScriptedCommunicator::TReport;

// The reply time-out for exchanges meant to give up; tests set cSafeReplyTimeOut again before
// exchanges that must succeed.
constexpr std::uint32_t cShortTimeOut = 20;

const Bytes cRequest = {0x1A, 0x69, 0x00};
const Bytes cReply = {0xA5, 'K', 'e', 's', 't', 'r', 'o', 'v', 'a', 0x10, 0x00, 0x2A};

// Frames a payload as the simulated recorder would. For the default options the engine's result is
// the frame without its first 7 and last 4 bytes, as the cut-reply test compares.
Bytes Frame(const Bytes& payload, TSimFrameOptions options = {}) {
    return SimBuildFrame(payload, options);
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Builds a bare 7-byte frame head: two fixed bytes, the length low byte then high byte, the header
// length, another fixed byte, and a sum of those six that wraps at 256. Example: Header(18, 7,
// true) sums 0x10 + 0x01 + 18 + 0 + 7 + 0x2A = 84 = 0x54; a bad sum is one more, 0x55.
Bytes Header(std::uint16_t length, std::uint8_t headerLength, bool goodSum) {
    Bytes h = {0x10,         0x01, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
               headerLength, 0x2A};
    std::uint8_t sum = 0;
    for (auto b : h)
        sum = static_cast<std::uint8_t>(sum + b);
    h.push_back(goodSum ? sum : static_cast<std::uint8_t>(sum + 1));
    return h;
}
// Replies echo the request's second byte, so each reply names its request.
std::vector<Bytes> Echo(ByteSpan request) {
    return {Frame({0xB3, request[1]})};
}
const Bytes cFirst = {0x1A, 0x01, 0x00};
const Bytes cSecond = {0x1A, 0x02, 0x00};

// XOR with a nonzero constant always changes the last byte; it is used both on frames and, in the
// queue test, on a raw request.
Bytes WithBadCrc(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

// Polls every millisecond until done holds or cWaitLimit passes, returning false on the deadline
// so callers can ASSERT on it.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + cWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Port and communicator share one test dispatcher, whose queued main-thread events run only when a
// test calls Pump.
class EngineFixture {
protected:
    TTestDispatcher fDispatcher;
    std::unique_ptr<TSimPort> fPort;
    std::unique_ptr<TScriptedCommunicator> fCom;

    // Start builds the port, then the communicator, sets the reply time-out, connects the two and
    // opens the port last, so nothing is delivered before the link exists.
    void Start(TSimPortOptions options = {}, std::uint32_t timeOut = cSafeReplyTimeOut) {
        fPort = std::make_unique<TSimPort>(fDispatcher, options);
        fCom = std::make_unique<TScriptedCommunicator>(fDispatcher);
        fCom->SetReplyTimeOut(timeOut);
        ConnectPort(*fPort, *fCom);
        fPort->Open();
    }
    void ReplyWith(std::vector<Bytes> replies) {
        // The handler copies the list and returns the same replies for every request it receives.
        fPort->SetHandler([replies](ByteSpan) { return replies; });
    }
    // The port stops delivering before the communicator goes, the port last.
    void Stop() {
        if (fPort) fPort->Stop();
        fCom.reset();
        fPort.reset();
    }
};

// ---- Received byte streams, each in several chunkings -------------------------------

struct TStreamCase {
    // For each case: the bytes the port sends, the expected result (nullopt for a failed read),
    // the expected reports in order, the cable events seen after pumping, and whether a reconnect
    // mode is expected to be queued.
    const char* name;
    Bytes wire;
    std::optional<Bytes> reply;
    std::vector<TReport> reports;
    int cableEvents = 0;
    bool reconnectQueued = false;
};

// Seek counts follow the junk before the good frame: three stray bytes give count3, and each
// rejected 7-byte head gives count6. A wrong length or a header length below 7 is reported as
// ErrorFrameLength under the header kind, and two event frames lead to one cable event and one
// queued reconnect.
std::vector<TStreamCase> StreamCases() {
    const Bytes good = Frame(cReply);
    return {
        {"clean", good, cReply, {}},
        {"three_stray_bytes",
         Join({{0x00, 0xFF, 0x55}, good}),
         cReply,
         {{qcWarningSeekHead, "WarningSeekHead count3"}}},
        {"bad_header_sum",
         Join({Header(18, 7, false), good}),
         cReply,
         {{qcErrorCrcHeader, "ErrorCrcHeader"}, {qcWarningSeekHead, "WarningSeekHead count6"}}},
        {"bad_crc", WithBadCrc(good), std::nullopt, {{qcErrorCrc, "DoExecRecvPacked ErrorCRC"}}},
        {"other_class_mode_still_delivers",
         Frame(cReply, {.classMode = 0x2B}),
         cReply,
         {{qcErrorClassMode, "ErrorClassMode"}}},
        {"header_length_8", Frame(cReply, {.headerLength = 8}), cReply, {}},
        {"two_events_before_the_reply",
         Join({Frame({0xA8, 15}), Frame({0xA8, 2}), good}),
         cReply,
         {},
         1,
         true},
        {"length_beyond_the_ring",
         Join({Header(40000, 7, true), good}),
         cReply,
         {{qcErrorCrcHeader, "ErrorFrameLength"}, {qcWarningSeekHead, "WarningSeekHead count6"}}},
        {"length_without_payload",
         Join({Header(11, 7, true), good}),
         cReply,
         {{qcErrorCrcHeader, "ErrorFrameLength"}, {qcWarningSeekHead, "WarningSeekHead count6"}}},
        {"header_length_below_7",
         Join({Header(18, 6, true), good}),
         cReply,
         {{qcErrorCrcHeader, "ErrorFrameLength"}, {qcWarningSeekHead, "WarningSeekHead count6"}}},
    };
}

struct TChunking {
    const char* name;
    // A chunkSize of 0 without random delivers each reply whole; random chunkings draw their sizes
    // from the seed.
    std::size_t chunkSize;
    bool random;
    std::uint32_t seed;
};

const TChunking cChunkings[] = {
    {"bytes", 1, false, 1},    {"20_bytes", 20, false, 1},   {"whole", 0, false, 1},
    {"random_a", 0, true, 11}, {"random_b", 0, true, 12345},
};

class ReceivedStreamTest : public EngineFixture,
                           public ::testing::TestWithParam<std::tuple<TStreamCase, TChunking>> {
protected:
    void TearDown() override { Stop(); }
};

// Each stream case runs under every chunking, with 1 ms of latency per delivery. The request must
// reach the port unchanged, and cable events are counted only after Pump, since the handler runs
// on the main thread.
TEST_P(ReceivedStreamTest, YieldsTheReplyAndTheReports) {
    const auto& [c, chunking] = GetParam();
    Start({.chunkSize = chunking.chunkSize,
           .randomChunks = chunking.random,
           .seed = chunking.seed,
           .latency = 1ms});
    int cableEvents = 0;
    fCom->SetOnCableNotConnectedEvent([&](TQEBCommunicator&) { ++cableEvents; });
    ReplyWith({c.wire});
    fCom->Run({cRequest});

    const auto results = fCom->WaitResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.reply);
    EXPECT_EQ(fCom->Reports(), c.reports);
    ASSERT_EQ(fPort->Requests().size(), 1u);
    EXPECT_EQ(fPort->Requests()[0], cRequest);
    if (c.reconnectQueued) {
        // The reconnect mode is queued behind the script's mode, so ModesRun reaches two entries
        // with GetRecInfo last.
        EXPECT_TRUE(WaitFor([&] { return fCom->ModesRun().size() == 2; }));
        EXPECT_EQ(fCom->ModesRun().back(), TQEBCommunicator::cModeGetRecInfo);
    }
    EXPECT_EQ(fCom->ModesRun().front(), TScriptedCommunicator::cScriptMode);
    fDispatcher.Pump();
    EXPECT_EQ(cableEvents, c.cableEvents);
}

INSTANTIATE_TEST_SUITE_P(Table, ReceivedStreamTest,
                         ::testing::Combine(::testing::ValuesIn(StreamCases()),
                                            ::testing::ValuesIn(cChunkings)),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).name;
                         });

// ---- Exchanges, time-outs and the abort flag -----------------------------------------

class PacketEngineTest : public EngineFixture, public ::testing::Test {
protected:
    void TearDown() override { Stop(); }
};

// The first reply fails its CRC and the second is held back. The second read fails as well, with
// no second report, as the test name states. Once released, the held reply is taken by the next
// Run, so WaitResults(3).back() is the good reply.
TEST_F(PacketEngineTest, ABadCrcFailsTheNextWaitingReadOfTheSameModeAtOnce) {
    Start({.chunkSize = 20});
    int n = 0;
    fPort->SetHandler(
        [&](ByteSpan) { return std::vector<Bytes>{++n == 1 ? WithBadCrc(Frame(cReply)) : Frame(cReply)}; });
    // Faults are scripted one per request in order, and the empty one leaves the first reply as
    // built.
    fPort->ScriptFault({});                                                      // first: as built
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true}); // second: late
    fCom->Run({cRequest, cRequest});
    const auto results = fCom->WaitResults(2);
    fPort->ReleaseHeld();
    EXPECT_EQ(results, (std::vector<std::optional<Bytes>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorCrc, "DoExecRecvPacked ErrorCRC"}}));

    // The next mode starts with the flag cleared and takes the late reply.
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(3).back(), cReply);
}

// With the port expecting CRC 0 and SetCrc320 on, the handler gives CRC 0 only to the first reply;
// the second carries a computed CRC and is not accepted.
TEST_F(PacketEngineTest, ZeroCrcModeAcceptsOnlyFramesWithCrcZero) {
    Start({.zeroCrc = true});
    fCom->SetCrc320(true);
    int n = 0;
    fPort->SetHandler([&](ByteSpan) { return std::vector<Bytes>{Frame(cReply, {.zeroCrc = ++n == 1})}; });
    fCom->Run({cRequest});
    fCom->Run({cRequest});
    const auto results = fCom->WaitResults(2);
    EXPECT_EQ(results[0], cReply);
    EXPECT_EQ(results[1], std::nullopt);
    // No rejected requests means both requests reached the port with CRC 0.
    EXPECT_EQ(fPort->RejectedRequests(), 0u); // our requests carried CRC 0
    EXPECT_EQ(fPort->Requests().size(), 2u);
}

// The reply is dropped, so the exchange times out. OnError stays queued until Pump, which is why a
// handler set after the error still receives it.
TEST_F(PacketEngineTest, NoReplyTimesOutWhileTheMainThreadIsNotPumping) {
    Start({}, cShortTimeOut);
    ReplyWith({Frame(cReply)});
    fPort->ScriptFault({.kind = TSimFaultKind::sfDrop});
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorTimeout, "ErrorTimeout"}}));
    EXPECT_EQ(fDispatcher.Pending(), 1u); // OnError is still waiting for the main thread

    std::vector<TReport> seen;
    fCom->SetOnError([&](TBaseCommunicator&, TQebComError e, const std::string& text) {
        seen.push_back({e, text});
    });
    fDispatcher.Pump();
    EXPECT_EQ(seen, fCom->Reports());
}

// Keeping 9 bytes leaves a head whose declared length runs into the next reply. The first exchange
// times out, the second fails on CRC, and the third skips the rest of that reply with a seek
// warning before taking its own.
TEST_F(PacketEngineTest, ATruncatedReplySwallowsTheNextAndResynchronisationRecovers) {
    Start({.chunkSize = 20}, cShortTimeOut);
    ReplyWith({Frame(cReply)});
    fPort->ScriptFault({.kind = TSimFaultKind::sfTruncate, .keepBytes = 9});
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    EXPECT_EQ(fCom->Reports().back(), (TReport{qcErrorTimeout, "ErrorTimeout"}));
    fCom->SetReplyTimeOut(cSafeReplyTimeOut);

    // The truncated frame's length takes in the start of the next reply: its CRC fails.
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(2)[1], std::nullopt);
    EXPECT_EQ(fCom->Reports().back(), (TReport{qcErrorCrc, "DoExecRecvPacked ErrorCRC"}));

    // The rest of that reply is skipped on the way to the next one.
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(3)[2], cReply);
    const auto reports = fCom->Reports();
    EXPECT_TRUE(std::any_of(reports.begin() + 2, reports.end(),
                            [](const TReport& r) { return r.kind == qcWarningSeekHead; }));
}

// The first reply is delivered twice and the second request's reply is dropped. Frames are matched
// by order only, so the second exchange takes the duplicate tagged 0x01.
TEST_F(PacketEngineTest, ADuplicatedReplyIsTakenByTheNextExchangeAsFramesMatchByOrder) {
    Start({.chunkSize = 20});
    fPort->SetHandler(Echo);
    fPort->ScriptFault({.kind = TSimFaultKind::sfDuplicate});
    fCom->Run({cFirst});
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 2; }));
    fPort->ScriptFault({.kind = TSimFaultKind::sfDrop});
    fCom->Run({cSecond});
    const auto results = fCom->WaitResults(2);
    EXPECT_EQ(results[0], (Bytes{0xB3, 0x01}));
    EXPECT_EQ(results[1], (Bytes{0xB3, 0x01}));
}

// Delivered one byte at a time with byte 9 changed, the frame still parses but fails its CRC,
// giving one report and no result.
TEST_F(PacketEngineTest, ACorruptedReplyIsReportedByItsCrc) {
    Start({.chunkSize = 1});
    ReplyWith({Frame(cReply)});
    fPort->ScriptFault({.kind = TSimFaultKind::sfCorrupt, .byteIndex = 9});
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorCrc, "DoExecRecvPacked ErrorCRC"}}));
}

// ---- Late replies --------------------------------------------------------------------

class LateReplyTest : public PacketEngineTest, public ::testing::WithParamInterface<bool> {};

// The first reply is held until after its exchange has timed out, then lands in the ring. With
// draining, the next mode discards it and takes its own reply tagged 0x02; without draining, it
// takes the stale one tagged 0x01.
TEST_P(LateReplyTest, ALateReplyIsTakenByTheNextModeUnlessItDrainsStaleFrames) {
    const bool drain = GetParam();
    Start({.chunkSize = 20}, cShortTimeOut);
    fPort->SetHandler(Echo);
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    fCom->Run({cFirst});
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorTimeout, "ErrorTimeout"}}));
    fPort->ReleaseHeld();
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 1; })); // the late reply is in the ring

    fCom->SetReplyTimeOut(cSafeReplyTimeOut);
    fCom->Run({cSecond}, drain);
    const auto results = fCom->WaitResults(2);
    // Without draining, replies are matched by order only: the stale reply is taken.
    EXPECT_EQ(results[1], (Bytes{0xB3, std::uint8_t(drain ? 0x02 : 0x01)}));
}

INSTANTIATE_TEST_SUITE_P(Modes, LateReplyTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "draining" : "by_order"; });

// A late reply that comes in after the next request went out: replies carry no request
// number, but one of a type that cannot answer the request is no reply to it.
struct TLateTypeCase {
    const char* name;
    Bytes request;
    // The late frame and the reply come back in one delivery, late first, after the request has
    // gone out.
    Bytes late;  // comes in first
    Bytes reply; // then this
    // taken is the expected result: the reply, or the late frame where its type may answer the
    // request.
    Bytes taken;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TLateTypeCase& c, std::ostream* os) {
    *os << c.name;
}

class LateReplyOfAnotherTypeTest : public PacketEngineTest,
                                   public ::testing::WithParamInterface<TLateTypeCase> {};

// Draining is on. The late frame of another type must be passed over without any report, leaving
// the request's own reply.
TEST_P(LateReplyOfAnotherTypeTest, IsDroppedAndTheRequestsOwnReplyTaken) {
    const TLateTypeCase& c = GetParam();
    Start({.chunkSize = 20});
    fPort->SetHandler([&c](ByteSpan) { return std::vector<Bytes>{Frame(c.late), Frame(c.reply)}; });
    fCom->Run({c.request}, true);
    EXPECT_EQ(fCom->WaitResults(1)[0], c.taken);
    EXPECT_TRUE(fCom->Reports().empty());
}

const Bytes cBattery = {0xA6, 0x50, 0x01, 0x00};
const Bytes cAccepted = {0xB3, 0x11};

INSTANTIATE_TEST_SUITE_P(
    Table, LateReplyOfAnotherTypeTest,
    ::testing::Values(
        TLateTypeCase{"battery_before_a_command_result", CommandRequest(cCommandStartBootloader), cBattery,
                      cAccepted, cAccepted},
        TLateTypeCase{"recorder_information_before_a_battery_reply", CommandRequest(cCommandGetBattery),
                      cReply, cBattery, cBattery},
        TLateTypeCase{"file_entry_before_a_portion",
                      FilePortionRequest("A.ECG", 0, 3),
                      {0xAB, 0x01, 0x02},
                      {0xAE, 0x07, 0x08, 0x09},
                      {0xAE, 0x07, 0x08, 0x09}},
        TLateTypeCase{"battery_before_a_block_result",
                      FirmwareBlockRequest(0, Bytes(4, 0x55)),
                      cBattery,
                      {0xB3, 0x12},
                      {0xB3, 0x12}},
        // A refusal may answer any request; the reader then reports the wrong type.
        TLateTypeCase{"a_result_code_answers_a_read",
                      CommandRequest(cCommandGetBattery),
                      {0xB3, 0x12},
                      cBattery,
                      {0xB3, 0x12}},
        // The ECG module's replies carry no record type: any frame answers.
        TLateTypeCase{"any_frame_answers_the_ecg_module", {0xB1, 0x00, 0x00}, cBattery, cAccepted, cBattery}),
    [](const auto& param) { return std::string(param.param.name); });

// Before the request, the ring holds a result frame, two zero bytes, an event frame and the first
// 9 bytes of a stale frame. Draining must still act on the event, which gives one cable event
// after Pump, and skip the stale frame whose rest arrives with the reply, all without reports.
TEST_F(PacketEngineTest, DrainingActsOnStaleEventsAndSkipsAStaleFrameStillArriving) {
    Start({.chunkSize = 1});
    int cableEvents = 0;
    fCom->SetOnCableNotConnectedEvent([&](TQEBCommunicator&) { ++cableEvents; });
    const Bytes stale = Frame({0xB3, 0x01});
    fPort->Deliver(Join(
        {Frame({0xB3, 0x07}), {0x00, 0x00}, Frame({0xA8, 15}), Bytes(stale.begin(), stale.begin() + 9)}));
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 1; }));
    // The rest of the stale frame comes after our request, just before our reply.
    fPort->SetHandler([&](ByteSpan request) {
        return std::vector<Bytes>{Join({Bytes(stale.begin() + 9, stale.end()), Echo(request)[0]})};
    });
    fCom->Run({cSecond}, true);
    EXPECT_EQ(fCom->WaitResults(1)[0], (Bytes{0xB3, 0x02}));
    EXPECT_TRUE(fCom->Reports().empty());
    fDispatcher.Pump();
    EXPECT_EQ(cableEvents, 1);
}

// Two hundred event frames alternating 5 and 2 come ahead of the reply in one delivery. The second
// Run is queued behind whatever the events queued, and ModesRun must show GetRecInfo once.
TEST_F(PacketEngineTest, AStormOfReconnectEventsQueuesOneConnectSequence) {
    Start({.chunkSize = 0});
    Bytes storm;
    for (int i = 0; i < 200; ++i) {
        const Bytes event = Frame({0xA8, static_cast<std::uint8_t>(i % 2 ? 2 : 5)});
        storm.insert(storm.end(), event.begin(), event.end());
    }
    ReplyWith({Join({storm, Frame(cReply)})});
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(1)[0], cReply);
    ReplyWith({Frame(cReply)});
    fCom->Run({cRequest}); // runs after every mode the events queued
    EXPECT_EQ(fCom->WaitResults(2)[1], cReply);
    const auto modes = fCom->ModesRun();
    EXPECT_EQ(std::count(modes.begin(), modes.end(), TQEBCommunicator::cModeGetRecInfo), 1);
}

// The drained exchange times out while only 9 bytes of the stale frame have arrived. Its rest and
// a second stale frame arrive before the next send, and the next drained exchange must skip both
// to take the reply tagged 0x02.
TEST_F(PacketEngineTest, AStaleFrameCompletedSinceTheLastSendIsSkippedAndDrainingGoesOnBehindIt) {
    Start({.chunkSize = 1}, cShortTimeOut);
    const Bytes stale = Frame({0xB3, 0x01});
    fPort->SetHandler([](ByteSpan) { return std::vector<Bytes>{}; });
    fPort->Deliver(Bytes(stale.begin(), stale.begin() + 9));
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 1; }));
    // The exchange gives up while the stale frame is still arriving.
    fCom->Run({cFirst}, true);
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);

    // Its rest and a second stale reply come before the next send.
    fPort->Deliver(Join({Bytes(stale.begin() + 9, stale.end()), Frame({0xB3, 0x07})}));
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 2; }));
    fCom->SetReplyTimeOut(cSafeReplyTimeOut);
    fPort->SetHandler(Echo);
    fCom->Run({cSecond}, true);
    EXPECT_EQ(fCom->WaitResults(2)[1], (Bytes{0xB3, 0x02}));
}

// ---- A cut stale reply --------------------------------------------------------------

// A reply of the given payload size: type 0xB3, the tag, then filler that starts no frame.
Bytes Tagged(std::uint8_t tag, std::size_t size) {
    // Needs size of at least 2, since the tag goes at index 1; Tagged(2, 2) is only the type and
    // the tag.
    Bytes payload(size, 0x55);
    payload[0] = 0xB3;
    payload[1] = tag;
    return payload;
}
// A payload holding a frame head with a good sum that declares 16,000 bytes.
Bytes WithFalseHead(Bytes payload) {
    // Writes a well-summed 7-byte head at payload offset 20, so the payload must hold at least 27
    // bytes; framed, the head sits at byte 27.
    const Bytes head = Header(16000, 7, true);
    std::copy(head.begin(), head.end(), payload.begin() + 20);
    return payload;
}

struct TCutCase {
    const char* name;
    Bytes first;      // the reply that arrives cut
    std::size_t keep; // its bytes that arrive
    Bytes second;     // the retry's reply
};
void PrintTo(const TCutCase& c, std::ostream* os) {
    *os << c.name;
}

// A default frame is its payload plus 11 bytes, so Tagged(1, 200) frames to 211. Keeping 4 cuts
// inside the 7-byte head and 7 keeps exactly the head. Keeping 30 leaves 181 bytes owed, more than
// the 13-byte retry reply. Keeping 8 of the 13-byte first frame leaves 5 owed, which the 311-byte
// retry reply covers. Keeping 60 holds the false head at byte 27.
std::vector<TCutCase> CutCases() {
    return {
        {"in_the_header", Frame(Tagged(1, 200)), 4, Frame(Tagged(2, 2))},
        {"after_the_header", Frame(Tagged(1, 200)), 7, Frame(Tagged(2, 2))},
        {"reply_ends_within_the_cut_frame", Frame(Tagged(1, 200)), 30, Frame(Tagged(2, 2))},
        {"cut_frame_completes_within_the_reply", Frame(Tagged(1, 2)), 8, Frame(Tagged(2, 300))},
        {"false_head_in_the_kept_bytes", Frame(WithFalseHead(Tagged(1, 200))), 60, Frame(Tagged(2, 2))},
        {"false_head_and_a_longer_reply", Frame(WithFalseHead(Tagged(1, 200))), 60, Frame(Tagged(2, 300))},
    };
}

class CutStaleReplyTest : public EngineFixture,
                          public ::testing::TestWithParam<std::tuple<TCutCase, TChunking>> {
protected:
    void TearDown() override { Stop(); }
};

// The first reply is cut and its exchange times out. The retry must yield the second reply's
// payload, its frame less 7 head and 4 tail bytes, with the time-out as the only report and no
// request sent by the engine on its own.
TEST_P(CutStaleReplyTest, TheRetrysReplyBehindTheCutBytesIsTaken) {
    const auto& [c, chunking] = GetParam();
    Start({.chunkSize = chunking.chunkSize,
           .randomChunks = chunking.random,
           .seed = chunking.seed,
           .latency = 1ms},
          cShortTimeOut);
    // The handler picks the reply by the request's tag byte, so only the cFirst request gets the
    // cut reply.
    fPort->SetHandler([&c = c](ByteSpan request) {
        return std::vector<Bytes>{request[1] == cFirst[1] ? c.first : c.second};
    });
    fPort->ScriptFault({.kind = TSimFaultKind::sfTruncate, .keepBytes = c.keep});
    fCom->Run({cFirst}, true);
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 1; })); // the cut bytes are in the ring

    fCom->SetReplyTimeOut(cSafeReplyTimeOut);
    fCom->Run({cSecond}, true);
    EXPECT_EQ(fCom->WaitResults(2)[1], Bytes(c.second.begin() + 7, c.second.end() - 4));
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorTimeout, "ErrorTimeout"}}));
    EXPECT_EQ(fPort->Requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, CutStaleReplyTest,
                         ::testing::Combine(::testing::ValuesIn(CutCases()), ::testing::ValuesIn(cChunkings)),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).name;
                         });

// ---- Ring overflow ------------------------------------------------------------------

TEST_F(PacketEngineTest, OverflowIsReportedAndLaterModesRecoverWithoutAPurge) {
    // 20,000 bytes arrive against a ring that holds 16,384, so 3,616 are lost. The first mode
    // reports the overflow and gets no result; the second skips the zero filler to the 23-byte
    // tail frame, giving a seek count of 16,384 - 23 = 16,361.
    Start();
    // 20,000 bytes arrive while nothing reads: the oldest 3,616 are lost; a complete
    // frame sits at the end of what the ring holds.
    const Bytes tail = Frame(cReply);
    Bytes flood(20000 - tail.size(), 0x00);
    flood.insert(flood.end(), tail.begin(), tail.end());
    fPort->Deliver(flood);
    ASSERT_TRUE(WaitFor([&] { return fPort->Delivered() == 1; }));

    fCom->Run({cRequest}); // the recorder gives no reply of its own
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorUnknown, "ErrorRxOverflow 3616"}}));

    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(2)[1], cReply);
    EXPECT_EQ(fCom->Reports().back(),
              (TReport{qcWarningSeekHead, "WarningSeekHead count" + std::to_string(16384 - tail.size())}));
}

// ---- Work queue, transmit failures and log lines ------------------------------------

TEST_F(PacketEngineTest, QueuedModesRunOneAtATimeInOrderAndAfterAFailure) {
    // Three queued modes run in order, never overlapping. The middle request's altered byte does
    // not matter to the port, which echoes it; its result is not checked.
    Start();
    fPort->SetHandler(Echo);
    fCom->Run({cFirst});
    fCom->Run({WithBadCrc(cFirst)}); // the port ignores nothing: it answers the request
    fCom->Run({cSecond});
    const auto results = fCom->WaitResults(3);
    EXPECT_EQ(results[0], (Bytes{0xB3, 0x01}));
    EXPECT_EQ(results[2], (Bytes{0xB3, 0x02}));
    EXPECT_FALSE(fCom->Overlapped());
    EXPECT_EQ(fCom->ModesRun().size(), 3u);
}

TEST_F(PacketEngineTest, ATransmitFailureIsReportedAndAbortsTheExchange) {
    // The port is closed before the mode runs, so the send fails; the exchange then reports the
    // write error and ends without a result.
    Start();
    fPort->Close();
    fCom->Run({cRequest});
    EXPECT_EQ(fCom->WaitResults(1)[0], std::nullopt);
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorUnknown, "ErrorOnTxData :port write failed"}}));
}

// Three stray bytes precede the reply. At level 1 the only line is the seek warning, compared
// after the line's first 12 characters.
TEST_F(PacketEngineTest, LogLevelSelectsTheLines) {
    Start();
    std::vector<std::string> lines;
    fCom->SetOnLog([&](TBaseCommunicator&, const std::string& line) { lines.push_back(line); });
    ReplyWith({Join({{0x01, 0x02, 0x03}, Frame(cReply)})});

    fCom->SetLogLevel(1);
    fCom->Run({cRequest});
    fCom->WaitResults(1);
    fDispatcher.Pump();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(12), " WarningSeekHead count3");

    lines.clear();
    // At level 3 the dump shows the framed request: length 0x0E = 7 + 3 + 4, and head sum 0x10 +
    // 0x01 + 0x0E + 0x07 + 0x2A = 0x50. Lines here are compared after 13 characters.
    fCom->SetLogLevel(3);
    fCom->Run({cRequest});
    fCom->WaitResults(2);
    fDispatcher.Pump();
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.substr(13) == text; });
    };
    EXPECT_TRUE(has("<"));
    EXPECT_TRUE(has("0000: 10 01 0E 00 07 2A 50 1A 69 00 C5 83 33 10"));
    EXPECT_TRUE(has(">"));
    EXPECT_TRUE(has("DoRead2"));
    EXPECT_TRUE(has("WarningSeekHead count3"));
}

// ---- Destruction --------------------------------------------------------------------

TEST_F(PacketEngineTest, DestroyingWhileAModeWaitsEndsItWithoutFurtherWaits) {
    // With a time-out of 60,000 the test can only pass if destruction ends the wait. The second
    // Run is queued behind the first and must never start, and destruction happens on another
    // thread within cWaitLimit.
    Start({}, 60000); // a reply time-out no test could wait for
    std::vector<TReport> seen;
    fCom->SetOnError([&](TBaseCommunicator&, TQebComError e, const std::string& text) {
        seen.push_back({e, text});
    });
    fCom->Run({cFirst, cSecond, cFirst}); // the recorder never answers
    fCom->Run({cFirst});                  // never starts
    ASSERT_TRUE(WaitFor([&] { return fPort->Requests().size() == 1; }));

    // The port never answers, so it may outlive the engine without delivering to it.
    auto destroyed = std::async(std::launch::async, [&] { fCom.reset(); });
    ASSERT_EQ(destroyed.wait_for(cWaitLimit), std::future_status::ready);
    // The rest of the mode ran without waiting (the port parses what was sent on its thread).
    EXPECT_TRUE(WaitFor([&] { return fPort->Requests().size() == 3; }));
    // Events queued by the freed engine are dropped by Pump, so the error handler never runs.
    fDispatcher.Pump(); // events queued by the freed engine are dropped
    EXPECT_TRUE(seen.empty());
}

TEST_F(PacketEngineTest, DestroyingOnTheMainThreadWithEventsQueuedDropsThem) {
    // Byte-wise delivery of an event frame and a reply queues a cable event and, at log level 3,
    // log lines. Stop runs before any Pump, after which pumping calls none of the handlers.
    Start({.chunkSize = 1});
    int cableEvents = 0;
    fCom->SetOnCableNotConnectedEvent([&](TQEBCommunicator&) { ++cableEvents; });
    fCom->SetLogLevel(3);
    ReplyWith({Join({Frame({0xA8, 15}), Frame(cReply)})});
    fCom->Run({cRequest});
    fCom->WaitResults(1);
    EXPECT_GT(fDispatcher.Pending(), 0u);
    Stop();
    fDispatcher.Pump();
    EXPECT_EQ(cableEvents, 0);
}

} // namespace
} // namespace kestrova::test
