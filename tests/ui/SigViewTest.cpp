/*
 * Tests the strip editor TkvSignalEditor and the free helpers it draws with, using TFakeEcgSignal
 * sources whose Requests log shows what the editor read. The helper tests call the pure
 * conversions and layouts directly with worked numbers. The SigView fixture builds one visible
 * 1000×900 editor per test, and Rebuild recomputes the view and then builds the screen picture, as
 * a paint would. Each editor test sets a source, moves the marker or sends Qt events to the graph,
 * time bar or button bar, then checks Drawn(), the request log, positions or pixels.
 */
#include "ui/KV2SigView.h"

#include "base/Errors.h"
#include "link/BufEcgDataProcessor.h"
#include "signal/BsecRecordFile.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"
#include "support/FakeEcgSignal.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "support/TestDispatcher.h"
#include "support/TestRecording.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kestrova;
using test::TFakeEcgSignal;

namespace {

// Sets bit o for each ordinal given; a repeated ordinal changes nothing. For example, {6, 7, 8}
// gives 0x1C0.
Tzu12Channels Bits(std::initializer_list<int> aOrdinals) {
    Tzu12Channels m = 0;
    for (int o : aOrdinals)
        m |= Tzu12Channels{1} << o;
    return m;
}

// A ramp source: channel c at sample t reads (t % 200) - 100 + c.
void Ramp(TFakeEcgSignal& s, std::int32_t aChannels, std::int32_t aRate, std::int32_t aLength) {
    s.ChannelCount = aChannels;
    s.MeasFreq = aRate;
    s.Length = aLength;
    // Channel 2 at sample 250 reads 250 % 200 - 100 + 2 = -48, so channel c always stays within
    // -100 + c to 99 + c.
    s.EcgAt = [](std::int32_t c, std::int32_t t) { return t % 200 - 100 + c; };
}

// An editor 1,000 pixels wide with a trace area 1,000 by 600.
class SigView : public ::testing::Test {
protected:
    // processEvents lets the child widgets take their final sizes before a test reads widths or
    // sample spans.
    void SetUp() override {
        test::EnsureQApplication();
        fEditor = std::make_unique<TkvSignalEditor>();
        fEditor->resize(1000, 900);
        fEditor->show();
        QApplication::processEvents();
    }
    TkvSignalGraphPanel& Graph() { return *fEditor->GraphPanel(); }
    // Rebuilds as the next paint would.
    void Rebuild() {
        Graph().UpdateView();
        Graph().ScreenBitmap();
    }
    // Counts the fake source's logged reads of one kind, such as "ecg" or "beat".
    std::size_t CountRequests(TFakeEcgSignal& s, const std::string& aKind) {
        return static_cast<std::size_t>(std::count_if(s.Requests.begin(), s.Requests.end(),
                                                      [&](const auto& r) { return r.Kind == aKind; }));
    }
    std::unique_ptr<TkvSignalEditor> fEditor;
};

} // namespace

// ---- pure helpers ----

TEST(SigViewHelpers, SampleMillisecondConversionsAre64BitAndTruncate) {
    // A zero rate still converts, as if 1 Hz: 5 samples gives 5,000 ms. 1 sample at 3 Hz truncates
    // 333.3 to 333.
    struct Case {
        std::int64_t Count;
        std::int32_t Rate;
        std::int64_t Ms;
    };
    // 2.4 h at 250 Hz and 36 min at 1,000 Hz are where 32 bits ran out.
    for (const Case c : {Case{2'500'000, 250, 10'000'000}, Case{30'000'000, 1000, 30'000'000},
                         Case{1, 3, 333}, Case{-7, 250, -28}, Case{5, 0, 5000}})
        EXPECT_EQ(TimeCountToMs(c.Count, c.Rate), c.Ms) << c.Count;
    // 999 ms at 250 Hz is 249.75 samples, truncated to 249.
    EXPECT_EQ(MsToTimeCount(999, 250), 249);
    EXPECT_EQ(MsToTimeCount(29'500'000, 1000), 29'500'000);
    EXPECT_EQ(MsToTimeCount(10'000'000, 250), 2'500'000);
    // Values beyond 32 bits saturate at the int32 maximum instead of wrapping.
    EXPECT_EQ(ClampInt32(5'000'000'000), 2147483647);
}

TEST(SigViewHelpers, NumberTexts) {
    // A width pads with leading spaces; a width of 0 adds none.
    EXPECT_EQ(IStr(5, 42), "   42");
    EXPECT_EQ(IStr(0, 42), "42");
    EXPECT_EQ(ZIStr(5, 42), "00042");
    // Zeros pad only non-negative numbers: -5 in width 3 is padded with a space.
    EXPECT_EQ(ZIStr(3, -5), " -5");
    EXPECT_EQ(ZIStr(0, 7), "7");
    // FixRange clamps to the inclusive bounds.
    EXPECT_EQ(FixRange(-3, 0, 10), 0);
    EXPECT_EQ(FixRange(13, 0, 10), 10);
}

TEST(SigViewHelpers, TimeTextsCarryMillisecondsAbove600) {
    struct Case {
        int Level;
        int H, N, S, Ms;
        const char* Text;
    };
    for (const Case c :
         {Case{2, 12, 34, 56, 600, "12:34:56"}, Case{2, 12, 34, 56, 601, "12:34:57"},
          Case{2, 10, 59, 59, 700, "11:00:00"}, Case{2, 23, 59, 59, 999, "00:00:00"},
          Case{-1, 1, 2, 3, 0, "03"}, Case{-2, 1, 2, 3, 0, "02:03"}, Case{-3, 1, 2, 3, 0, "01:02:03"},
          Case{0, 1, 2, 3, 0, "01"}, Case{1, 1, 2, 3, 0, "01:02"}}) {
        // Milliseconds above 600 round up to the next second, and the carry runs through minutes
        // and hours, so 23:59:59.999 becomes 00:00:00. Level 0 gives "hh", 1 "hh:mm" and 2
        // "hh:mm:ss". A negative level counts fields back from the seconds: -1 "ss", -2 "mm:ss",
        // -3 "hh:mm:ss".
        const TDateTime t = 45000 + EncodeTime(c.H, c.N, c.S, c.Ms);
        EXPECT_EQ(ConvertDateTime2TimeStrEx(c.Level, t), c.Text) << c.Text;
    }
}

TEST(SigViewHelpers, SweepLengthAndSpeedSteps) {
    // 250 Hz, 25 mm/s, 1,000 px: 2,800 samples (11.2 s).
    EXPECT_EQ(LineLengthInTimeCountOf(1000, 250, 1000), 2800);
    // With 0.25 in place of the default, the same sweep is 1000 × 0.25 / 25 × 250 = 2,500 samples;
    // the default 2,800 matches 0.28 per pixel.
    EXPECT_EQ(LineLengthInTimeCountOf(1000, 250, 1000, 0.25), 2500);
    // Each step halves the line time from 4,000 ms at step -1; at step 5, 62.5 truncates to 62.
    const std::vector<std::pair<int, int>> steps = {{-1, 4000}, {0, 2000}, {1, 1000}, {2, 500},
                                                    {3, 250},   {4, 125},  {5, 62}};
    for (const auto& [v, ms] : steps)
        EXPECT_EQ(LineTimeLengthOfStep(v), ms) << v;
}

// Monopolar channels take ordinals 0 to 11, bipolar ones start at 12, and respiration is bit 25,
// added on every page when present. A page index selects the group of Visible channels, so 3 per
// page on page 2 gives 6, 7 and 8.
TEST(SigViewHelpers, PageMasks) {
    struct Case {
        TEcgLeadSystem Leads;
        int Channels;
        bool Resp;
        int Visible;
        int Page;
        Tzu12Channels Mask;
    };
    for (const Case c : {
             Case{esMonopolar, 12, false, 12, 0, cStandardLeads},
             Case{esMonopolar, 12, false, 3, 2, Bits({6, 7, 8})}, // V1..V3
             Case{esMonopolar, 12, true, 3, 3, Bits({9, 10, 11, 25})},
             Case{esBipolar, 3, false, 3, 0, Bits({12, 13, 14})},
             Case{esBipolar, 3, true, 1, 1, Bits({13, 25})},
             Case{esBipolar, 3, true, 3, 1, Bits({25})}, // no channels left: respiration still
             Case{esBipolar, 20, false, 20, 0,
                  Bits({12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26})},
         })
        EXPECT_EQ(ViewPageMask(c.Leads, c.Channels, c.Resp, c.Visible, c.Page), c.Mask)
            << c.Channels << "/" << c.Page;
    // Respiration, and a channel outside the source's lead system, both map to buffer index 0.
    EXPECT_EQ(IndexByChannel(ch2, esBipolar, 3), 1);
    EXPECT_EQ(IndexByChannel(chV1, esMonopolar, 12), 6);
    EXPECT_EQ(IndexByChannel(chResp, esBipolar, 3), 0);
    EXPECT_EQ(IndexByChannel(chI, esBipolar, 3), 0);
}

TEST(SigViewHelpers, TimeBarLabelSteps) {
    // Texts 48 px wide ("00:00" 30 px) on a 1,000 px bar.
    const auto width = [](const QString& s) { return s.size() == 8 ? 48 : 30; };
    struct Case {
        std::int64_t LengthMs;
        int Step;
        int Level;
    };
    for (const Case c :
         {Case{20'000, 2, 2}, Case{60'000, 5, 2}, Case{120'000, 10, 2}, Case{300'000, 30, 2},
          Case{1'200'000, 60, 1}, Case{8 * 3'600'000LL, 1800, 1}, Case{24 * 3'600'000LL, 7200, 1},
          Case{7 * 24 * 3'600'000LL, 28800, 1}, Case{3'000, 1, 2}}) {
        // Pixels per minute come from the bar width, the sample count and the rate.
        const double ppm = TimeBarPixelsPerMinute(1000, c.LengthMs / 1000 * 250, 250);
        const TTimeBarLabels l = TimeBarLabelLayout(c.LengthMs, 1000, ppm, 0, width);
        // The step grows with the length until labels fit; from a 60 s step on, labels drop the
        // seconds (level 1).
        EXPECT_EQ(l.StepSec, c.Step) << c.LengthMs;
        EXPECT_EQ(l.Level, c.Level) << c.LengthMs;
    }
    // A minute: labels every 5 s; the one at the very start does not fit the margin.
    const TTimeBarLabels minute = TimeBarLabelLayout(60'000, 1000, 988, 0, width);
    ASSERT_EQ(minute.Labels.size(), 11U);
    // At 988 px per minute, 5 s is 82.3 px, plus a 3 px left margin gives 85; the 11 labels run
    // from 5 s to 55 s.
    EXPECT_EQ(minute.Labels[0].X, 85);
    EXPECT_EQ(minute.Labels[0].Text, "00:00:05");
    // Labels sit on whole clock steps: from 10:00:03 the first is at 10:00:05.
    const TTimeBarLabels aligned = TimeBarLabelLayout(60'000, 1000, 988, EncodeTime(10, 0, 3, 0), width);
    ASSERT_FALSE(aligned.Labels.empty());
    EXPECT_EQ(aligned.Labels[0].Text, "10:00:05");
    // From 10:00:03 to 10:00:05 is 2 s, or 32.9 px rounded to 33, after the 3 px margin.
    EXPECT_EQ(aligned.Labels[0].X, 3 + 33);
}

TEST(SigViewHelpers, NarrowTimeBarHasNoLabelsAndMapsPressesToTheStart) {
    for (int w : {0, 5, 12}) {
        // Widths of 12 px and below leave no room, so the scale is zero or negative and a press
        // maps to sample 0.
        const double ppm = TimeBarPixelsPerMinute(w, 250 * 600, 250);
        EXPECT_LE(ppm, 0) << w;
        EXPECT_TRUE(TimeBarLabelLayout(600'000, w, ppm, 0, [](const QString&) { return 48; }).Labels.empty());
        EXPECT_EQ(TimeBarCount(50, 250, ppm, 250 * 600), 0);
    }
    // 612 px less 12 px of margins leaves 600 px for the 10 minutes.
    const double ppm = TimeBarPixelsPerMinute(612, 250 * 600, 250); // 60 px per minute
    EXPECT_DOUBLE_EQ(ppm, 60);
    // One minute is 60 px after the 3 px margin: x 63.
    EXPECT_EQ(TimeBarX(250 * 60, 250, ppm), 63);
    EXPECT_EQ(TimeBarCount(63, 250, ppm, 250 * 600), 250 * 60);
    // A press past the end maps to the length and one before the margin maps to 0.
    EXPECT_EQ(TimeBarCount(10'000, 250, ppm, 250 * 600), 250 * 600);
    EXPECT_EQ(TimeBarCount(-50, 250, ppm, 250 * 600), 0);
}

TEST(SigViewHelpers, XorMarkerTwiceRestores) {
    QImage img(10, 8, QImage::Format_RGB32);
    img.fill(QColor(10, 20, 30));
    const QImage before = img.copy();
    // Flips red and green in column 4 from row 1 downward; blue and row 0 keep their values.
    XorMarker(img, 4, 1, 6);
    EXPECT_NE(img, before);
    EXPECT_EQ(img.pixel(4, 0), before.pixel(4, 0));
    EXPECT_EQ(QColor(img.pixel(4, 3)), QColor(10 ^ 255, 20 ^ 255, 30));
    XorMarker(img, 4, 1, 6);
    EXPECT_EQ(img, before);
}

TEST(SigViewHelpers, ScaleMarksAndPull) {
    // 4 s per 25 mm over a client 1,002 px wide: a mark every even second.
    EXPECT_TRUE(IsPositionInTimeMarker(501, 595, 1002, 600, 4000));
    EXPECT_TRUE(IsPositionInTimeMarker(504, 591, 1002, 600, 4000));
    EXPECT_FALSE(IsPositionInTimeMarker(505, 595, 1002, 600, 4000));
    EXPECT_FALSE(IsPositionInTimeMarker(501, 590, 1002, 600, 4000));
    // One second of a 1 s line is an odd second and carries no mark.
    EXPECT_FALSE(IsPositionInTimeMarker(1001, 600, 1002, 600, 1000)); // second 1: odd
    for (int w : {0, 1, 2})
        EXPECT_FALSE(IsPositionInTimeMarker(1, 600, w, 600, 4000)) << w;
    // The 500 px pull from 600 to 100 is half of 1,000, so 5,000 moves by half of 2,800 to 3,600.
    // A result below 0 clamps to 0, and a zero width leaves the position as it was.
    EXPECT_EQ(PullPosition(5000, 2800, 600, 100, 1000), 3600);
    EXPECT_EQ(PullPosition(1000, 2800, 600, 100, 1000), 0);
    EXPECT_EQ(PullPosition(1000, 2800, 600, 100, 0), 1000);
}

// ---- the editor ----

TEST_F(SigView, SpansTheSamplesOfItsWidth) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 100'000);
    fEditor->SetEcgProcessor(&s);
    EXPECT_EQ(fEditor->LineLengthInTimeCount(), 2800);
    EXPECT_EQ(Graph().width(), 1000);
    s.Requests.clear();
    Rebuild();
    // Exactly one ECG read covers the whole sweep of 2,800 samples, and its points span the full
    // 1,000 px width.
    ASSERT_EQ(CountRequests(s, "ecg"), 1U);
    EXPECT_EQ(s.Requests[0].TimeLength, 2800);
    ASSERT_EQ(Graph().Drawn().size(), 1U);
    const auto& runs = Graph().Drawn()[0].Runs;
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].Points.front().x(), 0);
    EXPECT_EQ(runs[0].Points.back().x(), 999);
    EXPECT_EQ(fEditor->RangeTimeCount(), 100'000);
    fEditor->SetMarkerTimeCount(777);
    // The second-aligned position rounds down to a whole second: 777 at 250 Hz gives 750.
    EXPECT_EQ(fEditor->SecondAlignedTimeCount(), 750);
}

TEST_F(SigView, MasksFollowPagesAndModes) {
    TFakeEcgSignal s;
    Ramp(s, 12, 250, 10'000);
    s.LeadSystem = esMonopolar;
    fEditor->SetEcgProcessor(&s);
    EXPECT_EQ(Graph().SelChannels(), cStandardLeads);
    TModeLbPanel* mode = fEditor->SignalButtonPanel()->ModeCtr();
    // Switching to three channels per page and then to page 2 leaves only V1 to V3 selected and
    // drawn.
    mode->HModeItemClick(evmThree);
    EXPECT_EQ(fEditor->PageViewMode(), evmThree);
    mode->SetPageIndex(2);
    fEditor->HPageChange();
    EXPECT_EQ(Graph().SelChannels(), Bits({6, 7, 8}));
    Rebuild();
    std::vector<Tzu12Channel> drawn;
    for (const auto& d : Graph().Drawn())
        drawn.push_back(d.Channel);
    EXPECT_EQ(drawn, (std::vector<Tzu12Channel>{chV1, chV2, chV3}));

    TFakeEcgSignal r;
    Ramp(r, 2, 250, 10'000);
    r.Resp = true;
    r.Respiration.assign(10'000, 5);
    // A new source resets the page to 0; two bipolar channels with respiration select bits 12, 13
    // and 25.
    fEditor->SetEcgProcessor(&r);
    EXPECT_EQ(mode->PageIndex(), 0);
    EXPECT_EQ(Graph().SelChannels(), Bits({12, 13, 25}));
    // A null source empties the mask, the range and time texts.
    fEditor->SetEcgProcessor(nullptr);
    EXPECT_EQ(Graph().SelChannels(), 0U);
    EXPECT_EQ(fEditor->RangeTimeCount(), 0);
    EXPECT_EQ(fEditor->TimeStrByTimeCount(100, 2), "");
}

TEST_F(SigView, PositionRulesOfLiveAndReview) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 10'000);
    fEditor->SetEcgProcessor(&s);
    int moved = 0;
    fEditor->OnSetMarkerTimeCount = [&](QObject*) { ++moved; };
    // Review mode clamps a negative marker to 0 and raises no event.
    fEditor->SetMarkerTimeCount(-5);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 0);
    EXPECT_EQ(moved, 0);
    fEditor->SetFTMode(true);
    // Live mode keeps negative positions; setting the same value again raises no second event.
    fEditor->SetMarkerTimeCount(-5);
    EXPECT_EQ(fEditor->MarkerTimeCount(), -5);
    EXPECT_EQ(moved, 1);
    fEditor->SetMarkerTimeCount(-5);
    EXPECT_EQ(moved, 1);
}

TEST_F(SigView, PositionsOfLongRecordings) {
    TFakeEcgSignal s;
    // 30,000,000 samples at 1,000 Hz is over eight hours, long enough that millisecond products
    // exceed 32 bits.
    Ramp(s, 1, 1000, 30'000'000);
    s.Beats = {TBeat::Create(29'000'100, 60)};
    fEditor->SetEcgProcessor(&s);
    fEditor->SetStartTime(EncodeTime(1, 0, 0, 0));
    fEditor->SetShowBeatMarkers(true);
    fEditor->SetMarkerTimeCount(29'000'000);
    EXPECT_EQ(fEditor->HrView()->PositionTime(), 29'000'000);
    // 29,000,000 ms is 8:03:20, which after the 01:00:00 start shows as 09:03:20.
    EXPECT_EQ(fEditor->SignalControl()->Title()->Text(), "09:03:20");
    const TkvTimeGraphPanel* bar = fEditor->SignalControl()->Graph();
    EXPECT_EQ(bar->MarkerPosition(), TimeBarX(29'000'000, 1000, bar->TwoNumsLength()));
    // Late positions still land near the right end of the time bar, not wrapped.
    EXPECT_GT(bar->MarkerPosition(), bar->width() - 60);
    s.Requests.clear();
    Rebuild();
    const auto beat =
        std::find_if(s.Requests.begin(), s.Requests.end(), [](const auto& r) { return r.Kind == "beat"; });
    ASSERT_NE(beat, s.Requests.end());
    // The beat read starts at the marker and spans one sweep.
    EXPECT_EQ(beat->TimeCount, 29'000'000);
    EXPECT_EQ(beat->TimeLength, fEditor->LineLengthInTimeCount());
    ASSERT_EQ(Graph().DrawnBeats().size(), 1U);
    fEditor->HTimePositionChange(29'500'000);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 29'500'000);

    TFakeEcgSignal h;
    Ramp(h, 1, 250, 3'000'000);
    fEditor->SetEcgProcessor(&h);
    fEditor->SetMarkerTimeCount(2'500'000); // 2 h 46 min at 250 Hz
    // 2,500,000 samples at 250 Hz is 10,000,000 ms; 2,500,000 × 1,000 would not fit in 32 bits.
    EXPECT_EQ(fEditor->HrView()->PositionTime(), 10'000'000);
}

TEST_F(SigView, LiveOffsetDropsOncePerRebuildWhenAnEcgReadIsShort) {
    struct Case {
        const char* Name;
        std::int32_t Length;
        std::int32_t Position;
        bool RespShort;
        std::int32_t Offset;
    };
    // A short ECG read lowers the offset by a tenth of a second, 25 samples at 250 Hz, from -2,800
    // to -2,825; a read past the data counts as short. A short respiration read alone leaves the
    // offset unchanged.
    for (const Case c : {Case{"full reads", 100'000, 1000, false, -2800},
                         Case{"short reads of three channels", 2000, 1000, false, -2825},
                         Case{"empty reads past the data", 2000, 50'000, false, -2825},
                         Case{"respiration alone short", 100'000, 1000, true, -2800}}) {
        TFakeEcgSignal s;
        Ramp(s, 3, 250, c.Length);
        s.Resp = true;
        s.Respiration.assign(c.RespShort ? 100 : 100'000, 1);
        fEditor->SetEcgProcessor(&s);
        fEditor->SetFTMode(true);
        fEditor->SetFuncTestStartOffset(-fEditor->LineLengthInTimeCount());
        fEditor->SetMarkerTimeCount(c.Position);
        Rebuild();
        EXPECT_EQ(fEditor->FuncTestStartOffset(), c.Offset) << c.Name;
        // Leaving live mode lets the next case start from review mode.
        fEditor->SetFTMode(false);
    }
}

TEST_F(SigView, DamagedSourcesDrawTheGridOnly) {
    for (const auto& [rate, mv] :
         {std::pair{0, 1000.0F}, std::pair{250, 0.0F}, std::pair{-5, 1000.0F}, std::pair{250, -1.0F}}) {
        TFakeEcgSignal s;
        Ramp(s, 2, rate, 10'000);
        s.MillivoltValue = mv;
        fEditor->SetEcgProcessor(&s);
        fEditor->SetMarkerTimeCount(100);
        Rebuild();
        EXPECT_TRUE(Graph().Drawn().empty()) << rate << " " << mv;
        EXPECT_EQ(Graph().ScreenBitmap(), Graph().BackgroundBitmap());
    }
    fEditor->SetEcgProcessor(nullptr);
}

TEST_F(SigView, WildSamplesAreClampedNotOverflowed) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 10'000);
    // A millivolt value of 1e-30 turns each sample into a huge pixel offset; the drawn y must stay
    // near cTraceOffsetLimit.
    s.MillivoltValue = 1e-30F;
    s.EcgAt = [](std::int32_t, std::int32_t t) { return t % 2 ? 2'000'000'000 : -2'000'000'000; };
    fEditor->SetEcgProcessor(&s);
    Rebuild();
    ASSERT_EQ(Graph().Drawn().size(), 1U);
    for (const auto& run : Graph().Drawn()[0].Runs)
        for (const QPoint& p : run.Points)
            EXPECT_LE(std::abs(p.y()), static_cast<int>(cTraceOffsetLimit) + 1000);
}

TEST_F(SigView, GridPixels) {
    Rebuild();
    const QImage& g = Graph().BackgroundBitmap();
    const auto at = [&](int x, int y) { return g.pixelColor(x, y); };
    const QColor back = TColorToQColor(GetPaletteColor(pkBackground));
    const QColor major = TColorToQColor(GetPaletteColor(pkGridMajor));
    const QColor dots = TColorToQColor(GetPaletteColor(pkGridMinor));
    // At 0.28 mm per pixel, 1 mm is 3.6 px (dots at 4, 4), 10 mm is 35.7 px (solid line at 36),
    // and 5 mm is 17.9 px (a line at 18 dotted every other row from row 0).
    EXPECT_EQ(at(4, 4), dots);     // 1 mm
    EXPECT_EQ(at(36, 123), major); // 10 mm: solid
    EXPECT_EQ(at(200, 36), major);
    EXPECT_EQ(at(18, 0), major); // 5 mm: dotted from the first pixel
    EXPECT_EQ(at(18, 1), back);
    EXPECT_EQ(at(18, 2), major);
    EXPECT_EQ(at(5, 5), back);
}

TEST_F(SigView, GainsScalesAndTheEventsRaisedAndNot) {
    EXPECT_FLOAT_EQ(fEditor->GetChannelGain(1), 1.0F);
    // Channel numbers 0, -1 and 15 throw ERangeError for both reads and writes.
    for (int bad : {0, 15, -1})
        EXPECT_THROW(fEditor->GetChannelGain(bad), ERangeError) << bad;
    EXPECT_THROW(fEditor->SetChannelScale(15, 2), ERangeError);
    fEditor->SetChannelScale(3, 4.0F);
    // A scale of 4 reads back as a gain of 3.
    EXPECT_FLOAT_EQ(fEditor->GetChannelGain(3), 3.0F);
    EXPECT_FLOAT_EQ(fEditor->GetChannelScale(3), 4.0F);

    // These handlers must stay silent through every step below.
    bool never = false;
    fEditor->OnNeedData = [&](QObject*, int, int) { never = true; };
    fEditor->OnAddTimeMeasure = [&](QObject*, int) { never = true; };
    fEditor->OnChangeAmpRequest = [&](QObject*, int, bool) { never = true; };
    fEditor->OnBeatSelect = [&](QObject*, int) { never = true; };
    std::vector<std::pair<int, int>> amp;
    fEditor->OnSetAmpRequest = [&](QObject* sender, int ch, int v) {
        EXPECT_EQ(sender, fEditor.get());
        amp.emplace_back(ch, v);
    };
    // The graph's amplitude request reaches OnSetAmpRequest with the editor as sender and sets
    // that channel's gain.
    Graph().HSetAmpResuest(2, 0);
    EXPECT_EQ(amp, (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_FLOAT_EQ(fEditor->GetChannelGain(2), 0.0F);

    // Amplitude and speed follow the button bar only.
    fEditor->SetViewScale(4);
    // Direct setters leave the view scale at 1; only the button bar changes it.
    fEditor->SetViewScaleValue(4);
    EXPECT_FLOAT_EQ(fEditor->ViewScale(), 1.0F);
    int lengthChanges = 0;
    fEditor->OnLineLengthInTimeCountChange = [&](QObject*) { ++lengthChanges; };
    TSignalViewButtonPanel* bar = fEditor->SignalButtonPanel();
    // Item 4 of the amplitude popup is step 3: view scale 4, value 3 and measure scale 7.
    bar->ChannelBtn()->HClick(4); // step 3
    EXPECT_FLOAT_EQ(fEditor->ViewScale(), 4.0F);
    EXPECT_FLOAT_EQ(fEditor->ViewScaleValue(), 3.0F);
    EXPECT_NEAR(Graph().Measures()->AmpScale(), 7.0, 1e-12);
    // Item 3 of the speed popup is step 2: a 500 ms line, measure scale 5.6 and one length change
    // event.
    bar->SpeedCtr()->HClick(3); // step 2
    EXPECT_EQ(fEditor->LineTimeLength(), 500);
    EXPECT_NEAR(Graph().Measures()->SpeedScale(), 5.6, 1e-12);
    EXPECT_EQ(lengthChanges, 1);
    EXPECT_EQ(fEditor->LineLengthInTimeCount(), LineLengthInTimeCountOf(1000, 1, 500));

    int flips = 0;
    fEditor->OnFlipChangeRequest = [&](QObject*) { ++flips; };
    fEditor->SetFlip(true);
    // Setting the same flip twice raises one request.
    fEditor->SetFlip(true);
    EXPECT_EQ(flips, 1);
    EXPECT_TRUE(bar->Flip());
    fEditor->SetElCntrl(true);
    EXPECT_TRUE(bar->ElCntrl());
    // Each HideHrView call toggles the heart-rate view and swaps the hide panel's arrow image.
    fEditor->HideHrView();
    EXPECT_FALSE(fEditor->ShowHrView());
    EXPECT_FALSE(fEditor->HrView()->isVisible());
    EXPECT_EQ(fEditor->HidePanel()->Image().toImage(), KV2Bitmap("IDB_UP").toImage());
    fEditor->HideHrView();
    EXPECT_EQ(fEditor->HidePanel()->Image().toImage(), KV2Bitmap("IDB_DOWN").toImage());

    TFakeEcgSignal s;
    Ramp(s, 2, 250, 100'000);
    fEditor->SetEcgProcessor(&s);
    fEditor->SetMeasureMode(2);
    // In measure mode 2, a left press on the traces adds one measurement; UpdateView clears it.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Graph(), &press);
    EXPECT_EQ(Graph().Measures()->Count(), 1);
    fEditor->UpdateView();
    EXPECT_EQ(Graph().Measures()->Count(), 0);
    EXPECT_FALSE(never);
}

TEST_F(SigView, ScrollStripWheelAndPull) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 100'000);
    fEditor->SetEcgProcessor(&s);
    fEditor->SetMarkerTimeCount(10'000);
    // Next page adds one sweep, 10,000 + 2,800 = 12,800, and previous second subtracts 250
    // samples.
    Graph().BtnOnMouseDown(asNextPage);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 12'800);
    Graph().BtnOnMouseDown(asPrevSec);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 12'550);
    // Pending events do not repeat the move while the button is still held.
    QApplication::processEvents();
    EXPECT_EQ(fEditor->MarkerTimeCount(), 12'550); // one move per press
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Graph(), &release);

    // A downward wheel step moves forward half a sweep, 1,400 samples, and an upward one moves
    // back the same.
    QWheelEvent towards(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Graph(), &towards);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 12'550 + 1'400);
    QWheelEvent away(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Graph(), &away);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 12'550);

    // A middle-button drag from x 600 to 100 is half the width, so it moves forward half a sweep.
    QMouseEvent middle(QEvent::MouseButtonPress, QPointF(600, 50), QPointF(600, 50), Qt::MiddleButton,
                       Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(&Graph(), &middle);
    QMouseEvent drag(QEvent::MouseMove, QPointF(100, 50), QPointF(100, 50), Qt::NoButton, Qt::MiddleButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&Graph(), &drag);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 12'550 + 1'400);
}

TEST_F(SigView, TimeBarSlidesOverTheRecording) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 250 * 600);
    fEditor->SetEcgProcessor(&s);
    TkvTimeGraphPanel* bar = fEditor->SignalControl()->Graph();
    ASSERT_EQ(bar->width(), 900);
    const double ppm = bar->TwoNumsLength();
    // (900 - 12) px over 10 minutes is 88.8 px per minute.
    EXPECT_DOUBLE_EQ(ppm, 88.8);
    // A press halfway along, after the 3 px margin, puts the marker at 75,000 of 150,000 samples
    // and starts sliding.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3 + 444, 5), QPointF(3 + 444, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    EXPECT_TRUE(bar->Sliding());
    EXPECT_EQ(fEditor->MarkerTimeCount(), 75'000);
    // Dragging far past the end clamps to the last sample, 149,999.
    QMouseEvent move(QEvent::MouseMove, QPointF(5000, 5), QPointF(5000, 5), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    EXPECT_EQ(fEditor->MarkerTimeCount(), 250 * 600 - 1);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
    EXPECT_FALSE(bar->Sliding());
    const QImage pic = bar->Picture();
    EXPECT_FALSE(bar->Labels().Labels.empty());
    EXPECT_EQ(bar->Labels().StepSec, 60);
    // 599.996 s: the milliseconds above 600 carry into the next second.
    EXPECT_EQ(fEditor->SignalControl()->Title()->Text(), "00:10:00");
    // The marker column is the bar's colour XOR yellow.
    const QColor timeBar = TColorToQColor(GetPaletteColor(pkTimeBar));
    const QColor marked = pic.pixelColor(bar->MarkerPosition(), 10);
    EXPECT_EQ(marked.blue(), timeBar.blue());
    EXPECT_EQ(marked.red(), timeBar.red() ^ 255);
}

TEST_F(SigView, FrameRateOverlay) {
    std::int64_t now = 1000;
    // The injected tick source replaces the clock, so twelve draws 500 ms apart take a fixed 5,500
    // ms.
    fEditor->fTickCount = [&] { return now; };
    for (int i = 0; i < 12; ++i) {
        fEditor->DrawSignalBitmap();
        now += 500;
    }
    // Eleven calls in 5,500 ms, the twelfth past 5,000 ms: 12 × 1000 / 5500 = 2.
    EXPECT_EQ(Graph().OverlayText(), "2");
}

TEST_F(SigView, ElectrodeControlAndFlipOnTheTraces) {
    TFakeEcgSignal s;
    Ramp(s, 12, 250, 100'000);
    s.LeadSystem = esMonopolar;
    // A constant 1,000 at the default one-millivolt value is 1 mV, drawn 35 px above the base line
    // at 10 mm/mV.
    s.EcgAt = [](std::int32_t, std::int32_t) { return 1000; };
    // Each quality array has one entry per second, 400 for 100,000 samples at 250 Hz; a flagged
    // second splits the trace into three runs.
    s.Quality.assign(3, TIntArray(400, 0));
    s.Quality[0][1] = 1; // second 1 flagged for I, III, aVR...
    fEditor->SetEcgProcessor(&s);
    TModeLbPanel* mode = fEditor->SignalButtonPanel()->ModeCtr();
    mode->HModeItemClick(evmOne);
    Rebuild();
    ASSERT_EQ(Graph().Drawn().size(), 1U);
    const int base = Graph().ChannelsLbs()->GetLabels(chI)->GetTop();
    const int up = static_cast<int>(1000 * 10 / 0.28 / 1000); // 1 mV: 35 px
    auto runs = Graph().Drawn()[0].Runs;
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_FALSE(runs[0].Flagged);
    EXPECT_TRUE(runs[1].Flagged);
    EXPECT_EQ(runs[1].Points.front().y(), base - up); // off: the grey real signal
    // With electrode control on, the flagged run lies on the base line in red.
    fEditor->SetElCntrl(true);
    Rebuild();
    runs = Graph().Drawn()[0].Runs;
    ASSERT_EQ(runs.size(), 3U);
    EXPECT_EQ(runs[1].Points.front().y(), base); // on: a red line on the base line
    EXPECT_EQ(Graph().ScreenBitmap().pixelColor(runs[1].Points[5]), QColor(255, 0, 0));
    // Flipping puts the same sample 35 px below the base line.
    fEditor->SetFlip(true);
    Rebuild();
    EXPECT_EQ(Graph().Drawn()[0].Runs[0].Points.front().y(), base + up);
}

TEST_F(SigView, CachedPictureCalibrationPulseAndScaleMarks) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 100'000);
    s.EcgAt = [](std::int32_t, std::int32_t) { return 0; };
    fEditor->SetEcgProcessor(&s);
    // The first call builds the picture and the following ones reuse it until the marker changes.
    Graph().ScreenBitmap();
    const int built = Graph().RebuildCount();
    Graph().ScreenBitmap();
    Graph().repaint();
    EXPECT_EQ(Graph().RebuildCount(), built); // nothing changed: the cached picture stands
    fEditor->SetMarkerTimeCount(100);
    Graph().ScreenBitmap();
    EXPECT_EQ(Graph().RebuildCount(), built + 1);

    // The pulse from sample 150: high from 175 to 199 (35 px at 10 mm/mV), even when flipped.
    EXPECT_EQ(fEditor->mvTimeCount(), -32767);
    fEditor->SetmvTimeCount(150);
    fEditor->SetFlip(true);
    Graph().ScreenBitmap();
    const int base = Graph().ChannelsLbs()->GetLabels(ch1)->GetTop();
    const auto& points = Graph().Drawn().at(0).Runs.at(0).Points;
    // With the marker at 100, sample 180 is 80 samples into the sweep.
    const int highX = static_cast<int>(80 * PixelsPerSample(25, 250)); // sample 180
    const auto high = std::find_if(points.begin(), points.end(), [&](QPoint p) { return p.x() == highX; });
    ASSERT_NE(high, points.end());
    EXPECT_EQ(high->y(), base - 35);
    // The pulse stays upward when flipped and starts from the base line.
    EXPECT_EQ(points.front().y(), base);

    // A press on an even-second mark at the bottom edge starts a scale drag, not a ruler.
    fEditor->SetMeasureMode(2);
    const int w = Graph().width();
    fEditor->SignalButtonPanel()->SpeedCtr()->HClick(0); // 4 s per 25 mm
    // Step 0 gives 4 s per 25 mm, so the 2 s mark sits halfway across the trace width plus 1 px.
    const int x2 = static_cast<int>(std::nearbyint((w - 2) * 2 / 4.0)) + 1;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x2, Graph().height() - 2),
                      QPointF(x2, Graph().height() - 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Graph(), &press);
    EXPECT_TRUE(Graph().ScaleSliding());
    EXPECT_EQ(Graph().Measures()->Count(), 0);
}

TEST_F(SigView, SweepModeWrapsTheTraces) {
    TFakeEcgSignal s;
    Ramp(s, 1, 250, 100'000);
    fEditor->SetEcgProcessor(&s);
    fEditor->SetSecondAlignedMode(smStarted);
    EXPECT_EQ(Graph().SecondAlignedMode(), smStarted);
    Graph().ScreenBitmap();
    // 1,400 samples is half of the 2,800-sample sweep.
    fEditor->SetMarkerTimeCount(1400); // half a screen on: the sweep comes round to the left edge
    Graph().ScreenBitmap();
    const auto& runs = Graph().Drawn().at(0).Runs;
    ASSERT_GE(runs.size(), 2U);
    // The newest samples wrap to start at x 0, while the older run starts beyond x 400.
    EXPECT_EQ(runs.back().Points.front().x(), 0);
    EXPECT_GT(runs.front().Points.front().x(), 400);
}

TEST_F(SigView, LayoutFromTopToBottom) {
    const QWidget* parts[] = {&Graph(), fEditor->HrView(), fEditor->SignalControl(),
                              fEditor->SignalButtonPanel()};
    // The graph, heart-rate view, time control and button bar stack with no gaps and fill the full
    // 900 px height.
    int top = 0;
    for (const QWidget* w : parts) {
        EXPECT_EQ(w->y(), top);
        EXPECT_GT(w->height(), 0);
        EXPECT_EQ(w->width(), 1000);
        top += w->height();
    }
    EXPECT_EQ(top, 900);
    EXPECT_EQ(fEditor->HrView()->height(), 900 / 4);
    EXPECT_EQ(fEditor->SignalControl()->height(), 19);
    // The hide panel is 16×12, 1 px from the left and flush with the graph's bottom.
    EXPECT_EQ(fEditor->HidePanel()->geometry(), QRect(1, Graph().height() - 12, 16, 12));
}
