/*
 * Tests the pure geometry behind the ECG strip. It covers millimetre and pixel conversion, the
 * grid in millimetres and in pixels, the speed and amplitude scales, and how samples become
 * polylines (runs). Runs break at gap codes and quality changes and respond to flip, electrode
 * control, the calibration pulse, clamping, sweep wrapping and per-column thinning. Most cases
 * start from Unit(): one pixel per sample and per unit with the base line at y = 100, so a value v
 * lands at y = 100 - v and the expected points can be read off directly.
 */
#include "ui/StripGeometry.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace kestrova;

namespace {

// Keeps only the points of each run so that whole run lists can be compared with one EXPECT_EQ.
std::vector<std::vector<QPoint>> Points(const std::vector<TTraceRun>& aRuns) {
    std::vector<std::vector<QPoint>> out;
    for (const TTraceRun& r : aRuns)
        out.push_back(r.Points);
    return out;
}

// Rate 4 means each quality flag covers four samples, which the quality cases below count on.
TTraceGeometry Unit() {
    TTraceGeometry g;
    g.PixelsPerSample = 1.0;
    g.PixelsPerUnit = 1.0;
    g.BaseLine = 100;
    g.Rate = 4;
    return g;
}

} // namespace

TEST(StripGeometry, MillimetresToScreenPixels) {
    struct Case {
        double Mm;
        int Pixels;
    };
    for (const Case c : {Case{1, 4}, Case{5, 18}, Case{10, 36}, Case{25, 89}, Case{0, 0}, Case{-3, 0}})
        EXPECT_EQ(MmToPixels(c.Mm), c.Pixels) << c.Mm;
    EXPECT_EQ(MmToPixels(10, 0.1), 100);
    EXPECT_EQ(MmToPixels(10, 0), 0);
    EXPECT_DOUBLE_EQ(PixelsToMm(1000), 280.0);
}

// Truncates toward zero (2.9 becomes 2, -2.9 becomes -2), pins huge values and infinity at plus or
// minus cTraceOffsetLimit, and maps NaN to 0, so later int arithmetic on pixel offsets never gets
// an out-of-range double.
TEST(StripGeometry, ClampTruncHoldsWildValues) {
    EXPECT_EQ(ClampTrunc(2.9), 2);
    EXPECT_EQ(ClampTrunc(-2.9), -2);
    EXPECT_EQ(ClampTrunc(1e300), static_cast<int>(cTraceOffsetLimit));
    EXPECT_EQ(ClampTrunc(-1e300), -static_cast<int>(cTraceOffsetLimit));
    EXPECT_EQ(ClampTrunc(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(ClampTrunc(std::numeric_limits<double>::infinity()), static_cast<int>(cTraceOffsetLimit));
}

// On a 12 x 5 mm grid the dots sit on every whole millimetre except multiples of 5. Column lines
// fall at 0, 5 and 10 mm; those at 0 and 10 are solid and the 5 mm line is not. Two row lines span
// the 5 mm height.
TEST(StripGeometry, GridInMillimetres) {
    const TStripGridMm g = StripGridMm(12, 5);
    EXPECT_EQ(g.DotColumns, (std::vector<double>{1, 2, 3, 4, 6, 7, 8, 9, 11, 12}));
    EXPECT_EQ(g.DotRows, (std::vector<double>{1, 2, 3, 4}));
    ASSERT_EQ(g.Columns.size(), 3U);
    EXPECT_TRUE(g.Columns[0].Solid);
    EXPECT_FALSE(g.Columns[1].Solid);
    EXPECT_TRUE(g.Columns[2].Solid);
    EXPECT_DOUBLE_EQ(g.Columns[2].Pos, 10);
    ASSERT_EQ(g.Rows.size(), 2U);
}

TEST(StripGeometry, GridPixelsOnScreen) {
    const TStripGridPixels g = StripGridPixels(QRect(0, 0, 40, 20));
    // Solid lines at 0 and 10 mm (36 px) across, at 0 down; the 5 mm line (18 px) is dotted.
    EXPECT_EQ(g.Solid, (std::vector<QLine>{QLine(0, 0, 0, 19), QLine(36, 0, 36, 19), QLine(0, 0, 39, 0)}));
    // Every other pixel from the first: 10 down the column, then 20 along the row.
    ASSERT_EQ(g.Dotted.size(), 30U);
    // The dotted 5 mm column at x = 18 runs from y = 0 to 18 in steps of 2, giving 10 points. The
    // dotted 5 mm row at y = 18 follows, from x = 0 to 38, giving 20 more.
    EXPECT_EQ(g.Dotted[0], QPoint(18, 0));
    EXPECT_EQ(g.Dotted[9], QPoint(18, 18));
    EXPECT_EQ(g.Dotted[10], QPoint(0, 18));
    EXPECT_EQ(g.Dotted[29], QPoint(38, 18));
    // Minor dots at 1, 2, 3, 4 mm = 4, 7, 11, 14 px; none on a 5 mm mark.
    EXPECT_NE(std::find(g.Dots.begin(), g.Dots.end(), QPoint(4, 4)), g.Dots.end());
    EXPECT_NE(std::find(g.Dots.begin(), g.Dots.end(), QPoint(14, 11)), g.Dots.end());
    EXPECT_NE(std::find(g.Dots.begin(), g.Dots.end(), QPoint(39, 7)), g.Dots.end()); // 11 mm
    EXPECT_EQ(
        std::count_if(g.Dots.begin(), g.Dots.end(), [](QPoint p) { return p.x() == 18 || p.y() == 18; }), 0);
    // A zero-width rectangle yields no dots.
    EXPECT_TRUE(StripGridPixels(QRect(0, 0, 0, 10)).Dots.empty());
}

TEST(StripGeometry, ScalesForSpeedAndAmplitude) {
    // 25 mm/s at 250 Hz: 1,000 px hold 2,800 samples.
    EXPECT_NEAR(1000 / PixelsPerSample(25, 250), 2800.0, 1e-9);
    // A zero sample rate falls back to one pixel per sample. The unit scale is 0 whenever its
    // second argument is zero or negative, so nothing is divided by it.
    EXPECT_DOUBLE_EQ(PixelsPerSample(25, 0), 1.0);
    EXPECT_NEAR(PixelsPerUnit(10, 1000), 10 / 0.28 / 1000, 1e-12);
    EXPECT_EQ(PixelsPerUnit(10, 0), 0.0);
    EXPECT_EQ(PixelsPerUnit(10, -5), 0.0);
}

// G and H are the two gap codes. Any such sample ends the current run and adds no point, except
// under electrode control in a flagged second.
TEST(StripGeometry, TracePolylines) {
    constexpr std::int32_t G = 32767;
    constexpr std::int32_t H = 32766;
    struct Case {
        const char* Name;
        std::vector<std::int32_t> Samples;
        TBoolArray Quality;
        bool Flip;
        bool ElCntrl;
        std::vector<std::vector<QPoint>> Runs;
        std::vector<bool> Flagged;
    };
    // Each expected point is (sample index, 100 - value), or 100 + value when flipped. Under
    // electrode control a flagged second is drawn flat on the base line, and even its trailing gap
    // sample stays in the one flagged run.
    const std::vector<Case> cases = {
        {"all gaps draw nothing", {G, G, H, G}, {}, false, false, {}, {}},
        {"one gap splits",
         {1, 2, G, 3},
         {},
         false,
         false,
         {{QPoint(0, 99), QPoint(1, 98)}, {QPoint(3, 97)}},
         {false, false}},
        {"32766 splits too", {1, H, 1}, {}, false, false, {{QPoint(0, 99)}, {QPoint(2, 99)}}, {false, false}},
        {"flip sends positive values down",
         {5, -5},
         {},
         true,
         false,
         {{QPoint(0, 105), QPoint(1, 95)}},
         {false}},
        {"quality change splits, the turning sample closes the old run",
         {1, 1, 1, 1, 2, 2},
         {false, true},
         false,
         false,
         {{QPoint(0, 99), QPoint(1, 99), QPoint(2, 99), QPoint(3, 99), QPoint(4, 98)}, {QPoint(5, 98)}},
         {false, true}},
        {"electrode control draws flagged seconds on the base line",
         {7, 7, 7, 7, 7, G},
         {true, true},
         false,
         true,
         {{QPoint(0, 100), QPoint(1, 100), QPoint(2, 100), QPoint(3, 100), QPoint(4, 100), QPoint(5, 100)}},
         {true}},
    };
    for (const Case& c : cases) {
        TTraceGeometry g = Unit();
        g.Flip = c.Flip;
        g.ElCntrl = c.ElCntrl;
        const auto runs = BuildTraceRuns(c.Samples, c.Quality, g);
        EXPECT_EQ(Points(runs), c.Runs) << c.Name;
        std::vector<bool> flagged;
        for (const auto& r : runs)
            flagged.push_back(r.Flagged);
        EXPECT_EQ(flagged, c.Flagged) << c.Name;
    }
}

TEST(StripGeometry, RepeatedPointsAreDrawnOnce) {
    // A flat signal at one pixel per three samples gives one point per pixel.
    TTraceGeometry g = Unit();
    // Three samples share each pixel column. A flat signal maps them to one point, and repeats are
    // dropped, so 30 samples give x = 0..9 at y = 100 - 10 = 90.
    g.PixelsPerSample = 1.0 / 3.0;
    const std::vector<std::int32_t> flat(30, 10);
    const auto runs = BuildTraceRuns(flat, {}, g);
    ASSERT_EQ(runs.size(), 1U);
    ASSERT_EQ(runs[0].Points.size(), 10U);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(runs[0].Points[static_cast<std::size_t>(i)], QPoint(i, 90));
}

TEST(StripGeometry, QualityIndexFollowsTheStartSecond) {
    // Starting at sample 6 of a 4 Hz signal, the first quality flag covers samples 6 and 7.
    TTraceGeometry g = Unit();
    // The quality array starts at the second holding StartCount: 6 / 4 = 1. That second ends at
    // global sample 8, so only local samples 0 and 1 take the first flag.
    g.StartCount = 6;
    const auto runs = BuildTraceRuns(std::vector<std::int32_t>(6, 0), {true, false}, g);
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_TRUE(runs[0].Flagged);
    EXPECT_EQ(runs[0].Points.size(), 3U); // samples 0, 1 and the turning sample 2
    EXPECT_FALSE(runs[1].Flagged);
}

TEST(StripGeometry, CalibrationPulseRisesEvenWhenFlipped) {
    TTraceGeometry g = Unit();
    g.Rate = 10;
    g.Flip = true;
    g.PulseCount = 0;
    // PulseCount 0 at Rate 10 starts the pulse at sample 0. The flipped value 50 lies at y = 150,
    // yet the pulse top is 100 - 35 = 65, above the base line.
    g.PulseHeight = 35;
    const auto runs = BuildTraceRuns(std::vector<std::int32_t>(5, 50), {}, g);
    ASSERT_EQ(runs.size(), 1U);
    // Sample 0 opens the pulse (outside it), 1 is high, 2 back on the base line, 3 and 4 past it.
    EXPECT_EQ(runs[0].Points, (std::vector<QPoint>{QPoint(0, 150), QPoint(1, 65), QPoint(2, 100),
                                                   QPoint(3, 150), QPoint(4, 150)}));
}

// A unit scale of 1e300 pushes both offsets far past the int range; each is clamped to
// cTraceOffsetLimit on its side of the base line at 100.
TEST(StripGeometry, WildValuesAreClamped) {
    TTraceGeometry g = Unit();
    g.PixelsPerUnit = 1e300;
    const auto runs = BuildTraceRuns(std::vector<std::int32_t>{2000000000, -2000000000}, {}, g);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].Points[0].y(), 100 - static_cast<int>(cTraceOffsetLimit));
    EXPECT_EQ(runs[0].Points[1].y(), 100 + static_cast<int>(cTraceOffsetLimit));
}

// At 100 Hz with start sample 50 and offset 5, a beat at 2000 ms lands at 200 - 50 + 5 = 155. The
// beat whose second argument is 0 gives no mark, the beat at 9000 ms falls past the 600 samples,
// and RR is the gap to the previous mark, so 2100 - 2000 = 100 ms.
TEST(StripGeometry, BeatMarksShowRrTextWhereItFits) {
    const TBeatArray beats = {TBeat::Create(1000, 60), TBeat::Create(1500, 0), TBeat::Create(2000, 60),
                              TBeat::Create(2100, 60), TBeat::Create(9000, 60)};
    // 100 Hz, one pixel per sample, texts 20 px wide: the markers 10 px apart get no text.
    const auto marks = BuildBeatMarks(beats, 50, 600, 100, 1.0, 5, [](const QString&) { return 20; });
    ASSERT_EQ(marks.size(), 3U);
    EXPECT_EQ(marks[0].X, 55);
    EXPECT_EQ(marks[0].RrMs, 1000);
    EXPECT_FALSE(marks[0].ShowText);
    EXPECT_EQ(marks[1].X, 155);
    EXPECT_EQ(marks[1].RrMs, 1000);
    EXPECT_TRUE(marks[1].ShowText);
    EXPECT_EQ(marks[1].TextCentre, (53 + 153) / 2);
    EXPECT_EQ(marks[2].RrMs, 100);
    EXPECT_FALSE(marks[2].ShowText);
    // A zero rate gives no marks at all.
    EXPECT_TRUE(BuildBeatMarks(beats, 0, 1000, 0, 1.0, 0, {}).empty());
}

// Ten samples from global index 5 on a 10 px sweep: indices 5..9 fill x = 5..9, index 10 wraps to
// x = 0 as a one-point run, and from index 11 the sweep restarts at x = 0. The restart index 11 is
// what comes back in sweepStart. A zero width builds nothing.
TEST(StripGeometry, SweepWrapsAtTheWidthAndRestartsPastTwoWidths) {
    TTraceGeometry g = Unit();
    g.StartCount = 5;
    std::int64_t sweepStart = 0;
    const auto runs = BuildSweepTraceRuns(std::vector<std::int32_t>(10, 0), {}, g, 10, sweepStart);
    std::vector<std::vector<int>> xs;
    for (const TTraceRun& r : runs) {
        xs.emplace_back();
        for (const QPoint& p : r.Points)
            xs.back().push_back(p.x());
    }
    EXPECT_EQ(xs, (std::vector<std::vector<int>>{{5, 6, 7, 8, 9}, {0}, {0, 1, 2, 3}}));
    EXPECT_EQ(sweepStart, 11);
    EXPECT_TRUE(BuildSweepTraceRuns(std::vector<std::int32_t>(3, 0), {}, g, 0, sweepStart).empty());
}

TEST(StripGeometry, ColumnsKeepFourPointsAndTheSamePixels) {
    // 40 samples per pixel column of a jagged signal: the kept points draw the pixels all the
    // samples would.
    TTraceGeometry g = Unit();
    g.PixelsPerSample = 1.0 / 40.0;
    g.BaseLine = 60;
    std::vector<std::int32_t> samples(4000);
    std::uint32_t seed = 7;
    for (auto& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::int32_t>(seed >> 26) - 32;
    }
    std::vector<QPoint> all;
    for (std::size_t i = 0; i < samples.size(); ++i)
        all.emplace_back(static_cast<int>(static_cast<double>(i) * g.PixelsPerSample), 60 - samples[i]);
    const auto runs = BuildTraceRuns(samples, {}, g);
    ASSERT_EQ(runs.size(), 1U);
    // At most four points kept per column, with the first and last points matching the full
    // polyline's.
    EXPECT_LE(runs[0].Points.size(), 4U * 100U);
    EXPECT_EQ(runs[0].Points.front(), all.front());
    EXPECT_EQ(runs[0].Points.back(), all.back());
    const auto draw = [](const std::vector<QPoint>& points) {
        QImage image(110, 130, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        // A pen of width 0 is Qt's cosmetic one-pixel pen, so equal images mean the thinned
        // polyline covers exactly the pixels of the full one.
        p.setPen(QPen(Qt::black, 0));
        p.drawPolyline(points.data(), static_cast<int>(points.size()));
        return image;
    };
    EXPECT_EQ(draw(runs[0].Points), draw(all));
}
