// The scaling of live sample values: the rounding against std::nearbyint for every value
// the decode rounds at every scale the recorder's gains give, and for the halves; and the
// scales refused.

#include "link/DataProcessor.h"
#include "link/LiveEcgDecoder.h"
#include "support/LiveReplies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace kestrova::test {
namespace {

// The largest value the decode scales: aVL = 2a - 0x8000 - b at a = 0 and b = 0xFFFF.
constexpr std::int32_t cMostValue = 98'303;

std::int32_t Nearbyint(std::int32_t aValue, double aScale) {
    return static_cast<std::int32_t>(std::nearbyint(aValue * aScale));
}

TEST(LiveScale, EveryValueAtEveryGainRoundsAsNearbyint) {
    for (std::int32_t code = 0; code <= 6; ++code)
        for (bool invert : {false, true}) {
            const float gain = TDataProcessor::GainOfCode(code);
            const double scale = LiveScaleOf({*LiveLayoutOf(em8Mch), 250, gain, invert});
            // The whole scale for the leads read, half of it for the ones rebuilt.
            for (double s : {scale, scale / 2}) {
                std::int32_t wrong = 0;
                std::int32_t first = 0;
                for (std::int32_t v = -cMostValue; v <= cMostValue; ++v)
                    if (ScaleRound(v, s) != Nearbyint(v, s) && wrong++ == 0) first = v;
                EXPECT_EQ(wrong, 0) << "gain " << gain << (invert ? " inverted" : "") << ", scale " << s
                                    << ", first at " << first;
            }
        }
}

TEST(LiveScale, EveryHalfRoundsToTheEvenNeighbour) {
    // Every k + 1/2 up to 2^23 in size, beyond every value the recorder's gains give
    // (at most 65,535 x 100).
    constexpr std::int32_t cMost = 1 << 23;
    std::int32_t wrong = 0;
    std::int32_t first = 0;
    for (std::int32_t k = -cMost; k < cMost; ++k) {
        const std::int32_t got = ScaleRound(2 * k + 1, 0.5);
        if ((got != Nearbyint(2 * k + 1, 0.5) || got % 2 != 0) && wrong++ == 0) first = k;
    }
    EXPECT_EQ(wrong, 0) << "first at " << first << " + 1/2";
    EXPECT_EQ(ScaleRound(5, 0.5), 2);
    EXPECT_EQ(ScaleRound(7, 0.5), 4);
    EXPECT_EQ(ScaleRound(-5, 0.5), -2);
    EXPECT_EQ(ScaleRound(-7, 0.5), -4);
}

TEST(LiveScale, AnyScaleTakenRoundsAsNearbyint) {
    // Float scales up to the largest one taken, with values up to the largest one scaled.
    std::mt19937 random(20'240'611);
    std::uniform_real_distribution<float> scales(-cMaxLiveScale, cMaxLiveScale);
    std::uniform_int_distribution<std::int32_t> values(-cMostValue, cMostValue);
    std::int32_t wrong = 0;
    for (std::int32_t i = 0; i < 1'000'000; ++i) {
        const double s = scales(random);
        const std::int32_t v = values(random);
        if (ScaleRound(v, s) != Nearbyint(v, s)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    for (double s : {cMaxLiveScale, -cMaxLiveScale})
        for (std::int32_t v : {cMostValue, -cMostValue})
            EXPECT_EQ(ScaleRound(v, s), Nearbyint(v, s)) << v << " x " << s;
}

TEST(LiveScale, AScaleBeyondTheRangeIsRefusedBeforeAnythingChanges) {
    struct TCase {
        float gain;
        bool invert, taken;
    };
    const float smallest = static_cast<float>(100 / cMaxLiveScale); // exact: 100 / 2^14
    const TCase cases[] = {
        {smallest, false, true},
        {smallest, true, true},
        {std::nextafter(smallest, 0.0F), false, false},
        {std::nextafter(smallest, 0.0F), true, false},
        {0, false, false},
        {std::numeric_limits<float>::quiet_NaN(), false, false},
        {12, true, true},
    };
    const TEcgDataCmdRsp reply = Reply({.start = 500, .frames = Frames(10, 1)});
    for (const auto& c : cases) {
        TLiveStreamState state;
        const TLiveDecodeParams params{*LiveLayoutOf(em1Bch1), 250, c.gain, c.invert};
        if (c.taken) {
            EXPECT_EQ(DecodeEcgReply(reply, params, state).Length, 10) << c.gain;
            continue;
        }
        EXPECT_THROW(LiveScaleOf(params), ERangeError) << c.gain;
        EXPECT_THROW(DecodeEcgReply(reply, params, state), ERangeError) << c.gain;
        EXPECT_TRUE(state.fNewStream) << c.gain;
    }
}

} // namespace
} // namespace kestrova::test
