/*
 * Tests the ECG signal's shared behaviour through a fake source. It covers time and millivolt
 * conversions with their rounding and errors, the empty default channel reads, and how an ECG
 * channel's electrode-quality flags are gathered from the quality channels. Monopolar and bipolar
 * lead systems with several cables are each checked.
 */
#include "base/Errors.h"
#include "support/FakeEcgSignal.h"

#include <gtest/gtest.h>

using namespace kestrova;
using kestrova::test::TFakeEcgSignal;

TEST(EcgSignal, TimeConversionsRoundTiesToEven) {
    TFakeEcgSignal s;
    s.MeasFreq = 250;
    // At 250 Hz one count is 4 ms, so 7 counts give 28 ms, and -7 counts give -28 ms.
    EXPECT_EQ(s.ConvertTimeCountToMS(250), 1000);
    EXPECT_EQ(s.Convert_msToTimeCount(1000), 250);
    EXPECT_EQ(s.ConvertTimeCountToMS(7), 28);
    EXPECT_EQ(s.ConvertTimeCountToMS(-7), -28);
    s.MeasFreq = 1000;
    EXPECT_EQ(s.Convert_msToTimeCount(5), 5);
    s.MeasFreq = 500;
    // At 500 Hz one ms is half a count, so odd ms values land on ties that go to the even count.
    EXPECT_EQ(s.Convert_msToTimeCount(1), 0); // 0.5 -> 0
    EXPECT_EQ(s.Convert_msToTimeCount(3), 2); // 1.5 -> 2
    EXPECT_EQ(s.Convert_msToTimeCount(5), 2); // 2.5 -> 2
}

TEST(EcgSignal, ConversionErrors) {
    TFakeEcgSignal s;
    s.MeasFreq = 0;
    EXPECT_THROW(s.ConvertTimeCountToMS(10), EZeroDivide);
    s.MeasFreq = 1;
    // At 1 Hz, 3,000,000 counts would be 3,000,000,000 ms, past the 32-bit range.
    EXPECT_THROW(s.ConvertTimeCountToMS(3'000'000), ERangeError);
    s.MeasFreq = 1000;
    s.MillivoltValue = 0.0F;
    EXPECT_THROW(s.ConvertCodeTo_mV(0, 100), EZeroDivide);
    s.MillivoltValue = 200.0F;
    EXPECT_FLOAT_EQ(s.ConvertCodeTo_mV(3, 100), 0.5F);
}

TEST(EcgSignal, BaseChannelsAreEmpty) {
    TFakeEcgSignal s;
    TEcgSignal& base = s;
    EXPECT_EQ(base.GetCableCode(), 0);
    // The TEcgSignal:: qualification skips the fake's overrides and reaches the base versions.
    EXPECT_TRUE(base.TEcgSignal::GetEcgChannelBuf(0, 0, 10).empty());
    EXPECT_TRUE(base.TEcgSignal::GetBeatChannelBuf(0, 10).empty());
    EXPECT_TRUE(base.TEcgSignal::GetElQualityChannelBuf(0, 0, 10).empty());
}

struct QualityCase {
    TEcgLeadSystem System;
    std::int32_t Cable;
    std::int32_t EcgChannel;
    std::vector<int> Expected;
};

class ElQualityMapping : public testing::TestWithParam<QualityCase> {};

// Each quality channel q reports a problem only in second q; the result shows which
// channels the ECG channel depends on.
TEST_P(ElQualityMapping, MarksSecondsOfTheElectrodesTheLeadUses) {
    // Quality channel q is a nine-second row with 1 only at second q. So second j of the result is
    // set exactly when the ECG channel draws on quality channel j.
    const QualityCase& c = GetParam();
    TFakeEcgSignal s;
    s.LeadSystem = c.System;
    s.Cable = c.Cable;
    for (int q = 0; q < 9; ++q) {
        TIntArray values(9, 0);
        values[static_cast<std::size_t>(q)] = 1;
        s.Quality.push_back(values);
    }
    const TBoolArray r = s.GetElQualityChannelBufByEcgChannel(c.EcgChannel, 0, 9);
    ASSERT_EQ(r.size(), 9u);
    std::vector<int> marked;
    for (int j = 0; j < 9; ++j)
        if (r[static_cast<std::size_t>(j)]) marked.push_back(j);
    EXPECT_EQ(marked, c.Expected);
}

// Monopolar channel 0 draws on quality channels 0 and 1; channel 12 and some bipolar channel and
// cable pairs draw on none.
INSTANTIATE_TEST_SUITE_P(
    Table, ElQualityMapping,
    testing::Values(QualityCase{esMonopolar, 0, 0, {0, 1}}, QualityCase{esMonopolar, 0, 1, {1, 2}},
                    QualityCase{esMonopolar, 0, 2, {0, 1, 2}}, QualityCase{esMonopolar, 0, 5, {0, 1, 2}},
                    QualityCase{esMonopolar, 0, 6, {0, 1, 2, 3}},
                    QualityCase{esMonopolar, 0, 11, {0, 1, 2, 8}}, QualityCase{esMonopolar, 0, 12, {}},
                    QualityCase{esBipolar, 22, 0, {1, 2}}, QualityCase{esBipolar, 22, 1, {1, 3}},
                    QualityCase{esBipolar, 23, 2, {0, 1}}, QualityCase{esBipolar, 5, 1, {0, 3}},
                    QualityCase{esBipolar, 5, 2, {}}, QualityCase{esBipolar, 22, 3, {}}));

TEST(EcgSignal, QualityValuesThatMarkAProblem) {
    TFakeEcgSignal s;
    s.LeadSystem = esMonopolar;
    // Only row 0 can mark anything, since channel 0 uses rows 0 and 1 and row 1 is all zero. There
    // 1 and 2 mark a problem, while 0, -5 and 32767 do not.
    s.Quality = {{32767, 1, 0, -5, 2}, {0, 0, 0, 0, 0}};
    const TBoolArray r = s.GetElQualityChannelBufByEcgChannel(0, 0, 5);
    EXPECT_EQ(r, (TBoolArray{false, true, false, false, true}));
}

TEST(EcgSignal, BipolarChannelWithoutElectrodesReadsNothing) {
    TFakeEcgSignal s;
    s.LeadSystem = esBipolar;
    s.Cable = 3;
    s.Quality = {{1, 1}, {1, 1}};
    const TBoolArray r = s.GetElQualityChannelBufByEcgChannel(2, 0, 4);
    EXPECT_EQ(r, TBoolArray(4, false));
    // The fake's request list stays empty, showing no quality data was read for such a channel.
    EXPECT_TRUE(s.Requests.empty());
}

TEST(EcgSignal, SourceWithoutQualityDataReportsNoProblem) {
    TFakeEcgSignal s;
    s.LeadSystem = esMonopolar;
    // With no quality rows at all, every requested second reads as no problem.
    EXPECT_EQ(s.GetElQualityChannelBufByEcgChannel(8, 10, 3), TBoolArray(3, false));
}
