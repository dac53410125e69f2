// The concrete filters: golden outputs, frequency responses measured from impulse
// responses, warm-up, clipping and the history each keeps across Clear.
// Golden values come from an independent model of the same integer arithmetic.

#include "base/Errors.h"
#include "signal/BaselineFilter.h"
#include "signal/EcgSignal.h"
#include "signal/FIRFilter.h"
#include "signal/FilterRectangle.h"
#include "signal/MatrixCircBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using namespace kestrova;

namespace {

constexpr std::int32_t NA = std::numeric_limits<std::int32_t>::min(); // no valid output

std::vector<std::int32_t> Feed(TFilter& f, const std::vector<std::int32_t>& in) {
    std::vector<std::int32_t> out;
    for (const std::int32_t x : in) {
        std::int32_t y = 0;
        bool exists = false;
        f.Add(x, y, exists);
        out.push_back(exists ? y : NA);
    }
    return out;
}

// Gain in dB at frequency f of an impulse response scaled by the impulse size.
double GainDb(const std::vector<std::int32_t>& h, double impulse, double f, double rate = 250.0) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) *
               std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n) / rate);
    return 20.0 * std::log10(std::abs(sum) / impulse);
}

} // namespace

TEST(CircBuffer, RunningIndexWrapsSlotsNotIndex) {
    TCircBuffer<std::int32_t> b(3);
    EXPECT_EQ(b.GetCurLenth(), 0);
    EXPECT_FALSE(b.IsFull());
    for (std::int32_t v = 1; v <= 4; ++v)
        EXPECT_EQ(b.Add(v), v - 1);
    EXPECT_TRUE(b.IsFull());
    EXPECT_EQ(b.GetCurLenth(), 3);
    EXPECT_EQ(b.Back(0), 4);
    EXPECT_EQ(b.Back(2), 2);
    EXPECT_EQ(b.Item(1), 2);
    EXPECT_THROW(b.Item(0), EListError); // overwritten
    EXPECT_THROW(b.Back(3), EListError);
    b.Clear();
    EXPECT_EQ(b.fInd, -1);
    EXPECT_EQ(b.fBuff[0], 4); // contents stay
    b.Fill(9);
    EXPECT_EQ(b.GetCurLenth(), 3);
    EXPECT_EQ(b.Back(2), 9);
}

// The filters that never reset keep adding to the running index; it must run past
// 32 bits without failing.
TEST(CircBuffer, RunningIndexPastThirtyTwoBits) {
    TCircBuffer<std::int32_t> b(13);
    b.SetRunningIndex(std::numeric_limits<std::int32_t>::max() - 5);
    for (std::int32_t v = 0; v < 20; ++v)
        b.Add(v);
    EXPECT_GT(b.fInd, std::int64_t{std::numeric_limits<std::int32_t>::max()});
    EXPECT_EQ(b.Back(0), 19);
    EXPECT_EQ(b.Back(12), 7);
}

namespace {
struct LowPassAt : TFIRFilter {
    LowPassAt() : TFIRFilter(&cFilter250Rec) {}
    void JumpIndex(std::int64_t index) { fBuff.SetRunningIndex(index); }
};
} // namespace

TEST(LowPass, GoldenVectorWithNoSignalSample) {
    const std::vector<std::int32_t> in{635,   -1003, 825,   -1274, 1693, 429,   506,   -1884, 842,  276,
                                       -910,  2869,  -2773, 1742,  2869, 1667,  -2130, -2384, 2730, -1513,
                                       1599,  1818,  1092,  -1802, 48,   32767, 1474,  297,   -631, 729,
                                       -2461, 1423,  -2611, 441,   1082, 1287,  -382,  -519,  858,  2383};
    // Raw while filling (valid from the 7th input), then the 13-tap sum / 32; every
    // window holding the no-signal sample gives it back.
    const std::vector<std::int32_t> expected{
        NA,    NA,    NA,    NA,    NA,    NA,    506,   -1884, 842,   276,   -910, 2869,  150,   20,
        -128,  -88,   98,    570,   775,   969,   689,   388,   47,    -142,  51,   32767, 32767, 32767,
        32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, -400, -69};
    TFilter250 f;
    EXPECT_EQ(f.GetDelay(), 6);
    EXPECT_EQ(f.GetLag(), 6);
    EXPECT_EQ(Feed(f, in), expected);

    // Clear keeps the history, and the running index may run past 32 bits: move it on
    // by whole turns of the ring halfway through.
    LowPassAt g;
    std::vector<std::int32_t> out = Feed(g, std::vector<std::int32_t>(in.begin(), in.begin() + 13));
    g.JumpIndex(12 + 13 * ((std::numeric_limits<std::int32_t>::max() - 20) / 13));
    g.Clear();
    const auto rest = Feed(g, std::vector<std::int32_t>(in.begin() + 13, in.end()));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, expected);
}

TEST(LowPass, FrequencyResponseFromImpulse) {
    constexpr double cImpulse = 1 << 20; // large, since the sum is truncated
    TFilter250 f;
    Feed(f, std::vector<std::int32_t>(12, 0)); // fill the ring
    std::vector<std::int32_t> in(13, 0);
    in[0] = static_cast<std::int32_t>(cImpulse);
    const auto h = Feed(f, in);
    EXPECT_NEAR(GainDb(h, cImpulse, 0), 0.0, 0.01);
    EXPECT_NEAR(GainDb(h, cImpulse, 27), -3.0, 0.3);  // half power near 27 Hz
    EXPECT_NEAR(GainDb(h, cImpulse, 50), -26.0, 1.0); // about 26 dB of damping at 50 Hz
    EXPECT_GT(GainDb(h, cImpulse, 25), -3.0);
    EXPECT_LT(GainDb(h, cImpulse, 29), -3.0);
}

TEST(Notch, GoldenVectorAndLog) {
    const std::vector<std::int32_t> in{13542,  -18871, 10971, -7274, 8135,  7789,  4583,   9124,
                                       12248,  14783,  18844, -6096, 3452,  12719, -11417, -11759,
                                       -13456, -15058, 16796, -4230, -9952, 17235, -2307,  5591};
    const std::vector<std::int32_t> expected{10742, -16423, 14674, -9429,  5119,  4606,  5655,   11507,
                                             11200, 11556,  16560, -872,   10794, 9136,  -15018, -6080,
                                             -7855, -15484, 6681,  -11214, -1255, 21762, -7489,  2586};
    TFilter50f250 f;
    EXPECT_EQ(f.GetDelay(), 0);
    EXPECT_EQ(Feed(f, in), expected);

    TFilter50f250 g;
    g.fLog = true;
    Feed(g, {5});
    // x, v, u, w, y: v = 5, u = 5 - 140/256 = 5, w = 5, y = 5.
    EXPECT_EQ(g.fLogStr, "\t5\t0005\t0005\t0005\t0005");
    Feed(g, {-300});
    EXPECT_EQ(g.fLogStr.substr(0, 11), "\t-300\t-0298"); // -300 - 0 + (-295)/256 + 1000/256
}

TEST(Notch, FrequencyResponseFromImpulse) {
    constexpr double cImpulse = 100000; // large against truncation, small enough for 32-bit products
    TFilter50f250 f;
    std::vector<std::int32_t> in(600, 0);
    in[0] = static_cast<std::int32_t>(cImpulse);
    const auto h = Feed(f, in);
    EXPECT_EQ(h.back(), 0); // the response has died out
    EXPECT_NEAR(GainDb(h, cImpulse, 0), 0.0, 0.05);
    EXPECT_NEAR(GainDb(h, cImpulse, 125), 0.0, 0.05);
    EXPECT_LT(GainDb(h, cImpulse, 50), -40.0);
    for (const double f48 : {48.0, 52.0})
        EXPECT_NEAR(GainDb(h, cImpulse, f48), -17.0, 1.0) << f48;
    for (const double f45 : {45.0, 55.0})
        EXPECT_NEAR(GainDb(h, cImpulse, f45), -6.0, 1.0) << f45;
}

TEST(Notch, SettlesOnSineAndConstant) {
    TFilter50f250 f;
    std::vector<std::int32_t> sine;
    for (int n = 0; n < 500; ++n)
        sine.push_back(
            static_cast<std::int32_t>(std::lround(5000 * std::sin(2 * std::numbers::pi * 50 * n / 250.0))));
    const auto out = Feed(f, sine);
    for (std::size_t n = 400; n < out.size(); ++n)
        EXPECT_LE(std::abs(out[n]), 20) << n;

    TFilter50f250 g;
    const auto flat = Feed(g, std::vector<std::int32_t>(200, 1234));
    EXPECT_EQ(flat.back(), 1234);
}

TEST(Baseline, GoldenVectorWithClippingAndHistoryAcrossClear) {
    std::vector<std::int32_t> in;
    for (int i = 0; i < 30; ++i)
        in.push_back(1000 + 37 * i);
    for (int i = 0; i < 10; ++i)
        in.push_back(9000);
    for (int i = 0; i < 15; ++i)
        in.push_back(200 * i - 3000);
    // No output for 21 samples; then the oldest y of the ring; a |y| above the
    // threshold gives exactly +-6000 and switches the pole to 0.92.
    std::vector<std::int32_t> expected(21, NA);
    for (const std::int32_t v : {1777, 1777, 1777, 1777, 1777, 1777, 1777, 1777,  1777, 6000, 6000, 6000,
                                 6000, 6000, 1777, 1777, 1777, 1777, 1777, -6000, 1777, 1777, 1812, 1847,
                                 1882, 1917, 1952, 1987, 2022, 2057, 8982, 8263,  7602, 6994})
        expected.push_back(v);
    TBaselineFilter f;
    EXPECT_EQ(f.GetDelay(), 22);
    EXPECT_EQ(f.GetLag(), 21);
    EXPECT_EQ(Feed(f, in), expected);

    // Clear restarts the warm-up but keeps the pole state: the first output carries it.
    f.Clear();
    std::vector<std::int32_t> in2;
    for (int i = 0; i < 25; ++i)
        in2.push_back(500 + 3 * i);
    std::vector<std::int32_t> expected2(21, NA);
    expected2.insert(expected2.end(), 4, -2002);
    EXPECT_EQ(Feed(f, in2), expected2);
}

TEST(Baseline, PassbandFromImpulseAndDriftRemoval) {
    constexpr double cImpulse = 40000; // below the threshold of 42,000
    TBaselineFilter42000 f;
    Feed(f, std::vector<std::int32_t>(22, 0));
    std::vector<std::int32_t> in(2500, 0); // 10 s: whole cycles of every test frequency
    in[0] = static_cast<std::int32_t>(cImpulse);
    const auto h = Feed(f, in);
    EXPECT_EQ(h[21], 40000); // 21 samples late
    for (const double freq : {1.0, 5.0, 10.0, 25.0, 50.0, 100.0, 125.0})
        EXPECT_NEAR(GainDb(h, cImpulse, freq), 0.0, 0.25) << freq;

    // A constant level decays (pole 0.999) until rounding holds it: 0.001 * y < 0.5.
    TBaselineFilter g;
    const auto out = Feed(g, std::vector<std::int32_t>(8000, 5000));
    EXPECT_LE(std::abs(out.back()), 500);
    EXPECT_GT(out[100], 4000);
}

TEST(Baseline, ThresholdsAndRegistrators) {
    EXPECT_EQ(TBaselineFilter().Threshold(), 6000);
    EXPECT_EQ(TBaselineFilter3000().Threshold(), 3000);
    EXPECT_EQ(TBaselineFilter42000().Threshold(), 42000);
    EXPECT_EQ(TBaselineFilter::ClassInfo.Priority(), 100);
    EXPECT_EQ(TBaselineFilter42000::ClassInfo.Priority(), 100);
    EXPECT_EQ(TFilter250::ClassInfo.Priority(), 80);
    EXPECT_EQ(TFilter50f250::ClassInfo.Priority(), 55);

    for (const std::int32_t model : {0x6649, 0x6749, 0x6A49}) {
        EXPECT_TRUE(TBaselineFilter42000::CheckRegistrator(model));
        EXPECT_FALSE(TBaselineFilter3000::CheckRegistrator(model));
    }
    EXPECT_FALSE(TBaselineFilter42000::CheckRegistrator(0x6449));
    EXPECT_TRUE(TBaselineFilter3000::CheckRegistrator(0x6449));
    EXPECT_FALSE(TBaselineFilter::CheckRegistrator(0x6449));

    TkvFilterFactory& factory = BaselineFilterFactory();
    EXPECT_EQ(factory.FindFilter(0x6449), &TBaselineFilter3000::ClassInfo);
    EXPECT_EQ(factory.FindFilter(0x6A49), &TBaselineFilter42000::ClassInfo);
    EXPECT_EQ(factory.FindFilter(0x1234), &TBaselineFilter::ClassInfo);
    EXPECT_EQ(factory.CreateFilter(0x6749)->ClassType(), &TBaselineFilter42000::ClassInfo);
    EXPECT_EQ(GlobalFilterFactory().CreateFilter(0x6449), nullptr);
}

TEST(Baseline, OverflowRaises) {
    TBaselineFilter f;
    Feed(f, std::vector<std::int32_t>(22, -2'000'000'000));
    std::int32_t y = 0;
    bool exists = false;
    EXPECT_THROW(f.Add(2'000'000'000, y, exists), ERangeError);
}

TEST(MovingWindow, GoldenVectors) {
    const std::vector<std::int32_t> in{221,  304, 383,  400,  -431, 273,  -187, -359,
                                       -168, 425, -464, -458, 282,  -413, -312, -206};
    TFilterRectangleInt sub(5, true);
    EXPECT_EQ(sub.GetDelay(), 5);
    EXPECT_EQ(sub.GetLag(), 4);
    EXPECT_EQ(Feed(sub, in), (std::vector<std::int32_t>{0, 111, 46, 90, 40, 43, 208, 215, -518, 333, -13,
                                                        -356, -18, 629, -388, -333}));
    TFilterRectangleInt mean(5, false);
    EXPECT_EQ(Feed(mean, in), (std::vector<std::int32_t>{221, 110, 175, 131, 181, 261, 175, 185, 87, -60,
                                                         -174, -3, -150, -204, -76, -125}));
    // Clear empties both rings: the same input gives the same output again.
    mean.Clear();
    EXPECT_EQ(Feed(mean, in).front(), 221);
    EXPECT_THROW(TFilterRectangleInt(0, true), ERangeError);
}

TEST(MovingWindow, ConstantGivesZeroFromWindowAndAHalf) {
    TFilterRectangleInt f(500, true);
    const auto out = Feed(f, std::vector<std::int32_t>(1000, 700));
    EXPECT_NE(out[748], 0);
    for (std::size_t n = 749; n < out.size(); ++n)
        ASSERT_EQ(out[n], 0) << n;
}
