// The buffered live processor: replies into rings and OnEcgData, layouts and cables, the
// port it needs; and end to end against the simulated recorder: a minute of 12-lead ECG,
// new streams with the counter restarting or kept, holes and jumps, a late reply, cable
// codes and filter words through the recorder's Holter parameters, the parameter and
// patient writes, and the processor as the sender of every event.

#include "link/BufEcgDataProcessor.h"
#include "signal/HrvProcessor.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/LiveReplies.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

namespace kestrova::test {
using namespace kestrova::sim;
namespace {

using namespace std::chrono_literals;

// Tests the buffered ECG data processor in two stages: first alone, fed hand-built replies, then
// end to end over a simulated port to a simulated recorder, with everything pumped on the test's
// thread by a test dispatcher. ProcessorFixture owns the dispatcher and the processor, keeps every
// OnEcgData event (start, length, per-channel data) in fRaised and every log text in fLog, and
// RaisedChannel stitches one channel back together while checking that events are contiguous.
// LiveStream adds the recorder and the owner's port; Start must run before anything else, because
// it wires port, clocks and handlers, opens the port and waits for the connection's reads.
// StartStream and StopStream bracket each stream by waiting on the ring length and on the cancel
// event.
struct TRaised {
    std::int32_t time;
    std::int32_t length;
    std::vector<TIntArray> data;
};

// A processor and what it raised, pumped on the test's thread.
class ProcessorFixture : public ::testing::Test {
protected:
    TTestDispatcher fDispatcher;
    // The processor gets no port here, so the tests in this fixture reach only what works without
    // one; LiveStream hands it a port in Start.
    std::unique_ptr<TBufEcgDataProcessor> fProc = std::make_unique<TBufEcgDataProcessor>(fDispatcher);
    // One entry per OnEcgData event, in the order raised; StartStream clears it so a later stream
    // is checked on its own.
    std::vector<TRaised> fRaised;
    std::vector<std::string> fLog;

    void SetUp() override {
        fProc->SetOnEcgData([this](TDataProcessor& sender, const std::vector<TIntArray>& data,
                                   std::int32_t time, std::int32_t length) {
            // Checks on every event that the sender passed to the handler is this processor, not a
            // copy or another object.
            EXPECT_EQ(&sender, fProc.get());
            fRaised.push_back({time, length, data});
        });
        fProc->SetOnLogEvent([this](TDataProcessor&, const std::string& text) { fLog.push_back(text); });
    }
    std::size_t LogContains(const std::string& text) const {
        // Counts lines containing the text anywhere, so a prefix such as "fStartSample <>
        // fPrevStartSample" also matches lines that carry a gap size after it.
        return static_cast<std::size_t>(std::count_if(fLog.begin(), fLog.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // Lines ending with the text.
    std::size_t LogLines(const std::string& text) const {
        // Matching on the line's end tells "... 1000" apart from "... 10000", which a substring
        // count would not.
        return static_cast<std::size_t>(std::count_if(fLog.begin(), fLog.end(), [&](const std::string& line) {
            return line.size() >= text.size() &&
                   line.compare(line.size() - text.size(), text.size(), text) == 0;
        }));
    }
    // The raised values of one channel, in order; every event starts where the last ended.
    TIntArray RaisedChannel(std::size_t channel) const {
        TIntArray out;
        // The first event's own time is the start, so a stream raised from 100 is accepted. Each
        // later event must begin exactly at the previous time plus length, or an EXPECT fails.
        std::int64_t next = fRaised.empty() ? 0 : fRaised.front().time;
        for (const auto& r : fRaised) {
            EXPECT_EQ(r.time, next);
            // The channel's data must be as long as the event's length, so the stitched result has
            // one value per raised position.
            EXPECT_EQ(r.data.at(channel).size(), static_cast<std::size_t>(r.length));
            out.insert(out.end(), r.data.at(channel).begin(), r.data.at(channel).end());
            next = r.time + r.length;
        }
        return out;
    }
};

using LiveProcessor = ProcessorFixture;

TEST_F(LiveProcessor, RepliesFillTheRingsAndAreRaisedWithTheHolesBeforeThem) {
    // A new processor reports six channels before any layout or cable is set.
    EXPECT_EQ(fProc->GetEcgChannelCount(), 6); // em2Mch until a cable says otherwise
    fProc->SetDataEncodeMode(em1Bch1);
    fProc->SetLogLevel(1);
    // Reply at recorder sample 7000 with 100 frames and a beat at its sample 10. The beat is kept
    // at time 40 (10 × 4 at the default 250 Hz). GetHR follows the reply's heart-rate word.
    fProc->AddSamples(Reply({.start = 7'000, .frames = Frames(100, 1), .beats = {10}, .heartRate = 0x8048}));
    EXPECT_EQ(fProc->GetHR(), 72);
    // The previous reply ended at 7100, so the 50 samples 7100..7149 are a hole. The event raised
    // is time 100, length 150: 50 no-signal values, then the 100 new samples.
    fProc->AddSamples(Reply({.start = 7'150, .frames = Frames(100, 1)})); // 50 missing
    fProc->AddSamples(
        Reply({.start = 7'150, .frames = Frames(100, 1, 0x8100)}));       // the same block again, late
    // 7200..7299 overlaps 7200..7249 already raised. Only 7250..7299 is new, so the event is time
    // 250, length 50, and its first value is the block's frame 50.
    fProc->AddSamples(Reply({.start = 7'200, .frames = Frames(100, 1)})); // half of it had already

    // 60 comes from the replies built without a heart rate, so GetHR reflects the latest reply
    // rather than the first.
    EXPECT_EQ(fProc->GetHR(), 60);
    EXPECT_EQ(fProc->GetLeads(), 0x0ABC);
    EXPECT_EQ(fProc->GetBaseArray()[3], -103);
    EXPECT_EQ(fProc->GetEcgLength(), 300);
    // The hole is logged once; the late block and the overlap log no gap.
    EXPECT_EQ(LogLines("fStartSample <> fPrevStartSample 50"), 1u);
    ASSERT_EQ(fRaised.size(), 3u); // the late block raised nothing
    EXPECT_EQ(fRaised[1].time, 100);
    EXPECT_EQ(fRaised[1].length, 150);
    EXPECT_EQ(fRaised[2].time, 250);
    EXPECT_EQ(fRaised[2].length, 50);
    const TIntArray raised = RaisedChannel(0);
    ASSERT_EQ(raised.size(), 300u);
    // Frames(100, 1) yields frame i as i × 50 once scaled, so position 99 holds 4950 and each
    // block restarts at 0 (position 150).
    EXPECT_EQ(raised[99], 99 * 50);
    EXPECT_EQ(raised[100], NoSignalValue);
    EXPECT_EQ(raised[149], NoSignalValue);
    EXPECT_EQ(raised[150], 0);
    EXPECT_EQ(raised[250], 50 * 50); // the new half of the last block
    // The rings took the late values over the ones they had kept.
    const TIntArray ring = fProc->GetEcgChannelBuf(0, 0, 400);
    ASSERT_EQ(ring.size(), 300u);
    EXPECT_EQ(ring[150], 0x100 * 50);
    // Position 120 lies in the hole, which the late block did not cover, so it stays no-signal.
    EXPECT_EQ(ring[120], NoSignalValue);
    EXPECT_EQ(ring[299], 99 * 50);
    // The end 10'000 is in beat time units and covers the whole stream. Only the first reply
    // carried a beat, and it keeps its raw heart-rate word.
    EXPECT_EQ(fProc->GetBeatChannelBuf(0, 10'000), (TBeatArray{{40, 0x8048}}));
}

TEST_F(LiveProcessor, AtMost101BeatsOfAReplyReachTheBeatList) {
    fProc->SetDataEncodeMode(em1Bch1);
    // At 1000 Hz a beat's time equals its sample, so the last kept beat at sample 200 reads as
    // 200.
    fProc->SetMeasFreq(1'000);
    std::vector<std::int16_t> beats(cReplyMaxBeats);
    // Beat i lies at sample 2i, so the 101st (index 100) is at sample 200.
    for (std::size_t i = 0; i < beats.size(); ++i)
        beats[i] = static_cast<std::int16_t>(2 * i);
    fProc->AddSamples(Reply({.frames = Frames(300, 1), .beats = beats}));
    const TBeatArray got = fProc->GetBeatChannelBuf(0, 1'000);
    // Only the first 101 of cReplyMaxBeats beats are kept.
    ASSERT_EQ(got.size(), 101u);
    EXPECT_EQ(got.back().Time, 200);
}

TEST_F(LiveProcessor, LayoutsSetTheSignalAndTheSamplingByte) {
    struct TCase {
        TDataEncodeMode mode;
        std::int32_t channels;
        TEcgLeadSystem leads;
        bool resp;
        std::int32_t samplingByte;
    };
    // Rows run in order on one processor. The last row must follow em3Bch5: it expects that row's
    // 3 bipolar channels to remain, while the sampling mode reads 0.
    const TCase cases[] = {
        {em8Mch, 12, esMonopolar, false, 0},
        {em8MchResp, 12, esMonopolar, true, 1},
        {em3Bch, 3, esBipolar, false, 2},
        {em3BchResp, 3, esBipolar, true, 3},
        {em1Bch1, 1, esBipolar, false, 4},
        {em2Mch, 6, esMonopolar, false, 7},
        {em3Mch, 7, esMonopolar, false, 11},
        {em2Bch, 2, esBipolar, false, 9},
        {em5Mch, 9, esMonopolar, false, 13},
        {em1Bch1Finger, 1, esBipolar, false, 15},
        {em3Bch5, 3, esBipolar, false, 16},
        {em2MchResp, 3, esBipolar, false, 0}, // no layout of its own: the one in use stays
    };
    for (const auto& c : cases) {
        fProc->SetDataEncodeMode(c.mode);
        EXPECT_EQ(fProc->GetEcgChannelCount(), c.channels) << c.mode;
        EXPECT_EQ(fProc->GetEcgLeadSystem(), c.leads) << c.mode;
        EXPECT_EQ(fProc->GetRespEnable(), c.resp) << c.mode;
        EXPECT_EQ(fProc->RecCom().GetSamplingMode(), c.samplingByte) << c.mode;
    }
    // None of these change with the layout; they are still the defaults after every mode above.
    EXPECT_EQ(fProc->GetOneMillivoltValue(), 204'800.0F);
    EXPECT_EQ(fProc->GetEcgMeasFreq(), 250);
    EXPECT_EQ(fProc->GetEcgStartTime(), 0);
    EXPECT_FALSE(fProc->GetFlip());
    EXPECT_EQ(fProc->GetCableCode(), 0);
}

TEST(CableTable, CodesRoundTripAndOtherCodesAreNoCable) {
    // Codes 1 through 23 each name a cable, and each cable gives back the same code.
    for (std::int32_t code = 1; code <= 23; ++code) {
        const TCableID cable = CodeToCable(code);
        EXPECT_NE(cable, ccNone) << code;
        EXPECT_EQ(CableToCode(cable), code) << code;
    }
    // Zero, codes past 23 and negatives all map to ccNone.
    for (std::int32_t code : {0, 24, 255, -1})
        EXPECT_EQ(CodeToCable(code), ccNone) << code;
    // These cables send code 0, as ccNone does.
    for (TCableID cable : {ccNone, cc7ABipolar, cc7IBipolar})
        EXPECT_EQ(CableToCode(cable), 0) << cable;
    // These cables leave the layout unchanged; two others name a layout of their own.
    for (TCableID cable : {ccNone, cc5CBipolar, cc7ABipolar, cc7CBipolar, cc7IBipolar})
        EXPECT_FALSE(LayoutOfCable(cable));
    EXPECT_EQ(LayoutOfCable(cc10IMonopolar), em8Mch);
    EXPECT_EQ(LayoutOfCable(cc2V), em1Bch1Finger);
}

TEST_F(LiveProcessor, WithoutAPortThePortOperationsRaiseAClearError) {
    // Every operation needing the port throws EKestrovaError while none is set.
    EXPECT_THROW(fProc->OpenPort(), EKestrovaError);
    EXPECT_THROW(fProc->ClosePort(), EKestrovaError);
    EXPECT_THROW(fProc->PortActive(), EKestrovaError);
    EXPECT_THROW(fProc->Abort(), EKestrovaError);
    EXPECT_THROW(fProc->SetOnConnect([](TDataProcessor&) {}), EKestrovaError);
    EXPECT_THROW(fProc->GetOnConnect(), EKestrovaError);
    // PortAddress does not throw; it gives an empty string.
    EXPECT_EQ(fProc->PortAddress(), "");
}

// ---- Against the simulated recorder --------------------------------------------------

class LiveStream : public ProcessorFixture {
protected:
    // Samples per second, used to size a minute of data as 60 × 250 = 15000 samples.
    static constexpr std::int32_t cRate = 250;
    std::unique_ptr<TSimRecorder> fRec;
    std::unique_ptr<TSimPort> fPort; // the owner's port; the processor works on a clone
    // Event counters that Start's handlers bump; tests wait on them with Until.
    std::size_t fConnects = 0, fInfos = 0, fHolter = 0, fCancels = 0;
    // Senders of OnDisconnect, so a test can check both the count and who raised it.
    std::vector<TDataProcessor*> fDisconnects;

    void Start(TSimRecorderOptions options = {}) {
        // Recorder and communicator share this fixed clock, so time-stamped records are the same
        // on every run.
        const TDateTime now = EncodeDateTime({2024, 5, 17, 10, 20, 30, 0});
        options.now = [now] { return now; };
        options.model = 41040; // a Holter recorder: its parameters are read on connection
        fRec = std::make_unique<TSimRecorder>(options);
        fPort = std::make_unique<TSimPort>(fDispatcher);
        fRec->Attach(*fPort);
        TQEBCommunicator& com = fProc->RecCom();
        // A generous time-out for the connection; single tests lower it on the communicator later.
        com.SetReplyTimeOut(cSafeReplyTimeOut);
        com.SetNow([now] { return now; });
        // A long battery interval keeps further battery reads out of the streams.
        com.SetBatteryInterval(3'600'000);
        fProc->SetPort(fPort.get());
        // Reading the recorder info on connection is what makes fInfos reach 1 in Start; a test
        // that replaces this handler must request the info itself.
        fProc->SetOnConnect([this](TDataProcessor&) {
            ++fConnects;
            fProc->GetRecorderInfo();
        });
        fProc->SetOnDisconnect([this](TDataProcessor& sender) { fDisconnects.push_back(&sender); });
        fProc->SetOnCancelTransfer([this](TDataProcessor&) { ++fCancels; });
        fProc->SetOnUpdateRecorderInfo([this](TDataProcessor& sender) {
            EXPECT_EQ(&sender, fProc.get());
            ++fInfos;
        });
        fProc->SetOnHolterParams([this](TDataProcessor&) { ++fHolter; });
        // The ASSERT below returns only from Start, not from the calling test, if the connection's
        // reads never finish.
        fProc->OpenPort();
        ASSERT_TRUE(Until([&] { return fInfos == 1 && fHolter == 1; }));
    }
    void TearDown() override {
        // The processor is released before the port that was handed to it.
        fProc.reset();
        fPort.reset();
    }
    // Runs the dispatcher on this thread until done holds; its result is asserted, so a stalled
    // link fails the test instead of hanging it.
    bool Until(const std::function<bool()>& done) { return fDispatcher.PumpUntil(done); }
    void StartStream(std::int64_t samples) {
        // Clearing first lets RaisedChannel start from this stream's first event.
        fRaised.clear();
        fProc->StartEcgStream();
        // Waits on the ring length, which can end past samples, since replies arrive whole.
        ASSERT_TRUE(Until([&] { return fProc->GetEcgLength() >= samples; }));
    }
    void StopStream() {
        // Waits for one more cancel event than before, so an earlier cancel cannot satisfy the
        // wait.
        const std::size_t cancels = fCancels;
        fProc->Stop();
        ASSERT_TRUE(Until([&] { return fCancels > cancels; }));
    }
    // The recorder's column scaled at gain 2 (scale 50).
    std::int32_t Scaled(std::size_t column, std::uint32_t sample) const {
        // Removes the 0x8000 offset and scales by 50; a recorder value of 0x8010 becomes 16 × 50 =
        // 800.
        return (static_cast<std::int32_t>(fRec->SampleValue(column, sample)) - 0x8000) * 50;
    }
    // Record 0xCA holds the recorder's Holter parameters: byte 2 is the cable code, bytes 3 to 6
    // the filter word, little-endian.
    Bytes HolterBody() const { return fRec->Record(0xCA); }
    // The clone the processor talks through.
    TSimPort& LinkPort() { return dynamic_cast<TSimPort&>(*fProc->Port()); }
};

TEST_F(LiveStream, AMinuteOfTwelveLeadsIsTheRecordersWaveform) {
    // 145 samples per block does not divide 15000, so the last reply runs past the minute; hence
    // the resize below.
    Start({.samplesPerBlock = 145});
    EXPECT_EQ(fConnects, 1u);
    EXPECT_EQ(fProc->GetRecorderModel(), "Kestrel 60");
    EXPECT_EQ(fProc->GetModel(), 41040);
    EXPECT_TRUE(fProc->SupportHolter());
    EXPECT_EQ(fProc->GetRecorderSerialNo(), "600123");
    EXPECT_EQ(fProc->GetFWVersion(), 0x0205);
    EXPECT_EQ(fProc->GetRecorderFwVersionCode(), 0x0002'0005'0000'0000LL);
    EXPECT_EQ(fProc->PortAddress(), "(00:11:22:33:44:55)");
    EXPECT_TRUE(fProc->PortActive());
    // The processor opened a clone, so the port given to it is still closed.
    EXPECT_FALSE(fPort->GetActive()); // the owner's port stays closed
    // The layout follows the cable of the recorder's Holter parameters (code 9).
    EXPECT_EQ(fProc->HolterParamsRec().rCableType, 9);
    EXPECT_EQ(fProc->DataEncodeMode(), em2Mch);

    // Setting a 12-lead cable switches the layout at once, and the cable goes to the recorder with
    // the next write.
    fProc->SetCableCode(cc10AMonopolar);
    EXPECT_EQ(fProc->GetEcgChannelCount(), 12);
    const std::int32_t n = 60 * cRate;
    StartStream(n);
    StopStream();
    // The recorder's record now holds code 5, the code of cc10AMonopolar.
    EXPECT_EQ(HolterBody().at(2), 5); // the cable went to the recorder

    std::vector<TIntArray> ch(12);
    for (std::int32_t k = 0; k < 12; ++k) {
        ch[static_cast<std::size_t>(k)] = fProc->GetEcgChannelBuf(k, 0, n);
        ASSERT_EQ(ch[static_cast<std::size_t>(k)].size(), static_cast<std::size_t>(n)) << k;
    }
    for (std::int32_t p = 0; p < n; ++p) {
        const auto s = static_cast<std::uint32_t>(p);
        const auto i = static_cast<std::size_t>(p);
        const std::int32_t lI = ch[0][i], lII = ch[1][i];
        ASSERT_EQ(lI, Scaled(0, s)) << p;
        ASSERT_EQ(lII, Scaled(1, s)) << p;
        for (std::size_t v = 0; v < 6; ++v)
            ASSERT_EQ(ch[6 + v][i], Scaled(2 + v, s)) << p << " V" << v + 1;
        // Einthoven and Goldberger, each lead rounded on its own.
        ASSERT_LE(std::abs(ch[2][i] - (lII - lI)), 1) << p;
        // aVR should be −(I + II) / 2; comparing twice the lead allows a rounding of one per lead,
        // e.g. I = 3, II = 4 gives aVR −3 or −4, and 2 × −4 + 7 = −1.
        ASSERT_LE(std::abs(2 * ch[3][i] + (lI + lII)), 2) << p;
        // aVL = I − II / 2 and aVF = II − I / 2 (below), checked the same way.
        ASSERT_LE(std::abs(2 * ch[4][i] - (2 * lI - lII)), 2) << p;
        ASSERT_LE(std::abs(2 * ch[5][i] - (2 * lII - lI)), 2) << p;
    }
    // What was raised is what the rings hold, back to back from position 0.
    ASSERT_FALSE(fRaised.empty());
    EXPECT_EQ(fRaised.front().time, 0);
    TIntArray raised = RaisedChannel(3);
    // The last event can run past n, so it is trimmed before comparing with the ring read.
    raised.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(raised, ch[3]);
    // A beat at every R peak, each with the heart rate of its reply, and intervals that vary
    // enough for the heart-rate variability figures.
    const TBeatArray beats = fProc->GetBeatChannelBuf(0, n * 4 - 1);
    std::size_t peaks = 0;
    for (std::uint32_t p = 0; p < static_cast<std::uint32_t>(n); ++p)
        peaks += fRec->IsBeat(p) ? 1u : 0u;
    EXPECT_EQ(beats.size(), peaks);
    EXPECT_GE(beats.size(), 60u);
    std::vector<std::int32_t> rr;
    for (const TBeat& b : beats) {
        // b.Time / 4 turns a beat time back into a recorder sample.
        EXPECT_TRUE(fRec->IsBeat(static_cast<std::uint32_t>(b.Time / 4))) << b.Time;
        EXPECT_GE(b.Hr, 60) << b.Time;
        EXPECT_LE(b.Hr, 80) << b.Time;
        // (&b)[-1] is the previous beat; the vector is contiguous and the first beat is skipped,
        // so the index stays in range.
        if (&b != &beats.front()) rr.push_back(static_cast<std::int32_t>(b.Time - (&b)[-1].Time));
    }
    // The last reply's heart rate is the recorder's rate at the stream's last sample.
    EXPECT_EQ(fProc->GetHR(), fRec->HeartRate(static_cast<std::uint32_t>(fProc->GetEcgLength() - 1)));
    THrvProcessor hrv;
    hrv.SetRrList(rr);
    hrv.Correction();
    EXPECT_NO_THROW(hrv.Process());
    // An SDNN above 10 shows the RR intervals vary rather than repeat one value.
    EXPECT_GT(hrv.Res().SDNN, 10);
    EXPECT_EQ(fProc->GetBaseArray()[0], 100);
    // No gap was logged, so the minute arrived without holes.
    EXPECT_EQ(LogContains("fStartSample <> fPrevStartSample"), 0u);
}

class NewStream : public LiveStream, public ::testing::WithParamInterface<bool> {};

TEST_P(NewStream, StartsAtZeroWhetherTheRecordersCounterRestartsOrGoesOn) {
    const bool restart = GetParam();
    Start({.samplesPerBlock = 200});
    fProc->SetLogLevel(1);
    // After 10500 samples the recorder's counter is past the 10000 a jump may span, so a second
    // stream continuing the count would look like a jump if not treated as new.
    StartStream(10'500); // the counter is beyond a jump's reach now
    StopStream();
    fRec->RestartCounterOnStart(restart);
    // When the counter goes on, the second stream's first sample is wherever the communicator's
    // count stood after the stop.
    const std::uint32_t first = restart ? 0 : fProc->RecCom().CurrentSample();
    StartStream(2'000);
    StopStream();
    // The new stream's first reply is not taken for a jump and dropped.
    EXPECT_EQ(LogLines("lEcgData.StartSample - fPrevStartSample > 10000"), 0u);
    // Whatever the recorder's counter says, the new stream is raised from position 0.
    EXPECT_EQ(fRaised.front().time, 0);
    const TIntArray got = fProc->GetEcgChannelBuf(1, 0, 2'000);
    ASSERT_EQ(got.size(), 2'000u);
    for (std::uint32_t p = 0; p < 2'000; ++p)
        ASSERT_EQ(got[p], Scaled(1, first + p)) << p;
    // The new stream's beats are where its R peaks are, and only they are there.
    const TBeatArray beats = fProc->GetBeatChannelBuf(0, 2'000 * 4 - 1);
    std::size_t peaks = 0;
    for (std::uint32_t p = 0; p < 2'000; ++p)
        peaks += fRec->IsBeat(first + p) ? 1u : 0u;
    EXPECT_EQ(beats.size(), peaks);
    for (const TBeat& b : beats)
        EXPECT_TRUE(fRec->IsBeat(first + static_cast<std::uint32_t>(b.Time / 4)));
}

INSTANTIATE_TEST_SUITE_P(Counter, NewStream, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             // These become the names of the two instantiated tests.
                             return p.param ? "restarting" : "going_on";
                         });

TEST_F(LiveStream, HolesAreFilledAndAJumpBeyondReachIsDroppedOnce) {
    Start();
    fProc->SetLogLevel(1);
    StartStream(500);
    // Three jumps past the next expected sample: 1000 and 10000 become holes of no-signal values,
    // while 10001 is beyond reach and dropped.
    fRec->JumpCounter(1'000);
    fRec->JumpCounter(10'000);
    fRec->JumpCounter(10'001);
    const std::int64_t before = fProc->GetEcgLength();
    // Waits for both holes (11000 positions) and 500 further samples after the last jump.
    ASSERT_TRUE(Until([&] { return fProc->GetEcgLength() >= before + 11'000 + 25 * 20; }));
    StopStream();
    EXPECT_EQ(LogLines("fStartSample <> fPrevStartSample 1000"), 1u);
    EXPECT_EQ(LogLines("fStartSample <> fPrevStartSample 10000"), 1u);
    EXPECT_EQ(LogLines("lEcgData.StartSample - fPrevStartSample > 10000"), 1u);
    // The drop logs its own line and no gap, and data kept flowing after it.
    EXPECT_EQ(LogContains("fStartSample <> fPrevStartSample"), 2u); // the stream went on after the drop
    // Back to back, with exactly the holes as no-signal values.
    const TIntArray raised = RaisedChannel(0);
    EXPECT_EQ(static_cast<std::int64_t>(raised.size()), fProc->GetEcgLength());
    // Exactly the 1000 + 10000 hole positions are no-signal; the dropped jump added none.
    EXPECT_EQ(std::count(raised.begin(), raised.end(), NoSignalValue), 11'000);
    // The rings hold the same values, holes included, as the events raised.
    EXPECT_EQ(fProc->GetEcgChannelBuf(0, 0, fProc->GetEcgLength()), raised);
}

TEST_F(LiveStream, ALateReplyNeitherMakesAHoleNorComesTwice) {
    Start();
    fProc->SetLogLevel(1);
    StartStream(100);
    // Shortens the reply time-out so a held reply times out quickly.
    fProc->RecCom().SetReplyTimeOut(100);
    // The first request the recorder gets from now on may have gone out before; the
    // second went out after its reply, so it and every later one carry the new time-out.
    const std::size_t asked = LinkPort().Requests().size();
    ASSERT_TRUE(Until([&] { return LinkPort().Requests().size() >= asked + 2; }));
    std::size_t timeOuts = 0;
    fProc->RecCom().SetOnError([&](TBaseCommunicator&, TQebComError error, const std::string&) {
        if (error == qcErrorTimeout) ++timeOuts;
    });
    // Holds the next reply until released, so the request times out while its reply is still
    // coming.
    LinkPort().ScriptFault({.kind = TSimFaultKind::sfDelay, .untilReleased = true});
    ASSERT_TRUE(Until([&] { return timeOuts == 1; }));
    // The released reply now arrives after its time-out; the rings must neither leave a hole for
    // it nor take its samples twice.
    LinkPort().ReleaseHeld();
    const std::int64_t seen = fProc->GetEcgLength();
    ASSERT_TRUE(Until([&] { return fProc->GetEcgLength() >= seen + 25 * 10; }));
    StopStream();
    // No gap was logged for the late reply.
    EXPECT_EQ(LogContains("fStartSample <> fPrevStartSample"), 0u);
    const TIntArray raised = RaisedChannel(0);
    ASSERT_EQ(static_cast<std::int64_t>(raised.size()), fProc->GetEcgLength());
    for (std::uint32_t p = 0; p < raised.size(); ++p)
        ASSERT_EQ(raised[p], Scaled(0, p)) << p;
}

TEST_F(LiveStream, CableCodesGoFromTheRecorderToACableAndBack) {
    Start();
    for (std::uint8_t code = 1; code <= 23; ++code) {
        Bytes body = HolterBody();
        // Byte 2 of the Holter record is the cable code the recorder reports.
        body[2] = code;
        fRec->SetRecord(0xCA, body);
        const std::size_t seen = fHolter;
        fProc->GetHolterParams();
        ASSERT_TRUE(Until([&] { return fHolter > seen; })) << int{code};
        EXPECT_EQ(fProc->HolterParamsRec().rCableType, code);
        const TCableID cable = fProc->GetCableID();
        EXPECT_EQ(cable, CodeToCable(code));
        EXPECT_EQ(fProc->RecCom().GetCableType(), code);
        // Cables with no layout of their own leave the layout as it was, so only the others are
        // checked.
        if (const auto layout = LayoutOfCable(cable)) {
            EXPECT_EQ(fProc->DataEncodeMode(), *layout) << int{code};
        }

        // Zeroing the recorder's byte first means the wait below passes only once SetCableCode
        // wrote the code back.
        body[2] = 0;
        fRec->SetRecord(0xCA, body);
        fProc->SetCableCode(cable);
        ASSERT_TRUE(Until([&] { return HolterBody().at(2) == code; })) << int{code};
    }
    // A cable with no code of its own keeps the layout and sends 0.
    fProc->SetCableCode(cc10IMonopolar);
    fProc->SetCableCode(cc7ABipolar);
    EXPECT_EQ(fProc->GetEcgChannelCount(), 12);
    EXPECT_EQ(fProc->RecCom().GetCableType(), 0);
    ASSERT_TRUE(Until([&] { return HolterBody().at(2) == 0; }));
}

TEST_F(LiveStream, FilterWordsGoToTheRecorderAsItsFilterCodeAndBack) {
    Start();
    struct TCase {
        TFiltersModule filters;
        std::uint32_t code;
    };
    const TCase cases[] = {
        {{ftLF}, 1u << 0},
        {{ftAC50}, 1u << 1},
        {{ftAC60}, 1u << 2},
        {{ftADS}, 1u << 3},
        {{ftF25}, 1u << 4},
        {{ftF35}, 1u << 5},
        {{ftHF005}, 1u << 6},
        {{ftHF001}, 1u << 7},
        {{ftHF0005}, 1u << 8},
        {{ftHF01}, 1u << 9},
        {{ftFinger}, 1u << 10},
        {{ftFQRS}, 1u << 11},
        {{ftADS, ftHF01, ftFQRS, ftAC50}, 0x0A0A},
    };
    for (const auto& c : cases) {
        fProc->SetFilters(c.filters);
        EXPECT_EQ(fProc->GetFilters(), c.filters);
        // The filter word arrives in the recorder's Holter record as a little-endian 32-bit value
        // at byte 3.
        ASSERT_TRUE(Until([&] { return get_u32le(HolterBody(), 3) == c.code; })) << c.code;
        const std::size_t seen = fHolter;
        // Reads the record back so FiltersFromCode is checked against what the recorder holds.
        fProc->GetHolterParams();
        ASSERT_TRUE(Until([&] { return fHolter > seen; }));
        EXPECT_EQ(FiltersFromCode(fProc->HolterParamsRec().rFilterCode), c.filters) << c.code;
    }
}

TEST_F(LiveStream, ClosingThePortRaisesOnDisconnectWithTheProcessor) {
    Start();
    TBasePort* port = fProc->Port();
    // The close runs on another thread and is joined, so the disconnect event is raised by then.
    std::thread([&] { fProc->ClosePort(); }).join(); // as a port's own thread sees the loss
    EXPECT_FALSE(fProc->PortActive());
    ASSERT_EQ(fDisconnects.size(), 1u);
    EXPECT_EQ(fDisconnects[0], fProc.get());
    // Another port replaces it; the one given is closed first when open.
    fPort->Open();
    fProc->SetPort(fPort.get());
    EXPECT_FALSE(fPort->GetActive());
    // The processor now works on a new clone, not the one it had.
    EXPECT_NE(fProc->Port(), port);
    // With no port the address reads empty again.
    fProc->SetPort(nullptr);
    EXPECT_EQ(fProc->PortAddress(), "");
}

TEST_F(LiveStream, WritesSendTheRecordGivenAndReadsRefillTheCopiesBeforeTheirEvents) {
    // Waiting for the battery event keeps the connection's own traffic out of the recorder's log
    // below.
    bool connected = false; // the battery reading ends the connect sequence
    fProc->SetOnBatteryEvent([&](TDataProcessor&) { connected = true; });
    Start();
    ASSERT_TRUE(Until([&] { return connected; }));
    const THolterParamsRec holter{500, 5, 0x0101, 3600, 0};
    const TEcgParamsRec ecg{1000, 3, 0x0800, 30, 1, 1};
    TDataProcessor::TPatientInfoRec patient;
    patient.Birthdate = EncodeDate(1985, 12, 1);
    patient.Name = "Test";
    patient.Weight = 70;
    TIdentificationData id;
    id.Model = 41040;
    id.Serial = 99;
    fRec->ClearLog();
    fProc->SetHolterParams(holter);
    fProc->SetEcgParams(ecg);
    fProc->SetPatientInfo(patient);
    fProc->SetIdentificationData(id);
    // The processor's copies take the new values at once, before the recorder has them.
    EXPECT_EQ(fProc->HolterParamsRec(), holter);
    EXPECT_EQ(fProc->EcgParamsRec(), ecg);
    EXPECT_EQ(fProc->PatientInfoRec(), patient);
    ASSERT_TRUE(Until([&] { return fRec->Log().size() >= 4; }));
    // The recorder gets the four writes in the order they were made.
    EXPECT_EQ(fRec->Log(), (std::vector<std::string>{"CA", "C1", "C3", "7A"}));
    // Fields go out little-endian: 500 as F4 01, cable 5, filter word 0x0101 in four bytes, 3600
    // as 10 0E, the last field in the final byte.
    EXPECT_EQ(fRec->Record(0xCA),
              (Bytes{0xF4, 0x01, 0x05, 0x01, 0x01, 0x00, 0x00, 0x10, 0x0E, 0x00, 0x00, 0x00}));
    // 1000 as E8 03, 3 in one byte, 0x0800 and 30 in four bytes each, then the last two fields one
    // byte each.
    EXPECT_EQ(fRec->Record(0xC1),
              (Bytes{0xE8, 0x03, 0x03, 0x00, 0x08, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x01, 0x01}));
    EXPECT_EQ(fRec->Record(0xC3),
              SimPatientBody(1985, 12, 1, 1, 0, 70, {u"Test", u"", u"", u"", u"", u"", u""}));
    EXPECT_EQ(fRec->Record(0x7A), EncodeRecord(id));

    // What the recorder says replaces the copies before the handlers run.
    fRec->SetRecord(0xCA, Bytes{0xFA, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x01});
    fRec->SetRecord(0xC3, SimPatientBody(1990, 1, 2, 1, 170, 60, {u"Other", u"", u"", u"", u"", u"", u""}));
    std::optional<THolterParamsRec> holterSeen;
    std::optional<std::string> nameSeen;
    // Handlers read the processor's copies, which shows the copies are refilled before the event.
    fProc->SetOnHolterParams([&](TDataProcessor& sender) { holterSeen = sender.HolterParamsRec(); });
    fProc->SetOnPatientInfo([&](TDataProcessor& sender) { nameSeen = sender.PatientInfoRec().Name; });
    fProc->GetHolterParams();
    fProc->GetPatientInfo();
    ASSERT_TRUE(Until([&] { return holterSeen && nameSeen; }));
    EXPECT_EQ(*holterSeen, (THolterParamsRec{250, 9, 0, 60, 1}));
    EXPECT_EQ(*nameSeen, "Other");
}

// The reply to the start's set-up is lost: the set-up is sent again and data flows. When
// every try is lost, the stream is reported ended, so the window stops waiting for data.
TEST_F(LiveStream, ALostSetUpReplyIsRetriedAndAStartLostForGoodIsReportedEnded) {
    Start();
    fProc->SetLogLevel(1);
    TQEBCommunicator& com = fProc->RecCom();
    com.SetReplyTimeOut(200);
    ASSERT_TRUE(
        Until([&] { return com.Mode() == 0 && LinkPort().Idle(); })); // the connection's reads are done
    const auto setUps = [&] {
        const auto log = fRec->Log();
        // Each "ecg 01" in the recorder's log is one set-up request received.
        return std::count(log.begin(), log.end(), "ecg 01");
    };
    const auto before = setUps();
    LinkPort().ScriptFault({.kind = TSimFaultKind::sfDrop}); // the next reply: the set-up's
    StartStream(500);
    // One lost reply costs one extra set-up; the stream then starts without a cancel.
    EXPECT_EQ(setUps(), before + 2);
    EXPECT_EQ(fCancels, 0u);
    StopStream();

    ASSERT_TRUE(Until([&] { return com.Mode() == 0 && LinkPort().Idle(); }));
    const std::size_t cancels = fCancels;
    // Every allowed attempt loses its reply.
    for (std::int32_t i = 0; i < TQEBCommunicator::cStartEcgAttempts; ++i)
        LinkPort().ScriptFault({.kind = TSimFaultKind::sfDrop});
    fProc->StartEcgStream();
    // The failed start is reported by exactly one cancel, so a waiting caller stops waiting.
    ASSERT_TRUE(Until([&] { return fCancels == cancels + 1; }));
    EXPECT_EQ(setUps(), before + 2 + TQEBCommunicator::cStartEcgAttempts);
    EXPECT_EQ(LogContains("StartEcg failed"), 1u);
    // Nothing runs on; the next start streams again.
    ASSERT_TRUE(Until([&] { return com.Mode() == 0; }));
    StartStream(500);
    StopStream();
}

TEST_F(LiveStream, EveryEventNamesTheProcessorAsItsSender) {
    Start();
    std::map<std::string, std::vector<const TDataProcessor*>> senders;
    const auto note = [&senders](const char* name) {
        // The returned handler appends its sender under the given name; each event gets its own
        // list.
        return [&senders, name](TDataProcessor& sender) { senders[name].push_back(&sender); };
    };
    const auto seen = [&senders](const char* name) {
        // count is checked first, so asking for an event never raised does not create its key.
        return senders.count(name) ? senders.at(name).size() : 0u;
    };
    // This replaces Start's OnConnect, so the reconnect below no longer reads the recorder info by
    // itself.
    fProc->SetOnConnect(note("Connect"));
    fProc->SetOnDisconnect(note("Disconnect"));
    fProc->SetOnUpdateRecorderInfo(note("UpdateRecorderInfo"));
    fProc->SetOnBatteryEvent(note("BatteryEvent"));
    fProc->SetOnHolterParams(note("HolterParams"));
    fProc->SetOnPatientInfo(note("PatientInfo"));
    fProc->SetOnRecordingState(note("RecordingState"));
    fProc->SetOnCableNotConnected(note("CableNotConnected"));
    fProc->SetOnStartTransfer(note("StartTransfer"));
    fProc->SetOnCancelTransfer(note("CancelTransfer"));
    fProc->SetStartBootloader(note("StartBootloader"));
    fProc->SetOnLogEvent(
        [&senders](TDataProcessor& sender, const std::string&) { senders["LogEvent"].push_back(&sender); });
    fProc->SetOnEcgData([&senders](TDataProcessor& sender, const std::vector<TIntArray>&, std::int32_t,
                                   std::int32_t) { senders["EcgData"].push_back(&sender); });

    // Close and reopen raise Disconnect and Connect to the new handlers.
    fProc->ClosePort();
    fProc->OpenPort();
    // Requested by hand, since the Connect handler no longer does it.
    fProc->GetRecorderInfo();
    ASSERT_TRUE(Until([&] { return seen("BatteryEvent") > 0 && seen("PatientInfo") > 0; }));
    fProc->StartEcgStream();
    ASSERT_TRUE(Until([&] { return seen("EcgData") >= 2; }));
    fProc->Stop();
    ASSERT_TRUE(Until([&] { return seen("CancelTransfer") == 1; }));
    // With the cable off, a stream start raises CableNotConnected; the Stop after it gives the
    // second cancel.
    fRec->SetCableConnected(false);
    fProc->StartEcgStream();
    ASSERT_TRUE(Until([&] { return seen("CableNotConnected") > 0; }));
    fProc->Stop();
    ASSERT_TRUE(Until([&] { return seen("CancelTransfer") == 2; }));
    fProc->StartBootloader(0);
    ASSERT_TRUE(Until([&] { return seen("StartBootloader") > 0; }));

    const char* const events[] = {"Connect",        "Disconnect",        "UpdateRecorderInfo",
                                  "BatteryEvent",   "HolterParams",      "PatientInfo",
                                  "RecordingState", "CableNotConnected", "StartTransfer",
                                  "CancelTransfer", "StartBootloader",   "LogEvent",
                                  "EcgData"};
    // The map holds exactly these 13 names, so no other name was ever noted.
    EXPECT_EQ(senders.size(), std::size(events));
    for (const char* event : events) {
        ASSERT_GT(seen(event), 0u) << event;
        for (const TDataProcessor* sender : senders.at(event))
            EXPECT_EQ(sender, fProc.get()) << event;
    }
}

} // namespace
} // namespace kestrova::test
