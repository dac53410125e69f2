/*
 * Checks the 12-lead beat panel and its free helpers: constants derived from the sampling rate,
 * the choice of derivative filter, the axis angle and the codes that mark missing samples. The
 * panel takes a signal through SetECG. SetData with a beat time then cuts a window around that
 * beat and fills one parameter record per channel, up to twelve. Offsets in a record count samples
 * relative to BeatInWindow, so they are turned into milliseconds with 1000/f. The edge cases
 * covered are missing samples, a flat lead, clamped windows and signals shorter than a window.
 */
#include "ui/KV2ECG12cmp.h"

#include "support/QtTestApp.h"
#include "support/SyntheticBeat.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

using namespace kestrova;

using TBeats = test::TSyntheticBeats;

// The offsets must be signed 32-bit so that negative sample offsets such as -200 hold exactly.
TEST(ECG12, OffsetFieldsAre32Bit) {
    TkvECG12ParamRec r;
    static_assert(std::is_same_v<decltype(r.r_dR), std::int32_t>);
    static_assert(std::is_same_v<decltype(r.r_qR), std::int32_t>);
    static_assert(std::is_same_v<decltype(r.r_RS), std::int32_t>);
    static_assert(std::is_same_v<decltype(r.r_q1R), std::int32_t>);
    r.r_dR = -200;
    EXPECT_EQ(r.r_dR, -200);
}

TEST(ECG12, ConstantsFollowTheRate) {
    // At 500 Hz the buffer is 2000 samples (4 s), and fMaxRT2 of 284 samples is 568 ms.
    const TkvECG12Constants c = ECG12Constants(500);
    EXPECT_EQ(c.fLength, 500);
    EXPECT_EQ(c.fBufferLengthTimeCount, 2000);
    EXPECT_EQ(c.fMaxPR, 150);
    EXPECT_EQ(c.fMaxRT, 230);
    EXPECT_EQ(c.fMaxRT2, 284);
    EXPECT_EQ(c.fMinRT2, 95);
    EXPECT_EQ(c.fqRMax, 40);
    EXPECT_EQ(c.fqnRMax, 60);
    EXPECT_EQ(c.fRjMax, 80);
    EXPECT_EQ(c.fSmallStep, 8); // 7.5 rounds to even
    // At 100 Hz the small step is 1.5, which rounds to the even value 2.
    EXPECT_EQ(ECG12Constants(100).fSmallStep, 2);
    EXPECT_EQ(c.f1mv_Value, cWindowMillivolt);
}

// The filter widens with the rate. Below 200 Hz it has 7 taps and divisor 4, from 200 it keeps 7
// taps with divisor 8, from 400 it has 11 taps with divisor 18, and from 800 it has 15 taps with
// divisor 40. In each case the offset is (taps - 1) / 2, and there is one coefficient per tap.
TEST(ECG12, DerivativeFilterByRate) {
    struct Case {
        int rate, taps, offset, divisor;
    };
    for (const Case k : {Case{199, 7, 3, 4}, Case{200, 7, 3, 8}, Case{399, 7, 3, 8}, Case{400, 11, 5, 18},
                         Case{799, 11, 5, 18}, Case{800, 15, 7, 40}, Case{1000, 15, 7, 40}}) {
        const TkvDigFilter& f = *DifFilterForRate(k.rate);
        EXPECT_EQ(f.fTaps, k.taps) << k.rate;
        EXPECT_EQ(f.fOffset, k.offset) << k.rate;
        EXPECT_EQ(f.fDivisor, k.divisor) << k.rate;
        EXPECT_EQ(static_cast<int>(f.fCoef.size()), k.taps);
    }
}

TEST(ECG12, AxisAngle) {
    EXPECT_EQ(AxisAngle(1, 1), 60);
    EXPECT_EQ(AxisAngle(10, 10), 60);
    EXPECT_EQ(AxisAngle(10, -5), 0);
    EXPECT_EQ(AxisAngle(-5, 10), 120);
    EXPECT_EQ(AxisAngle(-3, -5), cUndefinedAngle); // both negative
    EXPECT_EQ(AxisAngle(0, 5), cUndefinedAngle);
    EXPECT_EQ(AxisAngle(5, 0), cUndefinedAngle);
    EXPECT_EQ(AxisAngle(21, 5), cUndefinedAngle);
    EXPECT_EQ(AxisAngle(5, -21), cUndefinedAngle);
    EXPECT_EQ(AxisAngle(20, 20), 60);
}

// Only the listed codes count as missing; their neighbours 32765 and 24574, as well as 0 and
// -32767, are ordinary samples.
TEST(ECG12, MissingSampleValues) {
    for (int v : {32767, 32766, 24575})
        EXPECT_TRUE(IsMissingSample(v)) << v;
    for (int v : {0, 32765, -32767, 24574})
        EXPECT_FALSE(IsMissingSample(v)) << v;
}

// SetData before any SetECG leaves no channels, a null record and an undefined angle, and the
// panel still paints.
TEST(ECG12, NoSignalDoesNothing) {
    test::EnsureQApplication();
    TkvECG12BeatPanel panel;
    panel.resize(300, 200);
    panel.SetData(650);
    EXPECT_EQ(panel.GetChannelCount(), 0);
    EXPECT_EQ(panel.GetChannelData(0), nullptr);
    EXPECT_EQ(panel.Alfa(), cUndefinedAngle);
    const QImage image = panel.grab().toImage();
    EXPECT_FALSE(image.isNull());
}

class ECG12Rates : public ::testing::TestWithParam<int> {};

// Runs at each rate in the suite with two millivolt scales, so the results must not depend on the
// amplitude units.
TEST_P(ECG12Rates, MeasuresASyntheticBeat) {
    test::EnsureQApplication();
    const int f = GetParam();
    for (const float mv : {1000.0F, 204800.0F}) {
        TBeats beats(f, mv);
        TkvECG12BeatPanel panel;
        panel.SetECG(&beats.sig);
        // At 500 Hz the beat is sample 2505.
        const int beat = 5 * f + f / 100; // a little after the R peak
        panel.SetData(beat);
        ASSERT_EQ(panel.GetChannelCount(), 12);
        const TkvECG12ParamRec& r = *panel.GetChannelData(1);
        ASSERT_TRUE(r.fMeasured);
        const double ms = 1000.0 / f;
        SCOPED_TRACE(testing::Message() << f << " Hz, " << mv);
        // With the R peak f/100 samples before the beat, r_dR is about -f/100 and the mark sits f
        // + f/3 samples into the window. At 500 Hz that is 666, so R lands near 661.
        EXPECT_NEAR(panel.BeatInWindow() + r.r_dR, f + f / 3 - f / 100, 1);
        EXPECT_NEAR(r.rRa / static_cast<double>(cWindowMillivolt), 1.5, 0.15);
        EXPECT_LT(r.rSa, 0);
        EXPECT_LT(r.rQa, 0);
        // The QRS width is q-to-R plus R-to-j in samples, times the milliseconds per sample.
        const double qrs = (r.r_qR + r.r_Rj) * ms;
        EXPECT_GT(qrs, 30);
        EXPECT_LT(qrs, 140);
        EXPECT_NEAR(r.r_RT * ms, 300, 40);
        EXPECT_GT(r.r_RT2 * ms, r.r_RT * ms);
        // The limit of 568 ms equals fMaxRT2 at 500 Hz, 284 samples at 2 ms each.
        EXPECT_LT(r.r_RT2 * ms, 568);
        EXPECT_NEAR(r.rTa / static_cast<double>(cWindowMillivolt), 0.3, 0.1);
        // Leads I and III equal: 60 degrees.
        EXPECT_EQ(panel.Alfa(), 60);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ECG12Rates, ::testing::Values(250, 500, 1000));

TEST(ECG12, AFlatLeadHasNoDurations) {
    test::EnsureQApplication();
    TBeats beats(500);
    beats.gain[4] = 0;
    TkvECG12BeatPanel panel;
    panel.SetECG(&beats.sig);
    panel.SetData(2500);
    const TkvECG12ParamRec& r = *panel.GetChannelData(4);
    EXPECT_EQ(r.r_qR + r.r_Rj + r.r_RT2 + r.r_P1 + r.r_P2 + r.r_PQ, 0);
    EXPECT_GT(panel.GetChannelData(0)->r_RT2, 0);
}

TEST(ECG12, TheBeatMarkFollowsAClampedWindow) {
    test::EnsureQApplication();
    const int f = 500;
    TBeats beats(f);
    TkvECG12BeatPanel panel;
    panel.SetECG(&beats.sig);
    // A window of 666 samples before beat 505 would start at -161. It is clamped to 0, so the mark
    // lies at the beat itself.
    panel.SetData(f + 5); // the window would start before the signal
    EXPECT_EQ(panel.BeatInWindow(), f + 5);
    const TkvECG12ParamRec& r = *panel.GetChannelData(0);
    ASSERT_TRUE(r.fMeasured);
    EXPECT_NEAR(panel.BeatInWindow() + r.r_dR, f, 1);
    // Near the end the window is cut; nothing is read beyond it.
    panel.SetData(beats.sig.Length - 3);
    // 4 * f equals fBufferLengthTimeCount, so even a window cut short near the end never holds
    // more than one buffer.
    EXPECT_LE(panel.GetChannelData(0)->fRaw.size(), static_cast<std::size_t>(4 * f));
}

TEST(ECG12, NoSignalValuesAreMissing) {
    test::EnsureQApplication();
    const int f = 250;
    TBeats beats(f);
    auto at = beats.sig.EcgAt;
    // Channel 3 is entirely 32767, and one sample in every 50 on the other channels is 32766. Lead
    // II must still measure within tolerance by skipping those samples.
    beats.sig.EcgAt = [at](std::int32_t ch, std::int32_t tc) {
        if (ch == 3) return std::int32_t{32767};
        if (tc % 50 == 7) return std::int32_t{32766};
        return at(ch, tc);
    };
    TkvECG12BeatPanel panel;
    panel.SetECG(&beats.sig);
    panel.SetData(5 * f);
    EXPECT_FALSE(panel.GetChannelData(3)->fMeasured);
    const TkvECG12ParamRec& r = *panel.GetChannelData(1);
    ASSERT_TRUE(r.fMeasured);
    EXPECT_NEAR(r.rRa / static_cast<double>(cWindowMillivolt), 1.5, 0.15);
    // At 250 Hz each sample is 4 ms.
    EXPECT_NEAR(r.r_RT * 4, 300, 40);
}

// Even with 14 channels in the signal, records are made for the first 12 only.
TEST(ECG12, AtMostTwelveChannelsAreMeasured) {
    test::EnsureQApplication();
    TBeats beats(250);
    beats.sig.ChannelCount = 14;
    beats.sig.EcgAt = [](std::int32_t, std::int32_t) { return 0; };
    TkvECG12BeatPanel panel;
    panel.SetECG(&beats.sig);
    panel.SetData(1000);
    EXPECT_EQ(panel.GetChannelCount(), 12);
}

TEST(ECG12, PaintsCellsWithTheComplex) {
    test::EnsureQApplication();
    TBeats beats(500);
    TkvECG12BeatPanel panel;
    panel.resize(400, 300);
    panel.SetECG(&beats.sig);
    panel.SetData(2500);
    const QImage image = panel.grab().toImage();
    // The pixel at (50, 50) must be the cell background, and more than 20 yellow pixels in the
    // top-left cell show the complex was drawn.
    EXPECT_EQ(image.pixelColor(50, 50), QColor(0, 0, 128)); // navy background
    int yellow = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (image.pixelColor(x, y) == QColor(255, 255, 64)) ++yellow;
    EXPECT_GT(yellow, 20);
}

TEST(ECG12, ShortAndEdgeWindowsStayInside) {
    test::EnsureQApplication();
    // Lengths from 1 sample upward, with beats before the start, at both ends and far past the
    // end. A raw window never exceeds 1000 samples, which is 4 × 250.
    for (const int length : {1, 2, 3, 10, 100, 700}) {
        TBeats beats(250);
        beats.sig.Length = length;
        TkvECG12BeatPanel panel;
        panel.resize(200, 150);
        panel.SetECG(&beats.sig);
        for (const int beat : {-5, 0, 1, length / 2, length - 1, length, length + 400}) {
            panel.SetData(beat);
            for (int ch = 0; ch < panel.GetChannelCount(); ++ch)
                EXPECT_LE(panel.GetChannelData(ch)->fRaw.size(), 1000u);
            EXPECT_FALSE(panel.grab().toImage().isNull());
        }
    }
}
