// The scaling of live sample values: the rounding against std::nearbyint for every value
// the decode rounds at every scale the recorder's gains give, and for the halves; the
// scales refused; and decoding reply after reply into one reused result, as the live
// processor does.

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
        TDecodedEcgReply out;
        out.Hr = -1;
        const TLiveDecodeParams params{*LiveLayoutOf(em1Bch1), 250, c.gain, c.invert};
        if (c.taken) {
            DecodeEcgReply(reply, params, state, out);
            EXPECT_EQ(out.Length, 10) << c.gain;
            continue;
        }
        EXPECT_THROW(LiveScaleOf(params), ERangeError) << c.gain;
        EXPECT_THROW(DecodeEcgReply(reply, params, state, out), ERangeError) << c.gain;
        EXPECT_TRUE(state.fNewStream) << c.gain;
        EXPECT_EQ(out.Hr, -1) << c.gain;
    }
}

TEST(LiveScale, AReusedResultIsReplyByReplyWhatAFreshOneIs) {
    struct TStep {
        const char* what;
        TDataEncodeMode mode;
        TReplySpec spec;
    };
    const auto frames = [](std::size_t count, std::size_t columns, std::uint16_t first = 0x7F00) {
        return Frames(count, columns, first);
    };
    const TStep steps[] = {
        {"first", em8Mch, {.start = 0, .frames = frames(100, 8), .beats = {10, 60}}},
        {"after a hole", em8Mch, {.start = 150, .frames = frames(100, 8), .beats = {5}, .hrOffset = 16}},
        {"late", em8Mch, {.start = 150, .frames = frames(100, 8, 0x8100)}},
        {"jump", em8Mch, {.start = 100'000, .frames = frames(10, 8)}},
        {"continuing the jump", em8Mch, {.start = 100'010, .frames = frames(10, 8)}},
        {"too short", em8Mch, {.start = 100'020, .frames = frames(10, 8), .length = 10}},
        {"no frames", em8Mch, {.start = 100'020}},
        {"fewer channels", em3Bch, {.start = 100'020, .frames = frames(20, 3, 0x0000)}},
        {"more channels again", em8Mch, {.start = 100'040, .frames = frames(30, 8, 0xFF00)}},
        {"cut", em8Mch, {.start = 100'070, .frames = frames(30, 8), .declaredFrames = 200}},
    };
    TLiveStreamState freshState, reusedState;
    TDecodedEcgReply reused;
    for (const auto& step : steps) {
        const TEcgDataCmdRsp reply = Reply(step.spec);
        const TLiveDecodeParams params{*LiveLayoutOf(step.mode), 250, 8, false};
        const TDecodedEcgReply fresh = DecodeEcgReply(reply, params, freshState);
        DecodeEcgReply(reply, params, reusedState, reused);
        EXPECT_TRUE(reused == fresh) << step.what;
    }
    // A reply no longer than the last one is decoded into the same storage.
    const std::int32_t* const storage = reused.Channels.at(0).data();
    DecodeEcgReply(Reply({.start = 100'100, .frames = frames(30, 8)}), {*LiveLayoutOf(em8Mch), 250, 8, false},
                   reusedState, reused);
    EXPECT_EQ(reused.Length, 30);
    EXPECT_EQ(reused.Channels.at(0).data(), storage);
}

} // namespace
} // namespace kestrova::test
