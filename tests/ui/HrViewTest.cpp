/*
 * Tests the heart-rate trend strip in three layers. First come the pure helpers: bucket means, the
 * time and rate axes, tick spacing, bucket width, trend line building and the mapping from x to
 * time, each with worked numbers. Next is the THrView widget over a fake signal, covering
 * geometry, legend, position clamping and mouse dragging. Last is background reading: the strip
 * reads its beats away from the main thread and receives them through the event loop. Each result
 * is compared with a strip built from a fake signal that holds the same beats. PumpUntil runs
 * queued events while it waits; WaitUntil deliberately leaves them queued, so a test can pick the
 * moment a delivery is processed.
 */
#include "ui/HrView.h"

#include "GatedBeatReader.h"
#include "signal/BsecRecordFile.h"
#include "support/FakeEcgSignal.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "support/TestRecording.h"
#include "support/WaitLimit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace kestrova;
using kestrova::test::cWaitLimit;

namespace {

// Each pair is a time in milliseconds and a rate; a rate of 0 marks a gap.
TBeatArray Beats(std::initializer_list<std::pair<std::int32_t, std::int32_t>> aList) {
    TBeatArray out;
    for (const auto& [t, hr] : aList)
        out.push_back(TBeat::Create(t, hr));
    return out;
}

} // namespace

TEST(HrViewMeanValue, AddsOnlyItsOwnBucketAndSkipsGaps) {
    TMeanValue v = TMeanValue::Create(QPoint(3, 60));
    // Same X: the value joins the bucket. The gap value is accepted as belonging to the bucket but
    // is not counted, which leaves Count at 2.
    EXPECT_TRUE(v.Add(QPoint(3, 80)));
    EXPECT_TRUE(v.Add(QPoint(3, cHrGap)));
    // A different X is refused, so the caller knows to start a new bucket.
    EXPECT_FALSE(v.Add(QPoint(4, 100)));
    EXPECT_EQ(v.Count, 2);
    EXPECT_EQ(v.Min, 60);
    EXPECT_EQ(v.Max, 80);
    EXPECT_EQ(v.GetMean(), 70);
    // A bucket created from an X alone is empty, and its mean is the gap value rather than a
    // division by zero.
    EXPECT_EQ(TMeanValue::Create(5).GetMean(), cHrGap);
}

TEST(HrViewMeanValue, SumDoesNotOverflowInLongBuckets) {
    TMeanValue v = TMeanValue::Create(0);
    // 2000 values of 2,000,000 sum to 4e9, past the 32-bit limit of 2,147,483,647, so the sum must
    // be held in a wider type for the mean to come out right.
    for (int i = 0; i < 2000; ++i)
        v.Add(QPoint(0, 2000000));
    EXPECT_EQ(v.GetMean(), 2000000);
}

TEST(HrViewMeanValue, ProcessSplitsRunsOfEqualX) {
    EXPECT_TRUE(MeanProcessorProcess(std::vector<QPoint>{}).empty());
    // Only adjacent runs of equal X merge: the trailing {0, 40} comes after X 2, so it opens a
    // fourth bucket instead of joining the first.
    const auto r = MeanProcessorProcess(
        std::vector<QPoint>{{0, 60}, {0, 70}, {1, cHrGap}, {2, 90}, {2, 100}, {2, 50}, {0, 40}});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].GetMean(), 65);
    EXPECT_EQ(r[1].Count, 0);
    EXPECT_EQ(r[2].Min, 50);
    EXPECT_EQ(r[2].Max, 100);
    EXPECT_EQ(r[2].GetMean(), 80);
    EXPECT_EQ(r[3].X, 0);
    // The beat form gives the same buckets as the point form.
    const TBeatArray beats = Beats({{100, 60}, {1900, 70}, {2100, 0}, {4000, 90}, {5999, 100}});
    const auto rb = MeanProcessorProcess(beats, 2000);
    ASSERT_EQ(rb.size(), 3u);
    EXPECT_EQ(rb[0].GetMean(), 65);
    EXPECT_EQ(rb[1].Count, 0);
    EXPECT_EQ(rb[2].GetMean(), 95);
}

TEST(HrViewMeanValue, BeatFormMatchesPointForm) {
    // Negative times, out-of-order times and gap beats check that the beat form buckets exactly
    // like plain integer division in the point form.
    const TBeatArray beats = Beats({{-2500, 60},
                                    {-1999, 61},
                                    {-1, 62},
                                    {0, 63},
                                    {1999, 0},
                                    {2000, 65},
                                    {500, 66},
                                    {3999, 67},
                                    {4000, 68},
                                    {9000, 0},
                                    {9001, 70},
                                    {-4000, 71}});
    // Integer division truncates toward zero, so with b = 2000 the times -1999 and -1 land in
    // bucket 0 together with 0, while -2500 lands in bucket -1.
    for (const std::int32_t b : {1, 2, 1000, 2000, 7000}) {
        std::vector<QPoint> points;
        for (const TBeat& beat : beats)
            points.emplace_back(beat.Time / b, beat.Hr == 0 ? cHrGap : beat.Hr);
        const auto expected = MeanProcessorProcess(points);
        const auto got = MeanProcessorProcess(beats, b);
        ASSERT_EQ(got.size(), expected.size()) << b;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].X, expected[i].X);
            EXPECT_EQ(got[i].Count, expected[i].Count);
            EXPECT_EQ(got[i].Sum, expected[i].Sum);
            EXPECT_EQ(got[i].Min, expected[i].Min);
            EXPECT_EQ(got[i].Max, expected[i].Max);
        }
    }
}

TEST(HrViewAxis, MinutesOfTheTimeAxis) {
    struct Case {
        std::int64_t ms;
        std::int32_t minutes;
    };
    // Whole minutes, rounded up and never below one: 61000 ms gives 2, 120000 gives exactly 2, and
    // 0 still gives 1.
    for (const Case& c : {Case{0, 1}, Case{999, 1}, Case{60000, 1}, Case{61000, 2}, Case{90000, 2},
                          Case{120000, 2}, Case{7LL * 24 * 3600 * 1000, 10080}})
        EXPECT_EQ(HrAxisMinutes(c.ms), c.minutes) << c.ms;
}

TEST(HrViewAxis, VerticalScaleFromBeatsInRange) {
    struct Case {
        TBeatArray beats;
        std::optional<std::int32_t> countY;
    };
    // The scale is the top rate plus 5 %, so 100 becomes 105 and 160 becomes 168. With 29 and 2001
    // out of range, fewer than two beats qualify and there is no scale.
    const std::vector<Case> cases = {
        {Beats({{0, 70}, {1, 80}, {2, 75}}), 105},            // narrow spread: max becomes 100
        {Beats({{0, 60}, {1, 160}}), 168},                    // 160 + Round(8)
        {Beats({{0, 29}, {1, 2001}, {2, 70}}), std::nullopt}, // one beat qualifies
        {Beats({}), std::nullopt},
        {Beats({{0, 70}}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HrAxisCountY(c.beats), c.countY);
}

TEST(HrViewAxis, TimeTicks) {
    struct Case {
        std::int32_t minutes, fit, stepSec, count;
    };
    // The arguments are minutes and how many labels fit. A week at fit 10 gets a 72000 s step, and
    // 604800 s / 72000 s gives 8 whole ticks; fit 0 gives no ticks.
    for (const Case& c : {Case{2, 10, 60, 2}, Case{60, 10, 600, 6}, Case{60, 30, 120, 30},
                          Case{1440, 12, 7200, 12}, Case{10080, 10, 72000, 8}, Case{10, 0, 60, 0}})
        EXPECT_EQ((std::pair{HrTimeTicks(c.minutes, c.fit).StepSec, HrTimeTicks(c.minutes, c.fit).Count}),
                  (std::pair{c.stepSec, c.count}))
            << c.minutes << " " << c.fit;
}

TEST(HrViewAxis, FirstTickFallsOnAWholeClockStep) {
    // With a 60 s step the next tick after 10:17:30 is 10:18:00, 30 s away. A 900 s step points to
    // 10:30:00, and a time on the hour is its own tick.
    TDateTime t = EncodeTime(10, 17, 30, 0);
    EXPECT_EQ(HrFirstTickOffset(t, 60), 30000);
    EXPECT_EQ(HrFirstTickOffset(t, 900), (30 - 17) * 60000 - 30000);
    EXPECT_EQ(HrFirstTickOffset(EncodeTime(10, 0, 0, 0), 3600), 0);
}

TEST(HrViewAxis, RateStepIsGuarded) {
    struct Case {
        std::int32_t plotHeight, textHeight, countY, step;
    };
    // The fields are plot height, text height, rate scale and the expected rate step; 0 means no
    // rate labels.
    for (const Case& c : {Case{60, 10, 105, 30}, Case{14, 10, 105, 105}, Case{300, 10, 168, 10},
                          Case{7, 10, 105, 0}, // lower than 1.5 text lines: no labels
                          Case{60, 10, 0, 0},  // no scale yet
                          Case{600, 10, 3, 0}, // more labels than beats per minute
                          Case{60, 0, 105, 0}})
        EXPECT_EQ(HrRateStep(c.plotHeight, c.textHeight, c.countY), c.step)
            << c.plotHeight << " " << c.textHeight << " " << c.countY;
}

TEST(HrViewAxis, BucketWidth) {
    // Each case equals twice the time per pixel rounded to whole seconds, with 1 ms as the floor.
    // For example, 600000 ms over 200 px is 3 s a pixel, giving 6000; a week over 1000 px gives
    // 1209.6 s, rounded to 1210000.
    EXPECT_EQ(HrBucketMs(60000, 1000), 1); // 0.12 s rounds to 0
    EXPECT_EQ(HrBucketMs(600000, 200), 6000);
    EXPECT_EQ(HrBucketMs(604800000, 1000), 1210000);
    EXPECT_EQ(HrBucketMs(60000, 0), 1);
}

TEST(HrViewLines, WhichLinesAppear) {
    // With these numbers, x is 10 plus time times 0.001 and y is 100 minus rate times 0.5. A mean
    // of 70 lands at y 65, a max of 80 at y 60, and the bucket at 12000 ms at x 22.
    const THrPlot plot{10, 100, 0.001, 0.5};
    // 10 minutes over 200 px: buckets of 6 s, so minima and maxima are drawn.
    const TBeatArray beats = Beats({{0, 60}, {1000, 80}, {6000, 0}, {12000, 70}, {13000, 90}});
    const TTrendLines wide = BuildTrendLines(beats, 600000, 200, plot);
    ASSERT_EQ(wide.Mean.size(), 2u); // the gap bucket breaks the line
    ASSERT_EQ(wide.Max.size(), 2u);
    ASSERT_EQ(wide.Min.size(), 2u);
    EXPECT_EQ(wide.Mean[0][0], QPoint(10, 65));
    EXPECT_EQ(wide.Max[0][0], QPoint(10, 60));
    EXPECT_EQ(wide.Min[1][0], QPoint(10 + 12, 65));
    // One minute over 1000 px: buckets of 1 ms, only the mean line.
    const TTrendLines narrow = BuildTrendLines(beats, 60000, 1000, plot);
    EXPECT_EQ(narrow.Mean.size(), 2u);
    EXPECT_TRUE(narrow.Max.empty());
    EXPECT_TRUE(narrow.Min.empty());
    // A plot narrower than its paddings has no trend.
    const TTrendLines none = BuildTrendLines(beats, 600000, -5, plot);
    EXPECT_TRUE(none.Mean.empty());
    // Wild scales clamp instead of overflowing.
    const TTrendLines huge = BuildTrendLines(beats, 600000, 200, THrPlot{0, 0, 1e12, 1e12});
    ASSERT_FALSE(huge.Mean.empty());
    EXPECT_LT(huge.Mean[0][0].y(), 0);
}

TEST(HrViewLines, TimeAtXClamps) {
    struct Case {
        std::int32_t x;
        std::optional<std::int32_t> t;
    };
    // With left padding 40 and 0.01 px per ms, x 50 is 1000 ms. x 39 lies left of the plot, and x
    // 1000 would be 96000 ms, so it is clamped to the 90000 ms length.
    for (const Case& c : {Case{39, std::nullopt}, Case{40, 0}, Case{50, 1000}, Case{1000, 90000}})
        EXPECT_EQ(HrTimeAtX(c.x, 40, 0.01, 90000), c.t) << c.x;
    // A zero scale has no time to map to and gives no result.
    EXPECT_EQ(HrTimeAtX(100, 40, 0.0, 90000), std::nullopt);
}

namespace {

// A strip of fixed size, 4 pixels per mm, showing a fake signal at 250 samples per second. It
// records each time-position change the view reports.
struct TStrip {
    test::TFakeEcgSignal signal;
    THrView view;
    std::vector<std::int32_t> events;

    explicit TStrip(std::int32_t aSeconds, TBeatArray aBeats, int aW = 440, int aH = 120) {
        signal.MeasFreq = 250;
        signal.Length = aSeconds * 250;
        signal.Beats = std::move(aBeats);
        view.SetPixelsPerMm(4.0);
        view.resize(aW, aH);
        view.SetEcgProcessor(&signal);
        view.SetOnTimePositionChange([this](QObject*, std::int32_t t) { events.push_back(t); });
    }
    // Press and move hold the left button down, while release leaves no button held. A move with
    // no button pressed is how the view sees a hover.
    void Mouse(QEvent::Type aType, int x) {
        QMouseEvent e(aType, QPointF(x, 50), QPointF(x, 50),
                      aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
    }
};

} // namespace

TEST(HrViewWidget, GeometryFromTheSource) {
    test::EnsureQApplication();
    TStrip s(90, Beats({{1000, 70}, {2000, 80}, {3000, 75}}));
    EXPECT_EQ(s.view.GraphPaddingLeft(), 40);
    EXPECT_EQ(s.view.TimeLength(), 90000);
    // The 90 s recording is shown on an axis rounded up to two whole minutes.
    EXPECT_EQ(s.view.CountX(), 120000);
    EXPECT_EQ(s.view.CountY(), 105);
    // The plot is the widget size minus the paddings: 40 px on the left and 4 px beyond the right
    // edge, then 20 px and 4 px vertically.
    EXPECT_EQ(s.view.CountXLen(), 440 - 40 - 4);
    EXPECT_EQ(s.view.CountYLen(), 120 - 20 - 4);
    EXPECT_FALSE(s.view.Lines().Mean.empty());
    s.view.SetPositionTime(1500);
    // The legend is the time, then a space and the rate. At 1500 ms it shows 80; past the last
    // beat the rate part is left out.
    EXPECT_TRUE(s.view.LegendText().endsWith(QStringLiteral(" 80")));
    s.view.SetPositionTime(5000);
    EXPECT_FALSE(s.view.LegendText().contains(QLatin1Char(' ')));
}

TEST(HrViewWidget, FewBeatsOrALowStripDrawWithoutAScaleOrTicks) {
    test::EnsureQApplication();
    THrView empty;
    empty.SetPixelsPerMm(4.0);
    empty.resize(300, 80);
    EXPECT_EQ(empty.CountY(), 0);
    // With no source the time axis still spans the one-minute minimum.
    EXPECT_EQ(empty.CountX(), 60000);
    EXPECT_FALSE(empty.grab().isNull());

    TStrip one(10, Beats({{1000, 70}}));
    EXPECT_EQ(one.view.CountY(), 0);
    // Each grab paints the widget, so these strips without a scale, this low or this narrow must
    // still draw without failing.
    EXPECT_FALSE(one.view.grab().isNull());

    TStrip low(60, Beats({{1000, 70}, {2000, 90}}), 300, 26);
    EXPECT_EQ(low.view.CountY(), 110); // (70 + 90) div 2 + 25, plus 5 %
    EXPECT_FALSE(low.view.grab().isNull());

    TStrip narrow(60, Beats({{1000, 70}, {2000, 90}}), 30, 80);
    // 30 px is narrower than the paddings, so the plot width comes out as 0 rather than negative
    // and no trend is built.
    EXPECT_EQ(narrow.view.CountXLen(), 0);
    EXPECT_TRUE(narrow.view.Lines().Mean.empty());
    EXPECT_FALSE(narrow.view.grab().isNull());
}

TEST(HrViewWidget, ClickAndDragMoveThePosition) {
    test::EnsureQApplication();
    TStrip s(90, Beats({{1000, 70}, {2000, 80}}));
    // Presses left of the plot are ignored and report nothing.
    s.Mouse(QEvent::MouseButtonPress, 10); // left of the plot
    EXPECT_EQ(s.view.PositionTime(), 0);
    EXPECT_TRUE(s.events.empty());
    // Dragging past the end clamps to the recording's length.
    s.Mouse(QEvent::MouseMove, 435); // beyond the end of the recording
    EXPECT_EQ(s.view.PositionTime(), 90000);
    s.Mouse(QEvent::MouseButtonRelease, 435);
    // Moves after the release no longer drag the position.
    s.Mouse(QEvent::MouseMove, 100); // not down any more
    EXPECT_EQ(s.view.PositionTime(), 90000);
    // The drag yields one event. SetPositionTime below clamps to 0 .. TimeLength without adding
    // events.
    EXPECT_EQ(s.events, std::vector<std::int32_t>{90000});
    s.view.SetPositionTime(-5);
    EXPECT_EQ(s.view.PositionTime(), 0);
    s.view.SetPositionTime(100000);
    EXPECT_EQ(s.view.PositionTime(), 90000);
    EXPECT_EQ(s.events.size(), 1u);
}

namespace {

// Runs the main thread's events until aDone holds; false after the tests' wait limit.
bool PumpUntil(const std::function<bool()>& aDone) {
    QElapsedTimer timer;
    timer.start();
    while (!aDone()) {
        // Events run in slices of at most 10 ms, so the limit check comes round often.
        if (timer.elapsed() > cWaitLimit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits without running events, so that calls queued for the main thread stay queued.
bool WaitUntil(const std::function<bool()>& aDone) {
    const auto deadline = std::chrono::steady_clock::now() + cWaitLimit;
    while (!aDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Checked once more after the deadline, so a condition met at the last moment still counts.
    return aDone();
}

// The source is set last, after size and start time, so the strip reads its beats for the final
// geometry. aStart is a TDateTime, where 0.4 is a time of day.
void ShowOn(THrView& aView, TEcgSignal* aSource, int aW = 440, int aH = 120, TDateTime aStart = 0.4) {
    aView.SetPixelsPerMm(4.0);
    aView.resize(aW, aH);
    aView.SetStartTime(aStart);
    aView.SetEcgProcessor(aSource);
}

// A beat every 800 ms at aHr for aSeconds, with a gap in the middle.
TBeatArray Steady(std::int32_t aSeconds, std::int32_t aHr) {
    TBeatArray beats;
    for (std::int32_t t = 0; t < aSeconds * 1000; t += 800)
        beats.push_back(TBeat::Create(t, t / 800 == aSeconds / 2 ? 0 : aHr + t / 800 % 7));
    return beats;
}

// What a strip shows, against one that read the same beats on the main thread.
void ExpectSameStrip(THrView& aShown, THrView& aExpected) {
    EXPECT_EQ(aShown.Lines().Mean, aExpected.Lines().Mean);
    EXPECT_EQ(aShown.Lines().Min, aExpected.Lines().Min);
    EXPECT_EQ(aShown.Lines().Max, aExpected.Lines().Max);
    EXPECT_EQ(aShown.CountY(), aExpected.CountY());
    EXPECT_TRUE(aShown.ScreenBitmap() == aExpected.ScreenBitmap());
    // The three times are the start, inside the strip, and near the end of a 300 s source.
    for (const std::int32_t t : {0, 30'000, 299'000}) {
        aShown.SetPositionTime(t);
        aExpected.SetPositionTime(t);
        EXPECT_EQ(aShown.LegendText(), aExpected.LegendText()) << t;
    }
    EXPECT_TRUE(aShown.grab().toImage() == aExpected.grab().toImage());
}

} // namespace

TEST(HrViewBackground, ARecordingsTrendFillsInOnceItsBeatsAreRead) {
    test::EnsureQApplication();
    test::TempDir dir;
    const auto path = dir / "r.zar";
    // Writes a 600 s recording at 250 Hz to read through the real file class.
    test::WriteTestRecording(path, {3, 250, esBipolar, rmDirect}, 250 * 600);
    TBsecRecordFile file(path, rfmRead);
    THrView shown;
    ShowOn(shown, &file);
    // The strip is there at once, with its axes; the beats are read away from this thread.
    EXPECT_EQ(shown.TimeLength(), 600'000 - 4);
    EXPECT_TRUE(shown.Lines().Mean.empty());
    // The legend has no rate part while the beats are still being read.
    EXPECT_TRUE(shown.LegendText() == shown.LegendText().section(QLatin1Char(' '), 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return !shown.BeatsPending(); }));

    test::TFakeEcgSignal same;
    same.Length = file.EcgLength();
    same.MeasFreq = file.EcgMeasFreq();
    same.Beats = file.GetBeatChannelBuf(0, shown.TimeLength());
    // Guards against a trivial comparison: the recording must have yielded hundreds of beats.
    ASSERT_GT(same.Beats.size(), 700u);
    THrView expected;
    ShowOn(expected, &same);
    ASSERT_FALSE(expected.Lines().Mean.empty());
    ExpectSameStrip(shown, expected);
}

TEST(HrViewBackground, RebuildsDrawFromTheBeatsAlreadyRead) {
    test::EnsureQApplication();
    test::TGatedSource source(300, Steady(300, 70));
    THrView view;
    ShowOn(view, &source.Source);
    ASSERT_TRUE(PumpUntil([&] { return !view.BeatsPending(); }));
    view.resize(600, 150);
    view.SetStartTime(0.5);
    // A new size and start time must be drawn from the beats already held, without opening the
    // source again.
    view.UpdateView();
    EXPECT_FALSE(view.BeatsPending());
    EXPECT_EQ(source.Log->Opened, 1);
    test::TFakeEcgSignal same;
    same.Length = source.Source.Length;
    same.Beats = source.Source.Beats;
    THrView expected;
    ShowOn(expected, &same, 600, 150, 0.5);
    ExpectSameStrip(view, expected);

    // A source that grew is read again, for its new length.
    source.Source.Length += 250 * 60;
    view.UpdateView();
    EXPECT_TRUE(view.BeatsPending());
    ASSERT_TRUE(PumpUntil([&] { return !view.BeatsPending(); }));
    EXPECT_EQ(source.Log->Opened, 2);
    EXPECT_EQ(view.TimeLength(), 360'000);
}

TEST(HrViewBackground, ANewerSourceCancelsTheOlderReadAndNeverShowsItsBeats) {
    test::EnsureQApplication();
    for (const bool delivered : {false, true}) {
        SCOPED_TRACE(delivered ? "older beats already on their way" : "older read still running");
        // Delivered: the older read runs to the end before the switch. Otherwise it is held at its
        // gate.
        test::TGatedSource older(300, Steady(300, 60), !delivered);
        test::TGatedSource newer(300, Steady(300, 130));
        THrView view;
        ShowOn(view, &older.Source);
        if (delivered)
            ASSERT_TRUE(WaitUntil([&] { return older.Log->Closed == 1 && !view.BeatReader().Busy(); }));
        else
            ASSERT_TRUE(older.Gate->AwaitReached());
        view.SetEcgProcessor(&newer.Source);
        // The older read is released only after the switch, so it can only reach a cancel.
        if (!delivered) older.Gate->Open();

        test::TFakeEcgSignal same;
        same.Length = newer.Source.Length;
        same.Beats = newer.Source.Beats;
        THrView expected;
        ShowOn(expected, &same);
        // At every turn of the event loop the strip has no trend yet or the newer one.
        ASSERT_TRUE(PumpUntil([&] {
            // Checked at every turn, so even a single frame showing the older beats would fail.
            EXPECT_TRUE(view.Lines().Mean.empty() || view.Lines().Mean == expected.Lines().Mean);
            return !view.BeatsPending();
        }));
        ExpectSameStrip(view, expected);
        if (!delivered) {
            // Only the gated read is known to stop at its first window; the delivered one has
            // already read them all.
            EXPECT_EQ(older.Log->Windows, 1);
        }
        EXPECT_EQ(older.Log->Closed, 1);
    }
}

TEST(HrViewBackground, ClosingTheSourceOrTheStripEndsItsRead) {
    test::EnsureQApplication();
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "strip destroyed" : "source closed");
        // The source is gated, so the strip's read is in the middle of a window when the source or
        // strip goes away.
        test::TGatedSource source(300, Steady(300, 70), true);
        auto view = std::make_unique<THrView>();
        ShowOn(*view, &source.Source);
        ASSERT_TRUE(source.Gate->AwaitReached());
        // Opens the gate 20 ms later, so the destructor or SetEcgProcessor(nullptr) below must
        // wait for the read to leave its window.
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            source.Gate->Open();
        });
        if (destroy) {
            view.reset();
        } else {
            view->SetEcgProcessor(nullptr);
            // Pending clears as soon as the source is dropped, but the old trend goes only once
            // events run.
            EXPECT_FALSE(view->BeatsPending());
            // Once the event loop comes round.
            QCoreApplication::processEvents();
            EXPECT_TRUE(view->Lines().Mean.empty());
        }
        // The read has let go of its file by now.
        EXPECT_EQ(source.Log->Closed, 1);
        opener.join();
    }
}
