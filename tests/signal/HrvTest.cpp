// Heart-rate-variability statistics on RR lists whose figures were worked out by hand.

#include "base/Errors.h"
#include "signal/HrvProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kestrova;

namespace {

THrvProcessor Processed(const std::vector<std::int32_t>& rr) {
    THrvProcessor p;
    p.SetRrList(rr);
    p.Process();
    return p;
}

} // namespace

// Seven intervals: mean 5750/7, deviations -21.4, 28.6, -41.4, 78.6, -1.4, -61.4, 18.6;
// differences 50, -70, 120, -80, -60, 80 with mean 20/3; one autocovariance lag.
TEST(Hrv, SevenIntervalsByHand) {
    const THrvProcessor p = Processed({800, 850, 780, 900, 820, 760, 840});
    const THrvResRec& r = p.Res();
    EXPECT_EQ(p.Count(), 7);
    EXPECT_NEAR(r.RRm, 821.42857, 1e-3);
    EXPECT_NEAR(r.Disp, 1897.9592, 1e-2); // 13285.71 / 7
    EXPECT_NEAR(r.SDNN, 43.56557, 1e-3);
    EXPECT_NEAR(r.RMSSD, 79.51240, 1e-3); // sqrt(37933.3 / 6): deviations from the mean difference
    EXPECT_NEAR(r.pNN50, 83.33333, 1e-3); // 5 of 6: the difference of exactly 50 does not count
    ASSERT_EQ(p.R().size(), 7U);
    EXPECT_NEAR(p.R()[0], -888.04665, 1e-2); // -6216.3 / 7
    EXPECT_EQ(p.R()[1], 0.0F);

    // Spectrum: 2 * |2 * R0 * cos(w) + Disp| at about 0.005 * (b + 1) cycles per interval.
    ASSERT_EQ(p.G().size(), 199U);
    for (int b = 0; b < 100; ++b) {
        const double w = 2 * std::numbers::pi * 0.005 * (b + 1);
        EXPECT_NEAR(p.G()[static_cast<std::size_t>(b)],
                    2 * std::fabs(2 * -888.04665 * std::cos(w) + 1897.9592), 0.05)
            << b;
    }
    EXPECT_EQ(p.G()[100], 0.0F);
    EXPECT_NEAR(r.TP, 1202.1563, 0.05);
    EXPECT_NEAR(r.VLF, 9.7543, 0.01);
    EXPECT_NEAR(r.LF, 105.9555, 0.01);
    EXPECT_NEAR(r.HF, 1086.4465, 0.05);
    EXPECT_NEAR(r.LFn, 8.88589, 1e-3);
    EXPECT_NEAR(r.HFn, 91.11411, 1e-3);
    EXPECT_NEAR(r.LF_HF, 0.0975249, 1e-5);

    // 760 in (750, 765] is bin 49; 780 in (765, 780] bin 50; each is 100/7 %.
    ASSERT_EQ(p.Hist().size(), 150U);
    for (const int bin : {49, 50, 52, 53, 54, 55, 58})
        EXPECT_NEAR(p.Hist()[static_cast<std::size_t>(bin)], 100.0 / 7, 1e-4);
    EXPECT_EQ(p.Hist()[51], 0.0F);

    EXPECT_EQ(r.Variability, rtNorm);     // SDNN 43.6
    EXPECT_EQ(r.Parasympathetic, rtHigh); // HF above 1000
    EXPECT_EQ(r.Sympathetic, rtLow);      // LF/HF below 1
    EXPECT_EQ(r.Baroreflex, rtLow);       // LF below 300
}

// Two intervals: no autocovariance, so the spectrum is flat at 2 * Disp = 5000.
TEST(Hrv, TwoIntervalsFlatSpectrum) {
    const THrvProcessor p = Processed({800, 900});
    const THrvResRec& r = p.Res();
    EXPECT_FLOAT_EQ(r.Disp, 2500);
    EXPECT_FLOAT_EQ(r.SDNN, 50);
    EXPECT_FLOAT_EQ(r.RMSSD, 0); // one difference: no deviation from its own mean
    EXPECT_FLOAT_EQ(r.pNN50, 100);
    EXPECT_NEAR(r.TP, 2000, 0.01); // 80 bins
    EXPECT_NEAR(r.VLF, 175, 0.01); // 7 bins
    EXPECT_NEAR(r.LF, 575, 0.01);  // 23 bins
    EXPECT_NEAR(r.HF, 1250, 0.01); // 50 bins
    EXPECT_NEAR(r.LFn, 100 * 575 / 1825.0, 1e-3);
    EXPECT_NEAR(r.HFn, 100 * 1250 / 1825.0, 1e-3);
    EXPECT_NEAR(r.LF_HF, 0.46, 1e-5);
    EXPECT_EQ(r.Variability, rtNorm);
    EXPECT_EQ(r.Parasympathetic, rtHigh);
    EXPECT_EQ(r.Sympathetic, rtLow);
    EXPECT_EQ(r.Baroreflex, rtNorm);
}

TEST(Hrv, DivisionsThatFailRaise) {
    // A constant series has no power at all: the normalised powers divide by zero.
    THrvProcessor constant;
    constant.SetRrList(std::vector<std::int32_t>(40, 800));
    EXPECT_THROW(constant.Process(), EZeroDivide);
    EXPECT_FLOAT_EQ(constant.Res().RRm, 800);
    EXPECT_FLOAT_EQ(constant.Res().Disp, 0);
    EXPECT_FLOAT_EQ(constant.Res().RMSSD, 0);
    EXPECT_FLOAT_EQ(constant.Res().pNN50, 0);
    for (int b = 0; b < 100; ++b)
        EXPECT_EQ(constant.G()[static_cast<std::size_t>(b)], 0.0F);

    THrvProcessor none;
    none.SetRrList({});
    EXPECT_THROW(none.Process(), EZeroDivide);
    EXPECT_THROW(none.Correction(), EZeroDivide);
    THrvProcessor one;
    one.SetRrList({800});
    EXPECT_THROW(one.Process(), EZeroDivide);
    EXPECT_NO_THROW(one.Correction());
}

TEST(Hrv, CorrectionReplacesOutliers) {
    std::vector<std::int32_t> rr;
    for (int i = 0; i < 20; ++i)
        rr.push_back(800 + (i % 3) * 10);
    auto middle = rr;
    middle[9] = 2000;
    THrvProcessor p;
    p.SetRrList(middle);
    p.Correction();
    EXPECT_EQ(p.RR()[9], p.RR()[8]);
    EXPECT_EQ(p.RR()[10], 810.0F);

    auto first = rr;
    first[0] = 2000;
    THrvProcessor q;
    q.SetRrList(first);
    q.Correction();
    float sum = 0;
    for (const std::int32_t v : first)
        sum += static_cast<float>(v);
    EXPECT_NEAR(q.RR()[0], sum / 20, 1e-3); // the mean, outlier included
    EXPECT_EQ(q.RR()[1], 810.0F);
}

TEST(Hrv, HistogramEdges) {
    THrvProcessor p = Processed({30, 31, 15, 1515, 1516, 45, 46, 900});
    const auto& h = p.Hist();
    EXPECT_FLOAT_EQ(h[0], 100.0F / 8);  // 30 falls in (15, 30]
    EXPECT_FLOAT_EQ(h[1], 200.0F / 8);  // 31 and 45
    EXPECT_FLOAT_EQ(h[2], 100.0F / 8);  // 46
    EXPECT_FLOAT_EQ(h[99], 100.0F / 8); // 1515; 15 and 1516 fall nowhere
    float total = 0;
    for (int i = 0; i < 100; ++i)
        total += h[static_cast<std::size_t>(i)];
    EXPECT_FLOAT_EQ(total, 600.0F / 8); // all but 15 and 1516
}

// Longer than 1,001 intervals: every successive difference counts.
TEST(Hrv, LongSeriesTakenWhole) {
    std::vector<std::int32_t> rr;
    for (int i = 0; i < 5000; ++i)
        rr.push_back(i < 1001 ? 800 : (i % 2 == 0 ? 800 : 900));
    const THrvProcessor p = Processed(rr);
    EXPECT_EQ(p.Count(), 5000);
    EXPECT_NEAR(p.Res().pNN50, 100.0 * 3999 / 4999, 1e-2); // differences of 100 from interval 1,001 on
    EXPECT_GT(p.Res().RMSSD, 80.0F);
}
