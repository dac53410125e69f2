// The connect sequence per recorder model, the clock check, the battery poll and the
// parameter, patient, identification and command operations against the simulated
// recorder.

#include "ProtocolFixture.h"

namespace kestrova::test {
namespace {

using TReport = TRecordingCommunicator::TReport;

// One model's expected connect: the requests the simulated recorder logs, in order, and the events
// the communicator raises, in order.
struct TConnectCase {
    const char* name;
    std::uint16_t model;
    std::vector<std::string> requests;
    std::vector<std::string> events;
};

class ConnectOrderTest : public ProtocolFixture, public ::testing::WithParamInterface<TConnectCase> {};

TEST_P(ConnectOrderTest, AsksWhatTheModelSupportsInOrder) {
    const auto& c = GetParam();
    Start({.model = c.model});
    // GetRecInfo runs the whole connect sequence. The test waits for that mode to finish and then
    // for the battery event, which comes last in every case.
    fCom->GetRecInfo();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetRecInfo));
    ASSERT_TRUE(Until([&] { return Count("Battery") == 1; }));
    // The exact match means a model asks for nothing it does not support and asks for nothing
    // twice.
    EXPECT_EQ(fRec->Log(), c.requests);
    EXPECT_EQ(fEvents, c.events);
    EXPECT_TRUE(fCom->Reports().empty());
    EXPECT_EQ(fCom->RecInfo().rModel, c.model);
    // Every case expects the same model name and battery level.
    EXPECT_EQ(fCom->GetRecorderModel(), "Kestrel 60");
    EXPECT_EQ(fCom->GetBatteryStatus(), 80);
}

// The Holter model makes two more requests, with two more events, than the other two known models.
// The unknown model makes two requests and gets only the RecInfo and Battery events.
INSTANTIATE_TEST_SUITE_P(
    Models, ConnectOrderTest,
    ::testing::Values(TConnectCase{"study_41060",
                                   41060,
                                   {"cmd 69", "cmd 6B", "cmd 6C", "cmd 51", "cmd 53", "cmd 6A"},
                                   {"Configuration", "EcgParams", "RecInfo", "PatientInfo", "Battery"}},
                      TConnectCase{
                          "holter_41040",
                          41040,
                          {"cmd 69", "cmd 6B", "cmd 6C", "cmd 50", "cmd 5B", "cmd 51", "cmd 53", "cmd 6A"},
                          {"Configuration", "RecordingState", "HolterParams", "EcgParams", "RecInfo",
                           "PatientInfo", "Battery"}},
                      TConnectCase{"plain_41020",
                                   41020,
                                   {"cmd 69", "cmd 6B", "cmd 6C", "cmd 51", "cmd 53", "cmd 6A"},
                                   {"Configuration", "EcgParams", "RecInfo", "PatientInfo", "Battery"}},
                      TConnectCase{"unknown_model", 41050, {"cmd 69", "cmd 6A"}, {"RecInfo", "Battery"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ProtocolFixture, ConnectKeepsWhatTheRecorderSent) {
    Start({.model = 41070});
    Bytes ecg = fRec->Record(0xC1); // a cable apart from the Holter parameters' one
    // Byte 2 of the ECG parameters record is set to 11, so a cable type of 11 can only have come
    // from that record.
    ecg.at(2) = 11;
    fRec->SetRecord(0xC1, ecg);
    Connect();
    // The ECG parameters are read last, so they set the filters and the cable.
    EXPECT_EQ(fCom->GetFilters(), FiltersFromCode(0x0043));
    EXPECT_EQ(fCom->GetCableType(), 11);
    // Both parameter records must match the simulator's bytes as decoded with zero fill.
    EXPECT_EQ(fCom->HolterParams(), DecodeRecordZeroFilled<THolterParamsRec>(fRec->Record(0xCA)));
    EXPECT_EQ(fCom->EcgParams(), DecodeRecordZeroFilled<TEcgParamsRec>(fRec->Record(0xC1)));
    EXPECT_EQ(fCom->GetRecorderOperationMode(), 1);
    const TRecPatientInfoRec p = fCom->PatientInfo();
    // The patient name is compared byte for byte as UTF-8.
    EXPECT_EQ(
        p.Name,
        "\xD0\x86\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xB5\xD0\xBD\xD0\xBA\xD0\xBE");
    EXPECT_EQ(p.IdCode, "ID-1");
    EXPECT_EQ(p.Email, "a@b.c");
    EXPECT_TRUE(p.Gender);
    EXPECT_EQ(p.Height, 180);
    // Birthdate is a date value and is compared as a double.
    EXPECT_DOUBLE_EQ(p.Birthdate, EncodeDate(1970, 6, 15));
    EXPECT_TRUE(fCom->SupportHolter());
    EXPECT_TRUE(fCom->SupportSaveParams());
    EXPECT_TRUE(fCom->SupportCompressEcg());
}

// ---- Clock ---------------------------------------------------------------------------

class ClockCheckTest : public ProtocolFixture, public ::testing::WithParamInterface<std::int64_t> {};

// The recorder's clock is written (an A7 entry in the log) only when it is off by more than 3000
// ms; an offset of exactly 3000 in either direction is left alone.
TEST_P(ClockCheckTest, MoreThanThreeSecondsOffIsSet) {
    const std::int64_t offset = GetParam();
    Start({.clockOffsetMs = offset});
    fCom->GetRecInfo();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetRecInfo));
    const bool set = std::abs(offset) > 3000;
    EXPECT_EQ(LogCount("A7"), set ? 1u : 0u);
    // Once the clock is written, the simulator's offset is 0; otherwise it keeps the offset it
    // started with.
    EXPECT_EQ(fRec->ClockOffsetMs(), set ? 0 : offset);
    EXPECT_EQ(fRec->ConfigurationTail(), (Bytes{'E', 'N', 1, 10, 1, 30, 0})); // the other fields as read
    EXPECT_TRUE(fCom->Reports().empty());
}

// 86400000 ms is one day, far past the limit.
INSTANTIATE_TEST_SUITE_P(Offsets, ClockCheckTest, ::testing::Values(0, 3000, -3000, 4000, -4000, 86400000),
                         [](const auto& param) {
                             // Produces names such as minus_3000 and plus_4000, because a test
                             // name may hold only letters, digits and underscores.
                             return (param.param < 0 ? "minus_" : "plus_") +
                                    std::to_string(std::abs(param.param));
                         });

TEST_F(ProtocolFixture, ClockIsWrittenOnlyAfterAWholeConfigurationWasRead) {
    Start({.clockOffsetMs = 60000});
    // A lost configuration reply: nothing is written back.
    ScriptLostReplies({false, true});
    fCom->GetRecInfo();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetRecInfo));
    EXPECT_EQ(LogCount("A7"), 0u);
    // The lost reply ends the sequence with a single ErrorTimeout report.
    EXPECT_EQ(fCom->ReportsOf("ErrorTimeout"), 1u);
    // The aborted sequence still sent its other reads; their replies must all be in
    // before the next sequence drains what is stale.
    ASSERT_TRUE(Until([&] { return fPort->Idle(); }));

    // A short one (10 bytes): nothing either. A whole one with no valid date: set.
    const auto isConfigurationRead = [](ByteSpan request) {
        // Recognises the three-byte configuration read by its first two bytes.
        return request.size() == 3 && request[0] == 0x1A && request[1] == 0x6B;
    };
    // The 10-byte body is too short. The 14-byte body is complete but all zeros. Only the complete
    // one leads to a clock write.
    for (const Bytes& body : {Bytes(10, 0), Bytes(14, 0)}) {
        fRec->ClearLog();
        // Answers configuration reads with the chosen body and passes every other request on to
        // the simulator.
        fPort->SetHandler([&, body](ByteSpan request) {
            if (isConfigurationRead(request)) {
                Bytes payload{0xA7};
                payload.insert(payload.end(), body.begin(), body.end());
                return std::vector<Bytes>{SimBuildFrame(payload)};
            }
            return fRec->Handle(request);
        });
        // done counts the modes finished so far, so the wait below is for this run's end and not
        // for an earlier one.
        const auto done = fCom->ModesDone(TQEBCommunicator::cModeGetRecInfo);
        fCom->GetRecInfo();
        ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetRecInfo, done + 1));
        EXPECT_EQ(LogCount("A7"), body.size() == 14 ? 1u : 0u) << body.size();
    }
    // The single write, from the 14-byte case, left the clock at offset 0.
    EXPECT_EQ(fRec->ClockOffsetMs(), 0);
}

// ---- Battery poll --------------------------------------------------------------------

TEST_F(ProtocolFixture, BatteryIsPolledAfterConnectUntilStopped) {
    Start();
    // A short interval, so three polls arrive quickly.
    fCom->SetBatteryInterval(5);
    Connect();
    ASSERT_TRUE(Until([&] { return LogCount("cmd 6A") >= 3; }));
    fCom->StopRecvBatteryStatus();
    ASSERT_TRUE(Until([&] { return fCom->Mode() == 0; }));
    fDispatcher.Pump();
    const auto polled = LogCount("cmd 6A");
    // The condition never holds, so the dispatcher is pumped for the whole 30 ms, which gives a
    // poll timer still running the chance to fire.
    fDispatcher.PumpUntil([] { return false; }, 30ms);
    EXPECT_LE(LogCount("cmd 6A"), polled + 1); // at most one read already queued
}

// ---- Parameters, patient and commands ------------------------------------------------

TEST_F(ProtocolFixture, ParametersAndPatientAreWrittenAsStored) {
    Start({.model = 41040});
    Connect();
    // Arbitrary but distinct values, so each stored record can be checked against the simulator's
    // copy.
    THolterParamsRec h{500, 5, 0x0101, 3600, 0};
    fCom->StoreHolterParams(h);
    fCom->SetHolterParams();
    TEcgParamsRec e{1000, 3, 0x0800, 30, 1, 1};
    fCom->StoreEcgParams(e);
    fCom->SetEcgParams();
    TRecPatientInfoRec p;
    p.Birthdate = EncodeDate(1985, 12, 1);
    p.Name = "Test";
    p.Weight = 70;
    fCom->StorePatientInfo(p);
    fCom->SetPatientInfo();
    TIdentificationData id;
    id.Model = 41040;
    id.Serial = 99;
    fCom->SetIdentificationData(id);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSetIdentification));
    // Only the four writes are logged, in the order of the calls, each under its record type.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"CA", "C1", "C3", "7A"}));
    EXPECT_EQ(fRec->Record(0xCA), EncodeRecord(h));
    EXPECT_EQ(fRec->Record(0xC1), EncodeRecord(e));
    // The expected bytes are built from the date, the numeric fields and seven text fields, of
    // which only the name is set.
    EXPECT_EQ(fRec->Record(0xC3),
              SimPatientBody(1985, 12, 1, 1, 0, 70, {u"Test", u"", u"", u"", u"", u"", u""}));
    EXPECT_EQ(fRec->Record(0x7A), EncodeRecord(id));
    EXPECT_TRUE(fCom->Reports().empty());

    // Read back.
    fCom->GetHolterParams();
    fCom->GetEcgParams();
    fCom->GetPatientInfo();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetPatientInfo));
    EXPECT_EQ(fCom->HolterParams(), h);
    EXPECT_EQ(fCom->EcgParams(), e);
    // Reading the ECG parameters back also sets the filters from them.
    EXPECT_EQ(fCom->GetFilters(), TFiltersModule{ftFQRS});
    EXPECT_EQ(fCom->PatientInfo().Name, "Test");
}

TEST_F(ProtocolFixture, CapabilityGatedOperationsDoNothingOnOtherModels) {
    // 41050 is the model that the connect cases treat as unknown.
    Start({.model = 41050});
    Connect();
    fCom->GetHolterParams();
    fCom->SetHolterParams();
    fCom->GetEcgParams();
    fCom->SetEcgParams();
    fCom->GetPatientInfo(); // queued, but the mode asks nothing
    // Without stored parameters the write still goes out, with the value last received.
    fCom->SetRecorderOperationMode(5);
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeSetOperationMode));
    // Of all these calls, only the operation-mode write reaches the recorder, and the byte it
    // carries is 0, not the 5 that was passed.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"AF"}));
    EXPECT_EQ(RequestsOfType(0xAF).back(), (Bytes{0xAF, 0x00}));
}

TEST_F(ProtocolFixture, CommandsReachTheRecorder) {
    Start({.model = 41040});
    Connect();
    fCom->SetRecorderOperationMode(5);
    fCom->StartHolterInv();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeStartHolterInv));
    EXPECT_EQ(fRec->OperationMode(), 5);
    // Starting the Holter recording sets byte 11 of the C0 record to 4; stopping it sets the byte
    // back to 0.
    EXPECT_EQ(fRec->Record(0xC0)[11], 4);
    fCom->StopHolterInv();
    fCom->StartBootloader(1);
    fCom->StartBootloader(0);
    fCom->GetConfiguration();
    fCom->SetConfiguration();
    fCom->DeleteAllFiles();
    fCom->PowerOffDevice();
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModePowerOff));
    // StartHolterInv logs two entries, CC then C9. Each of the other calls logs one, in the order
    // the calls were made.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"AF", "CC", "C9", "cmd 5C", "cmd 77", "cmd 76", "cmd 6B",
                                                     "A7", "cmd 5A", "cmd 7B"}));
    EXPECT_EQ(RequestsOfType(0xC9).back(), (Bytes{0xC9, 0x04}));
    EXPECT_EQ(fRec->Record(0xC0)[11], 0);
    EXPECT_TRUE(fRec->PoweredOff());
    // Both bootloader calls must each raise one StartBootloader event.
    ASSERT_TRUE(Until([&] { return Count("StartBootloader") == 2; }));
    EXPECT_TRUE(fCom->Reports().empty());
}

TEST_F(ProtocolFixture, ARefusedWriteIsReported) {
    Start({.model = 41060});
    Connect();
    fCom->StoreHolterParams({});
    fCom->StartHolterInv(); // the recorder has no Holter: both refused, the second sent anyway
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeStartHolterInv));
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"CC", "C9"}));
    // The refusals come out as a single report with this text.
    EXPECT_EQ(fCom->ReportsOf("RecvPacketResCode != cResCodeOk"), 1u);
}

TEST_F(ProtocolFixture, AnExceptionInsideAModeIsReported) {
    Start();
    Connect();
    TRecPatientInfoRec p;
    p.Height = 70000; // does not fit its field
    fCom->StorePatientInfo(p);
    fCom->SetPatientInfo();
    ASSERT_TRUE(Until([&] { return !fCom->Reports().empty(); })); // reported as the mode ends
    // The report carries the unknown-error code, the mode's number and the exception's text.
    EXPECT_EQ(fCom->Reports(),
              (std::vector<TReport>{{qcErrorUnknown, "ErrorException mode 24: Range check error"}}));
    fCom->GetBattery(); // the next mode runs as usual
    ASSERT_TRUE(ModeDone(TQEBCommunicator::cModeGetBattery));
    // The log holds only the battery read.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"cmd 6A"}));
}

TEST_F(ProtocolFixture, ZeroCrcModeTalksToARecorderInThatMode) {
    Start({.zeroCrc = true});
    Connect();
    fCom->StartEcgStream();
    // Waits for three streamed blocks before stopping.
    ASSERT_TRUE(Until([&] { return fBlocks.size() >= 3; }));
    fCom->Stop();
    // Stop must end the stream with exactly one CancelTransfer event.
    ASSERT_TRUE(Until([&] { return Count("CancelTransfer") == 1; }));
    // With both sides in zero-CRC mode, no module CRC counts as bad and no request is rejected.
    EXPECT_EQ(fRec->BadModuleCrcs(), 0u);
    EXPECT_EQ(fPort->RejectedRequests(), 0u);
    EXPECT_TRUE(fCom->Reports().empty());
}

} // namespace
} // namespace kestrova::test
