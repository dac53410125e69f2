// Live ECG against the simulated recorder: start, the data loop with its bursts, stop,
// misses, late replies, the cable, a second start, reconfiguration; and the ECG-module
// reply parser on hand-built replies.

#include "ProtocolFixture.h"
#include "support/WaitLimit.h"

#include <future>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

using TReport = TRecordingCommunicator::TReport;

// Streams from the simulated recorder through the fixture's communicator and collects each data
// block in fBlocks. Every block holds 25 samples, so consecutive StartSample values differ by 25.
class LiveEcgTest : public ProtocolFixture {
protected:
    void StartStreaming(std::size_t blocks) {
        Connect();
        fCom->StartEcgStream();
        // Until returns false if the predicate does not hold in time, and the ASSERT then ends the
        // test.
        ASSERT_TRUE(Until([&] { return fBlocks.size() >= blocks; }));
    }
    // Once a few more blocks have come, every request in flight carries the new time-out.
    void ShortenReplyTimeOut(std::uint32_t ms) {
        fCom->SetReplyTimeOut(ms);
        const std::size_t seen = fBlocks.size();
        ASSERT_TRUE(Until([&] { return fBlocks.size() >= seen + 2; }));
    }
    void StopStreaming() {
        // Counting relative to the earlier CancelTransfer events lets this helper also serve a
        // fixture whose stream already ended once.
        const std::size_t cancelled = Count("CancelTransfer");
        fCom->Stop();
        ASSERT_TRUE(Until([&] { return Count("CancelTransfer") == cancelled + 1; }));
    }
    // Holds the next reply, so that faults scripted meanwhile meet the replies after it.
    void HoldNextReply() {
        fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
        ASSERT_TRUE(Until([&] { return fPort->Holding(); }));
    }
    // Each block follows the one before: none missing, none twice.
    void ExpectConsecutiveBlocks() {
        for (std::size_t b = 1; b < fBlocks.size(); ++b)
            ASSERT_EQ(fBlocks[b].StartSample, fBlocks[b - 1].StartSample + 25) << b;
    }
};

TEST_F(LiveEcgTest, StreamsTheRecordersWaveformUntilStopped) {
    Start();
    StartStreaming(12); // more than two bursts of five
    StopStreaming();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeEcgData, 3));
    EXPECT_EQ(Count("StartTransfer"), 1u);
    EXPECT_TRUE(fCom->Reports().empty());
    const auto log = fRec->Log();
    ASSERT_GE(log.size(), 4u);
    // The recorder's log must open with ecg 01, ecg 02 and ecg 03 and close with a second ecg 02,
    // the stop. ecg 01 is sent only once for the stream.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"ecg 01", "ecg 02", "ecg 03"}));
    EXPECT_EQ(log.back(), "ecg 02"); // the stop
    EXPECT_EQ(LogCount("ecg 01"), 1u);
    EXPECT_FALSE(fRec->Acquiring());

    // Every block as received: consecutive, its samples the recorder's waveform.
    const std::size_t columns = TSimRecorder::Columns(7);
    std::size_t beats = 0;
    for (std::size_t b = 0; b < fBlocks.size(); ++b) {
        const TEcgDataCmdRsp& block = fBlocks[b];
        ASSERT_EQ(block.StartSample, 25 * b);
        ASSERT_EQ(block.ECG_Data_Cnt, 25);
        ASSERT_EQ(block.Length, TEcgDataCmdRsp::cSize);
        // The block's heart rate is the recorder's rate at its last sample, StartSample +
        // ECG_Data_Cnt - 1. For example, the block at 25 carries the rate at sample 49.
        ASSERT_EQ(block.HeartRate, fRec->HeartRate(block.StartSample + block.ECG_Data_Cnt - 1u));
        // Samples are little-endian 16-bit values stored frame by frame from ECG_Data_Offset.
        // Column c of frame i sits at ECG_Data_Offset + 2 * (i * columns + c).
        for (std::size_t i = 0; i < block.ECG_Data_Cnt; ++i)
            for (std::size_t c = 0; c < columns; ++c)
                ASSERT_EQ(get_u16le(block.Received(), block.ECG_Data_Offset + 2 * (i * columns + c)),
                          fRec->SampleValue(c, block.StartSample + static_cast<std::uint32_t>(i)));
        for (std::size_t k = 0; k < block.HR_Events_Cnt; ++k) {
            // Beat offsets are signed 16-bit values relative to the block's StartSample.
            const auto offset = get_i16le(block.Received(), block.HR_Events_Offset + 2 * k);
            EXPECT_TRUE(fRec->IsBeat(block.StartSample + static_cast<std::uint32_t>(offset)));
            ++beats;
        }
    }
    // Matching the count of R peaks over every streamed sample against the beats received shows
    // that no beat was lost or repeated at block boundaries.
    std::size_t peaks = 0; // every R peak streamed, none twice
    for (std::uint32_t p = 0; p < 25 * fBlocks.size(); ++p)
        peaks += fRec->IsBeat(p) ? 1u : 0u;
    EXPECT_EQ(beats, peaks);
    // Every data request in this run was answered with 25 samples, so the wanted position is 25
    // per ecg 03 request.
    EXPECT_EQ(fCom->CurrentSample(), 25 * LogCount("ecg 03"));

    // The loop does not run on: nothing follows the stop.
    fDispatcher.PumpUntil([] { return false; }, 20ms);
    EXPECT_EQ(fRec->Log().back(), "ecg 02");
}

TEST_F(LiveEcgTest, AStopOfTheLiveStreamAloneEndsItToo) {
    Start();
    StartStreaming(6);
    const std::size_t cancelled = Count("CancelTransfer");
    fCom->StopEcgStream();
    ASSERT_TRUE(Until([&] { return Count("CancelTransfer") == cancelled + 1; }));
    // Stopping only the live stream must end the recorder's acquisition too, not just the
    // transfer.
    ASSERT_TRUE(Until([&] { return !fRec->Acquiring(); }));
}

TEST_F(LiveEcgTest, ThreeMissesInARowEndTheLoopWithoutAStop) {
    Start();
    StartStreaming(2);
    // A held reply keeps the loop waiting, so the next three requests are the lost ones.
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    ASSERT_TRUE(Until([&] { return fPort->Holding(); }));
    // After three lost replies in a row the loop ends with CancelTransfer but sends no acquisition
    // stop. The recorder therefore keeps acquiring, and its last command is a data request.
    ScriptLostReplies({true, true, true});
    fPort->ReleaseHeld();
    ASSERT_TRUE(Until([&] { return Count("CancelTransfer") == 1; }));
    EXPECT_EQ(fRec->Log().back(), "ecg 03");
    EXPECT_EQ(LogCount("ecg 02"), 1u); // the start only: no stop after misses
    EXPECT_TRUE(fRec->Acquiring());
    // Each retry really waited for its reply: three time-outs, not one and two dead reads.
    EXPECT_EQ(fCom->ReportsOf("ErrorTimeout"), 3u);
}

TEST_F(LiveEcgTest, ALateReplyDoesNotEndTheStream) {
    Start();
    StartStreaming(2);
    // At 200 ms the held reply times out quickly. Once released, it arrives after the retry was
    // already sent.
    ShortenReplyTimeOut(200);
    fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    ASSERT_TRUE(Until([&] { return fCom->ReportsOf("ErrorTimeout") == 1; }));
    fPort->ReleaseHeld();
    const std::size_t seen = fBlocks.size();
    ASSERT_TRUE(Until([&] { return fBlocks.size() >= seen + 8; }));
    StopStreaming();
    // Blocks carry their position: one may come twice (the late one and the retry's),
    // none goes backwards and none is missing.
    for (std::size_t b = 1; b < fBlocks.size(); ++b) {
        // A step of 0 is the late reply together with the retry's reply, both carrying the same
        // block.
        const auto step = fBlocks[b].StartSample - fBlocks[b - 1].StartSample;
        ASSERT_TRUE(step == 0 || step == 25) << b;
    }
}

// Where data replies are cut: in the header, just after it, early and late in the payload,
// before the last byte.
constexpr std::size_t cCutPoints[] = {3, 7, 100, 2000, 2409};

class CutReplyTest : public LiveEcgTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CutReplyTest, CostsOneMissAndTheRetrysReplyIsTaken) {
    Start();
    StartStreaming(2);
    HoldNextReply();
    // Only the reply after the held one is cut, so exactly one time-out report is expected.
    ScriptCutReplies({GetParam()});
    fPort->ReleaseHeld();
    const std::size_t seen = fBlocks.size();
    ASSERT_TRUE(Until([&] { return fBlocks.size() >= seen + 4; }));
    StopStreaming();
    // The cut exchange timed out; its retry took the reply that came behind the cut bytes.
    EXPECT_EQ(fCom->Reports(), (std::vector<TReport>{{qcErrorTimeout, "ErrorTimeout"}}));
    // The cut exchange produced no block, so there is one more data request than there are blocks.
    EXPECT_EQ(LogCount("ecg 03"), fBlocks.size() + 1);
    ExpectConsecutiveBlocks();
}

// Each instance is named after the number of bytes kept, for example bytes_2000.
INSTANTIATE_TEST_SUITE_P(Kept, CutReplyTest, ::testing::ValuesIn(cCutPoints),
                         [](const auto& param) { return "bytes_" + std::to_string(param.param); });

TEST_F(LiveEcgTest, EveryTenthReplyCutDoesNotEndTheStream) {
    Start();
    StartStreaming(2);
    HoldNextReply();
    std::vector<std::size_t> keep;
    for (const std::size_t cut : cCutPoints) {
        // Nine zeros go before each cut point, giving 50 entries with a cut in the tenth,
        // twentieth and so on.
        keep.insert(keep.end(), 9, 0);
        keep.push_back(cut);
    }
    const std::size_t asked = LogCount("ecg 03");
    ScriptCutReplies(keep);
    fPort->ReleaseHeld();
    // Waits for one request per scripted reply (50), one retry per cut (5) and two more, so the
    // stream has run past the last cut.
    ASSERT_TRUE(Until([&] { return LogCount("ecg 03") >= asked + keep.size() + std::size(cCutPoints) + 2; }));
    // No CancelTransfer is expected because the misses never came three in a row.
    EXPECT_EQ(Count("CancelTransfer"), 0u);
    StopStreaming();
    EXPECT_EQ(fCom->ReportsOf("ErrorTimeout"), std::size(cCutPoints));
    EXPECT_EQ(fCom->Reports().size(), std::size(cCutPoints));
    // Each of the five cut replies cost one request that produced no block.
    EXPECT_EQ(LogCount("ecg 03"), fBlocks.size() + std::size(cCutPoints));
    ExpectConsecutiveBlocks();
}

TEST_F(LiveEcgTest, CableNotConnected) {
    Start();
    fRec->SetCableConnected(false);
    Connect();
    fCom->StartEcgStream();
    ASSERT_TRUE(Until([&] { return Count("CableNotConnected") == 1; }));
    // Empty data replies are reported each time but do not end the loop. A second report shows
    // that the loop asked again after the first.
    ASSERT_TRUE(Until([&] { return fCom->ReportsOf("lEcgDataRsp.Cnt = 0") >= 2; }));
    StopStreaming();
    EXPECT_EQ(Count("StartTransfer"), 0u);
    EXPECT_TRUE(fBlocks.empty());
    EXPECT_EQ(fCom->CurrentSample(), 0u);
}

class SecondStartTest : public LiveEcgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondStartTest, StopsTheStreamInsteadOfStartingAnotherLoop) {
    const bool whileRunning = GetParam();
    Start();
    Connect();
    fCom->StartEcgStream();
    if (whileRunning) {
        ASSERT_TRUE(Until([&] { return fBlocks.size() >= 3; }));
        // A data reply the loop takes only after the second start.
        fPort->ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    }
    // Sent right after the first, the second start meets the first one either still queued or,
    // with a data reply held, as a running loop. In both cases it must stop the stream rather than
    // start a second loop.
    fCom->StartEcgStream(); // immediately: the start is still queued or running
    if (whileRunning) fPort->ReleaseHeld();
    ASSERT_TRUE(Until([&] { return Count("CancelTransfer") == 1; }));
    // Waits for the communicator to return to mode 0 before the recorder's log is checked.
    ASSERT_TRUE(Until([&] { return fCom->Mode() == 0; }));
    fDispatcher.PumpUntil([] { return false; }, 20ms);
    EXPECT_EQ(LogCount("ecg 01"), 1u);
    EXPECT_EQ(LogCount("ecg 02"), 2u); // one start, one stop
    EXPECT_EQ(fRec->Log().back(), "ecg 02");
    EXPECT_EQ(Count("CancelTransfer"), 1u);
    EXPECT_EQ(Count("StartTransfer"), 1u); // the running stream is not announced again
    EXPECT_TRUE(fCom->Reports().empty());

    // The next start starts again.
    const std::size_t started = Count("StartTransfer");
    fCom->StartEcgStream();
    // After the stop, a further start begins a new stream and announces it with StartTransfer.
    ASSERT_TRUE(Until([&] { return Count("StartTransfer") == started + 1; }));
    StopStreaming();
}

INSTANTIATE_TEST_SUITE_P(When, SecondStartTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "while_running" : "while_queued"; });

TEST_F(LiveEcgTest, ChangedSettingsReconfigureBeforeTheNextRequestAndOtherModesRunBetweenBursts) {
    Start();
    StartStreaming(2);
    // Changing gain and filters while streaming must bring a second configuration (ecg 01) before
    // the next data request. The recorder's setup then holds 3 at byte 5 and 1 at byte 41.
    fCom->SetGainCode(3);
    fCom->SetFilters({ftAC60});
    ASSERT_TRUE(Until([&] { return LogCount("ecg 01") >= 2; }));
    const Bytes setup = fRec->EcgSetup();
    EXPECT_EQ(setup[5], 3);
    EXPECT_EQ(setup[41], 1);

    // The battery request (cmd 6A at the recorder) runs between bursts, and the stream then
    // continues.
    fCom->GetBattery();
    ASSERT_TRUE(Until([&] { return LogCount("cmd 6A") == 1; }));
    const std::size_t seen = fBlocks.size();
    ASSERT_TRUE(Until([&] { return fBlocks.size() >= seen + 6; })); // the stream goes on
    StopStreaming();
    EXPECT_TRUE(fCom->Reports().empty());
}

TEST_F(LiveEcgTest, DestroyingWhileStreamingEndsPromptly) {
    Start();
    StartStreaming(3);
    // The port is stopped first so that no further reply arrives. Destruction then runs on another
    // thread so its duration can be bounded by cWaitLimit.
    fPort->Stop();
    auto destroyed = std::async(std::launch::async, [&] { fCom.reset(); });
    EXPECT_EQ(destroyed.wait_for(cWaitLimit), std::future_status::ready);
}

// ---- The ECG-module reply parser ------------------------------------------------------

Bytes EcgReply(Bytes record, bool goodCrc = true) {
    // The CRC covers only the record, not the three prefix bytes, and follows it little-endian. A
    // bad CRC differs in its lowest bit.
    Bytes crc(4);
    put_u32le(crc, 0, SimCrc32(record) ^ (goodCrc ? 0u : 1u));
    Bytes payload = {0xB1, 0x02, 0x00};
    payload.insert(payload.end(), record.begin(), record.end());
    payload.insert(payload.end(), crc.begin(), crc.end());
    return payload;
}

// The record is size - 4 bytes, so it is size bytes once EcgReply appends the CRC. start goes in
// bytes 1 to 4 and count in bytes 14 and 15.
Bytes DataRecord(std::uint32_t start, std::uint16_t count, std::size_t size = 60) {
    Bytes r(size - 4, 0);
    r[0] = 0x90;
    put_u32le(r, 1, start);
    r[13] = 18;
    put_u16le(r, 14, count);
    return r;
}

struct TParseCase {
    const char* name;
    Bytes payload;
    TEcgReply result;
    std::vector<TReport> reports;
    // Whether the communicator is expected to be aborted after parsing.
    bool aborted;
    // The events expected through the dispatcher, in order.
    std::vector<std::string> events;
};

// A status reply needs 11 payload bytes (3 prefix, 4 record, 4 CRC), so 10 bytes are refused.
// DataRecord(0, 1, 21) gives 24 payload bytes against the 25 needed, while size 22 gives 25 and is
// accepted.
std::vector<TParseCase> ParseCases() {
    const Bytes accepted81 = {0x81, 0x00, 0x00, 0x00};
    return {
        {"config_accepted", EcgReply(accepted81), TEcgReply::erConfigured, {}, false, {}},
        {"config_refused",
         EcgReply({0x81, 0x02, 0, 0}),
         TEcgReply::erFailed,
         {{qcErrorUnknown, "ErrorUnknown SET_CONFIGURATION_RSP Cmd 2"}},
         true,
         {}},
        {"acquire_ok", EcgReply({0x82, 0x00, 0, 0}), TEcgReply::erAcquireControlled, {}, false, {}},
        {"acquire_no_cable",
         EcgReply({0x82, 0x03, 0, 0}),
         TEcgReply::erAcquireControlled,
         {},
         false,
         {"CableNotConnected"}},
        {"acquire_error",
         EcgReply({0x82, 0x05, 0, 0}),
         TEcgReply::erFailed,
         {{qcErrorUnknown, "ErrorUnknown ACQUIRE_CTR_RSP Cmd 5"}},
         true,
         {}},
        {"bad_crc", EcgReply(accepted81, false), TEcgReply::erFailed, {{qcErrorCrc, "ErrorCrc3"}}, true, {}},
        {"unknown_type",
         EcgReply({0x99, 0, 0, 0}),
         TEcgReply::erFailed,
         {{qcErrorUnknown, "ErrorUnknown Type"}},
         true,
         {}},
        {"three_bytes",
         {0xB1, 0x02, 0x00},
         TEcgReply::erFailed,
         {{qcErrorUnknown, "RecvPacketEcgStream Size < 4 3"}},
         true,
         {}},
        {"status_record_cut",
         {0xB1, 0x02, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         TEcgReply::erFailed,
         {{qcErrorUnknown, "RecvPacketEcgStream Size < 11 10"}},
         true,
         {}},
        {"status_record_4_bytes",
         {0xB1, 0x02, 0x00, 0x82},
         TEcgReply::erFailed,
         {{qcErrorUnknown, "RecvPacketEcgStream Size < 11 4"}},
         true,
         {}},
        {"data_record_cut",
         EcgReply(DataRecord(0, 1, 21)),
         TEcgReply::erFailed,
         {{qcErrorUnknown, "RecvPacketEcgStream Size < 25 24"}},
         true,
         {}},
        {"data_empty",
         EcgReply(DataRecord(500, 0)),
         TEcgReply::erData,
         {{qcErrorUnknown, "lEcgDataRsp.Cnt = 0"}},
         false,
         {}},
        {"data_block",
         EcgReply(DataRecord(100, 8)),
         TEcgReply::erData,
         {},
         false,
         {"StartTransfer", "EcgData"}},
        {"shortest_data_block",
         EcgReply(DataRecord(100, 8, 22)),
         TEcgReply::erData,
         {},
         false,
         {"StartTransfer", "EcgData"}},
    };
}

class EcgReplyParseTest : public ProtocolFixture, public ::testing::WithParamInterface<TParseCase> {};

TEST_P(EcgReplyParseTest, ResultsReportsAndEvents) {
    const auto& c = GetParam();
    Start();
    // Records an EcgData event for each block and keeps the block, so its order among the other
    // events is checked as well.
    fCom->SetOnEcgData([this](TQEBCommunicator&, const TEcgDataCmdRsp& block) {
        fEvents.emplace_back("EcgData");
        fBlocks.push_back(block);
    });
    // The payload goes straight to the parser, bypassing the port and the frame reader.
    EXPECT_EQ(fCom->RecvPacketEcgStream(c.payload), c.result);
    EXPECT_EQ(fCom->Reports(), c.reports);
    EXPECT_EQ(fCom->IsAborted(), c.aborted);
    // Events are posted rather than raised directly, so the dispatcher must pump before fEvents is
    // compared.
    fDispatcher.Pump();
    EXPECT_EQ(fEvents, c.events);
    if (!fBlocks.empty()) {
        // The record as received, its length included.
        EXPECT_EQ(fBlocks[0].Length, c.payload.size() - 3);
        EXPECT_TRUE(
            std::equal(fBlocks[0].Received().begin(), fBlocks[0].Received().end(), c.payload.begin() + 3));
        // The next wanted sample is the block's start plus its count: 100 + 8 = 108.
        EXPECT_EQ(fCom->CurrentSample(), 108u);
    } else {
        EXPECT_EQ(fCom->CurrentSample(), 0u); // an empty block leaves the wanted sample
    }
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Replies, EcgReplyParseTest, ::testing::ValuesIn(ParseCases()),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace kestrova::test
