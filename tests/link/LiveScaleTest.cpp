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
#include <string>
#include <utility>

namespace kestrova::test {
namespace {

// The largest value the decode scales: aVL = 2a - 0x8000 - b at a = 0 and b = 0xFFFF.
constexpr std::int32_t cMostValue = 98'303;

// The reference rounding: the product is formed in double and rounded by std::nearbyint in the
// current rounding mode, which by default goes to the nearest value with halves to even.
std::int32_t Nearbyint(std::int32_t aValue, double aScale) {
    return static_cast<std::int32_t>(std::nearbyint(aValue * aScale));
}

// For each gain code 0..6, inverted or not, the scale is taken for the em8Mch layout at 250, and
// every value in plus or minus 98,303 is checked at that scale and at half of it. The wrong++ == 0
// test records only the first mismatch, for the failure message.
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

// 2k + 1 times 0.5 is exactly k + 1/2, so every product is a tie. With cMost = 2^23 the largest
// operand, 2^24 - 1, still fits in an int32. Each result must match nearbyint and also be even:
// 2.5 gives 2, 3.5 gives 4.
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

// A fixed seed makes the million random pairs the same on every run. The float scales are widened
// to double before use, and the loop after the random pairs adds the four corners where both the
// scale and the value are at their extremes.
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

// The leads of one frame before scaling, as the recorder's layouts define them: the value
// and whether it takes half the scale.
std::pair<std::int32_t, bool> LeadValue(const TLiveLayout& aLayout, const std::vector<std::uint16_t>& aFrame,
                                        std::size_t aChannel) {
    // Raw words are offset by 0x8000, so z maps a word to a signed value. In a bipolar layout each
    // column is its own lead. In a monopolar one, columns 0 and 1 are a and b, channels 2..5 are
    // built from them, and channel k from 6 up reads column k - 4. Example: a = 0x9000, b = 0x8000
    // gives 4,096 for channel 0, -4,096 for channel 2, and 2a - z - b = 8,192 at half scale for
    // channel 4.
    constexpr std::int32_t z = 0x8000;
    if (aLayout.LeadSystem == esBipolar) return {aFrame[aChannel] - z, false};
    const std::int32_t a = aFrame[0];
    const std::int32_t b = aFrame[1];
    switch (aChannel) {
    case 0:
        return {a - z, false};
    case 1:
        return {b - z, false};
    case 2:
        return {b - a, false};
    case 3:
        return {-((a - z) + (b - z)), true};
    case 4:
        return {2 * a - z - b, true};
    case 5:
        return {2 * b - z - a, true};
    default:
        return {aFrame[aChannel - 4] - z, false};
    }
}

// A frame is built for each of the 65,536 words and cut into replies. Each reply is decoded at
// every gain and inversion and compared lead by lead with LeadValue rounded by nearbyint.
TEST(LiveScale, NoRealValueIsDecodedAsNoSignal) {
    // Every word in every column: all columns at one word, and in the monopolar layouts
    // also with I or II held at zero, which sweeps the rebuilt leads over their range.
    const TDataEncodeMode modes[] = {em8Mch, em8MchResp, em3Bch, em3BchResp,    em1Bch1, em2Mch,
                                     em3Mch, em2Bch,     em5Mch, em1Bch1Finger, em3Bch5};
    std::int64_t mended = 0;
    for (const TDataEncodeMode mode : modes) {
        const TLiveLayout layout = *LiveLayoutOf(mode);
        const auto columns = static_cast<std::size_t>(layout.Columns);
        std::vector<std::vector<std::uint16_t>> frames;
        const std::int32_t held = layout.LeadSystem == esMonopolar ? 2 : -1;
        for (std::int32_t zeroColumn = -1; zeroColumn < held; ++zeroColumn)
            for (std::int32_t w = 0; w <= 0xFFFF; ++w) {
                frames.emplace_back(columns, static_cast<std::uint16_t>(w));
                if (zeroColumn >= 0) frames.back()[static_cast<std::size_t>(zeroColumn)] = 0x8000;
            }
        // Frames per reply: the reply's size less cReplyEcgOffset and 4 more bytes, divided by 2
        // bytes for each column's word.
        const std::size_t perReply = (TEcgDataCmdRsp::cSize - cReplyEcgOffset - 4) / (2 * columns);
        std::vector<TEcgDataCmdRsp> replies;
        for (std::size_t first = 0; first < frames.size(); first += perReply) {
            const auto last =
                frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), first + perReply));
            // Each reply carries the next perReply frames; the last one takes whatever remains, so
            // frame f of reply r is frames[r * perReply + f].
            replies.push_back(Reply({.frames = {frames.begin() + static_cast<std::ptrdiff_t>(first), last}}));
        }
        for (std::int32_t code = 0; code <= 6; ++code)
            for (bool invert : {false, true}) {
                const TLiveDecodeParams params{layout, 250, TDataProcessor::GainOfCode(code), invert};
                const double scale = LiveScaleOf(params);
                std::int64_t wrong = 0;
                std::string first;
                TDecodedEcgReply out;
                for (std::size_t r = 0; r < replies.size(); ++r) {
                    // A fresh state for each reply makes each decode the start of a new stream,
                    // which is why no hole is expected before the frames.
                    TLiveStreamState state;
                    DecodeEcgReply(replies[r], params, state, out);
                    ASSERT_EQ(out.Hole, 0);
                    for (std::int32_t f = 0; f < out.Length; ++f) {
                        const auto& frame = frames[r * perReply + static_cast<std::size_t>(f)];
                        for (std::size_t k = 0; k < out.Channels.size(); ++k) {
                            const auto [value, half] = LeadValue(layout, frame, k);
                            const std::int32_t exact = Nearbyint(value, half ? scale / 2 : scale);
                            const std::int32_t got = out.Channels[k][static_cast<std::size_t>(f)];
                            // A real value that rounds exactly to NoSignalValue must come out as
                            // NoSignalValue - 1, so no decoded sample is read as no signal; mended
                            // counts how often the sweep hits that case.
                            const bool onTheValue = exact == NoSignalValue;
                            mended += onTheValue ? 1 : 0;
                            if (got != (onTheValue ? NoSignalValue - 1 : exact) && wrong++ == 0)
                                first = "channel " + std::to_string(k) + " value " + std::to_string(value) +
                                        " gave " + std::to_string(got);
                        }
                    }
                }
                EXPECT_EQ(wrong, 0) << "mode " << mode << ", gain code " << code
                                    << (invert ? " inverted" : "") << ": first at " << first;
            }
    }
    // The sweep meets the value: at gains 3, 6 and 12, and in the rebuilt leads.
    EXPECT_GT(mended, 0);
}

// A gain is taken only while the scale it gives stays within cMaxLiveScale. The float just below
// the smallest such gain, zero and NaN are refused. A refusal throws ERangeError from both
// LiveScaleOf and DecodeEcgReply, and state.fNewStream stays set while out.Hr keeps its -1 marker,
// showing that neither was written.
TEST(LiveScale, AScaleBeyondTheRangeIsRefusedBeforeAnythingChanges) {
    struct TCase {
        float gain;
        bool invert, taken;
    };
    // The double quotient is narrowed to float; the existing note records that this loses nothing,
    // so nextafter toward 0 gives the first refused gain.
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
    // The reply carries ten one-column frames starting at position 500, matching the em1Bch1
    // layout used below.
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

// Two decoders run side by side with their own states: one returns a new result for each step, the
// other writes into one reused result. After every step the two must compare equal, through holes,
// late and jumping starts, a short reply, a reply with no frames, a change of channel count and a
// reply declaring more frames than it carries.
TEST(LiveScale, AReusedResultIsReplyByReplyWhatAFreshOneIs) {
    struct TStep {
        const char* what;
        TDataEncodeMode mode;
        TReplySpec spec;
    };
    // The first frame word defaults to 0x7F00; the steps pass other first words so that
    // consecutive replies differ in content.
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
        // Every step uses gain 8, not inverted, at 250, so only the reply and the layout change
        // between steps.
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
