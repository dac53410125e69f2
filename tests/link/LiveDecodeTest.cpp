// The live reply decoding on hand-built replies: scaling and the rebuilt leads, layouts,
// positions (holes, restarts, jumps, late and repeated replies), beats, the status block
// and replies cut short.

#include "link/BufEcgDataProcessor.h"
#include "link/LiveEcgDecoder.h"
#include "support/LiveReplies.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::test {
namespace {

TLiveDecodeParams Params(TDataEncodeMode mode, float gain = 2, std::int32_t freq = 250) {
    return {*LiveLayoutOf(mode), freq, gain, false};
}

TEST(LiveDecode, MonopolarLeadsAreRebuiltFromIAndII) {
    TLiveStreamState state;
    // I = 0x8100 and II = 0x8200 at gain 2 (scale 50), V1..V6 from columns 2..7.
    const auto r =
        DecodeEcgReply(Reply({.frames = {{0x8100, 0x8200, 0x8001, 0x7FFF, 0x8002, 0x8003, 0x8004, 0x8005}}}),
                       Params(em8Mch), state);
    std::vector<std::int32_t> got;
    for (const auto& ch : r.Channels)
        got.push_back(ch.at(0));
    EXPECT_EQ(got, (std::vector<std::int32_t>{12'800, 25'600, 12'800, -19'200, 0, 19'200, 50, -50, 100, 150,
                                              200, 250}));
    EXPECT_EQ(r.Hr, 60);
    EXPECT_EQ(r.Leads, 0x0ABC);
}

TEST(LiveDecode, ScaleRoundsHalvesToEvenAndCanBeInverted) {
    TLiveStreamState state;
    // Gain 8: scale 12.5, so odd values land on halves.
    const auto r = DecodeEcgReply(Reply({.frames = {{0x8001}, {0x8003}, {0x7FFF}, {0x8000}}}),
                                  Params(em1Bch1, 8), state);
    EXPECT_EQ(r.Channels.at(0), (TIntArray{12, 38, -12, 0}));
    TLiveStreamState again;
    auto inverted = Params(em1Bch1, 3);
    inverted.Invert = true;
    const auto i = DecodeEcgReply(Reply({.frames = {{0x8003}}}), inverted, again);
    EXPECT_EQ(i.Channels.at(0), TIntArray{-100}); // 3 x -33.333332
}

TEST(LiveDecode, LayoutsServeTheirChannelsAndSkipRespiration) {
    struct TCase {
        TDataEncodeMode mode;
        std::size_t columns, channels;
        std::int32_t lastValue; // the last channel of a frame whose column c holds 0x8000 + c + 1
    };
    const TCase cases[] = {
        {em8Mch, 8, 12, 8 * 50},    {em8MchResp, 9, 12, 8 * 50}, {em3Bch, 3, 3, 3 * 50},
        {em3BchResp, 4, 3, 3 * 50}, {em1Bch1, 1, 1, 50},         {em2Mch, 2, 6, 3 * 25} /* aVF */,
        {em3Mch, 3, 7, 3 * 50},     {em2Bch, 2, 2, 2 * 50},      {em5Mch, 5, 9, 5 * 50},
        {em1Bch1Finger, 1, 1, 50},  {em3Bch5, 3, 3, 3 * 50},
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> frame(c.columns);
        for (std::size_t k = 0; k < c.columns; ++k)
            frame[k] = static_cast<std::uint16_t>(0x8000 + k + 1);
        TLiveStreamState state;
        const auto r = DecodeEcgReply(Reply({.frames = {frame, frame}}), Params(c.mode), state);
        ASSERT_EQ(r.Channels.size(), c.channels) << c.mode;
        EXPECT_EQ(r.Channels.back(), (TIntArray{c.lastValue, c.lastValue})) << c.mode;
        EXPECT_EQ(state.fPrevStartSample, 2) << c.mode;
    }
    for (TDataEncodeMode none : {em1Bch1Resp, em1Bch2, em2MchResp, em3MchResp, em2BchResp, em5MchResp})
        EXPECT_FALSE(LiveLayoutOf(none)) << none;
    EXPECT_EQ(LiveLayoutOf(em3Mch)->SamplingByte, 11);
    EXPECT_EQ(LiveLayoutOf(em2Bch)->SamplingByte, 9);
}

// Decodes replies of one-column frames in turn, as a stream does.
class StreamDecode : public ::testing::Test {
protected:
    TLiveStreamState fState;
    TLiveDecodeParams fParams = Params(em1Bch1);

    TDecodedEcgReply Next(std::uint32_t start, std::size_t frames, std::vector<std::int16_t> beats = {},
                          std::uint16_t hr = 60) {
        return DecodeEcgReply(
            Reply({.start = start, .frames = Frames(frames, 1), .beats = std::move(beats), .heartRate = hr}),
            fParams, fState);
    }
};

TEST_F(StreamDecode, TheFirstReplyOfAStreamStartsAtZeroWhateverTheCounter) {
    const auto r = Next(60'000, 100);
    EXPECT_FALSE(r.Dropped);
    EXPECT_EQ(r.Time, 0);
    EXPECT_EQ(r.Hole, 0);
    EXPECT_EQ(Next(60'100, 100).Time, 100);
    EXPECT_EQ(fState.fPrevStartSample, 200);
}

TEST_F(StreamDecode, HolesRestartsAndJumps) {
    for (std::uint32_t s = 0; s < 5'000; s += 1'000)
        Next(s, 1'000);
    // The counter restarted: re-based onto the expected position, no hole.
    auto r = Next(0, 100);
    EXPECT_EQ(r.Time, 5'000);
    EXPECT_TRUE(r.Log.empty());
    // 1,000 beyond: the hole comes first, as no-signal values, and is logged.
    r = Next(1'100, 100);
    EXPECT_EQ(r.Time, 5'100);
    EXPECT_EQ(r.Hole, 1'000);
    EXPECT_EQ(r.Length, 1'100);
    EXPECT_EQ(r.Channels[0][999], NoSignalValue);
    EXPECT_EQ(r.Channels[0][1'000], 0);
    ASSERT_EQ(r.Log.size(), 1u);
    EXPECT_EQ(r.Log[0].second, "fStartSample <> fPrevStartSample 1000");
    EXPECT_EQ(fState.fPrevStartSample, 6'200);
    // 10,000 ahead is taken with its hole; 10,001 is dropped and moves nothing.
    r = Next(1'200 + 10'000, 10);
    EXPECT_EQ(r.Hole, 10'000);
    EXPECT_EQ(fState.fPrevStartSample, 16'210);
    r = Next(11'210 + 10'001, 10);
    EXPECT_TRUE(r.Dropped);
    EXPECT_EQ(r.Log.at(0).second, "lEcgData.StartSample - fPrevStartSample > 10000");
    EXPECT_TRUE(r.Channels.empty());
    EXPECT_EQ(fState.fPrevStartSample, 16'210);
    // The next reply continues the dropped one: the stream goes on from where it stood.
    r = Next(11'210 + 10'001 + 10, 10);
    EXPECT_FALSE(r.Dropped);
    EXPECT_EQ(r.Time, 16'210);
    EXPECT_EQ(r.Hole, 0);
    EXPECT_EQ(Next(11'210 + 10'001 + 20, 10).Time, 16'220);
}

TEST_F(StreamDecode, AJumpNotContinuedStaysDroppedUntilAReplyIsWithinReach) {
    Next(0, 100);
    EXPECT_TRUE(Next(50'000, 10).Dropped);
    EXPECT_TRUE(Next(70'000, 10).Dropped); // not the continuation of the first
    const auto r = Next(150, 10);          // within reach again
    EXPECT_EQ(r.Time, 100);
    EXPECT_EQ(r.Hole, 50);
}

TEST_F(StreamDecode, AReplyBeforeTheStreamsStartIsDroppedLikeAJumpAndItsContinuationReBased) {
    Next(4'000'000'000u, 100); // re-based to 0
    // The counter went back far beyond the stream's first sample: nothing lies there.
    TDecodedEcgReply r;
    ASSERT_NO_THROW(r = Next(1, 100, {10}));
    EXPECT_TRUE(r.Dropped);
    EXPECT_TRUE(r.Channels.empty());
    EXPECT_TRUE(r.Beats.empty());
    EXPECT_EQ(fState.fPrevStartSample, 100);
    r = Next(101, 100);
    EXPECT_FALSE(r.Dropped);
    EXPECT_EQ(r.Time, 100);
    EXPECT_EQ(r.Hole, 0);
}

TEST_F(StreamDecode, LateAndRepeatedRepliesNeverMoveThePositionBack) {
    Next(0, 100);
    Next(100, 100);
    // The same block again: nothing new, nothing raised, the position stays.
    auto r = Next(100, 100);
    EXPECT_EQ(r.Time, 100);
    EXPECT_EQ(r.NewFrom, 200);
    EXPECT_EQ(fState.fPrevStartSample, 200);
    // The next block is no hole.
    r = Next(200, 100);
    EXPECT_EQ(r.Hole, 0);
    EXPECT_EQ(r.NewFrom, 200);
    // Overlapping: only its part beyond the position is new.
    r = Next(250, 100);
    EXPECT_EQ(r.Time, 250);
    EXPECT_EQ(r.NewFrom, 300);
    EXPECT_EQ(fState.fPrevStartSample, 350);
}

TEST_F(StreamDecode, BeatsFollowTheStreamsPositionsAndComeOnce) {
    fParams.MeasFreq = 500;
    auto r = Next(90'000, 100, {10, 60}, 0x8048); // re-based to 0
    EXPECT_EQ(r.Hr, 72);
    EXPECT_EQ(r.Beats, (TBeatArray{{20, 0x8048}, {120, 0x8048}}));
    EXPECT_TRUE(Next(90'000, 100, {10, 60}).Beats.empty()); // the same reply again
    r = Next(90'100, 100, {-40, 40});                       // the first was had already
    EXPECT_EQ(r.Beats, (TBeatArray{{280, 60}}));
    // After a restart of the counter beats follow the re-based position.
    r = Next(0, 100, {50});
    EXPECT_EQ(r.Beats, (TBeatArray{{(200 + 50) * 2, 60}}));
}

TEST_F(StreamDecode, LongStretchesWithoutBeatsAddBeatsWithNoRate) {
    Next(0, 100, {50});                        // the last beat at 50
    EXPECT_TRUE(Next(100, 451).Beats.empty()); // 500 after it: not more than two seconds
    // At 250 Hz more than 500 samples after the last beat: one per reply until a beat.
    for (std::uint32_t start : {551u, 561u, 571u}) {
        const auto r = Next(start, 10);
        EXPECT_EQ(r.Beats, (TBeatArray{{static_cast<std::int32_t>(start) * 4, 0}})) << start;
    }
    EXPECT_EQ(Next(581, 10, {5}).Beats, (TBeatArray{{586 * 4, 60}}));
    EXPECT_TRUE(Next(591, 10).Beats.empty());
}

TEST_F(StreamDecode, ANewStreamCountsBeatsFromItsStart) {
    Next(0, 100, {50});
    Next(100, 1'000);
    fState.StartStream();
    // Up to 500 samples into the new stream: not more than two seconds, no gap beat.
    EXPECT_TRUE(Next(7'000, 400).Beats.empty());
    EXPECT_TRUE(Next(7'400, 101).Beats.empty());
    EXPECT_EQ(Next(7'501, 10).Beats, (TBeatArray{{501 * 4, 0}}));
}

TEST(LiveDecode, AtMost101BeatOffsetsAreTaken) {
    std::vector<std::int16_t> beats(cReplyMaxBeats);
    for (std::size_t i = 0; i < beats.size(); ++i)
        beats[i] = static_cast<std::int16_t>(i);
    TLiveStreamState state;
    const auto r =
        DecodeEcgReply(Reply({.frames = Frames(150, 1), .beats = beats}), Params(em1Bch1, 2, 1000), state);
    ASSERT_EQ(r.Beats.size(), 101u);
    EXPECT_EQ(r.Beats.back().Time, 100);
}

TEST(LiveDecode, StatusBlock) {
    TLiveStreamState state;
    auto r = DecodeEcgReply(Reply({.frames = Frames(1, 1)}), Params(em1Bch1), state);
    ASSERT_TRUE(r.BaseArray);
    EXPECT_EQ((*r.BaseArray)[0], -100);
    EXPECT_EQ((*r.BaseArray)[11], -111);
    // Five values: the rest of the block is zero.
    r = DecodeEcgReply(Reply({.frames = Frames(1, 1), .baseCount = 5}), Params(em1Bch1), state);
    EXPECT_EQ((*r.BaseArray)[4], -104);
    EXPECT_EQ((*r.BaseArray)[5], 0);
    // A beat list at offset 16 means no status block.
    r = DecodeEcgReply(Reply({.frames = Frames(1, 1), .hrOffset = 16}), Params(em1Bch1), state);
    EXPECT_FALSE(r.BaseArray);
}

TEST(LiveDecode, OnlyFramesInsideTheRecordAreTaken) {
    struct TCase {
        const char* name;
        std::size_t frames;
        std::int32_t declared;
        std::size_t length;
        std::int32_t taken;
    };
    const TCase cases[] = {
        {"whole compact record", 10, -1, 0, 10},
        {"count beyond a compact record", 10, 500, 0, 10},
        {"count beyond the full record", 10, 60'000, TEcgDataCmdRsp::cSize, (2'392 - cReplyEcgOffset) / 16},
        {"record cut inside the samples", 10, -1, cReplyEcgOffset + 16 * 4 + 4, 4},
        {"CRC not counted as samples", 10, 11, cReplyEcgOffset + 16 * 10 + 4 + 8, 10},
        {"record ending inside the header", 0, 100, 20, 0},
    };
    for (const auto& c : cases) {
        TLiveStreamState state;
        const auto r = DecodeEcgReply(
            Reply({.frames = Frames(c.frames, 8), .declaredFrames = c.declared, .length = c.length}),
            Params(em8Mch), state);
        EXPECT_EQ(r.Frames, c.taken) << c.name;
        EXPECT_EQ(state.fPrevStartSample, c.taken) << c.name;
        if (c.taken > 0) {
            EXPECT_EQ(r.Channels[0].size(), static_cast<std::size_t>(c.taken)) << c.name;
        }
    }
}

} // namespace
} // namespace kestrova::test
