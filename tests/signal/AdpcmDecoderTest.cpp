#include "signal/AdpcmDecoder.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(Adpcm, DecodesNibblesWithTheStandardTables) {
    // Predictor 0, index 0, one data byte 0x70: nibble 7 at step 7 gives +11 (index 8),
    // nibble 0 at step 16 gives +2 (index 7); 0x8F from 1000: -0 then -11.
    EXPECT_EQ(AdpcmDecode(Bytes{0x00, 0x00, 0x00, 0x00, 0x70}), (std::vector<std::int16_t>{11, 13}));
    // Sign bit, big-endian predictor and clamping at the top of the range.
    EXPECT_EQ(AdpcmDecode(Bytes{0x03, 0xE8, 0x00, 0x00, 0x8F}), (std::vector<std::int16_t>{1000, 989}));
    EXPECT_EQ(AdpcmDecode(Bytes{0x7F, 0xF0, 88, 0x00, 0x77}), (std::vector<std::int16_t>{32767, 32767}));
    EXPECT_EQ(AdpcmDecode(Bytes{0x80, 0x10, 88, 0x00, 0xFF}), (std::vector<std::int16_t>{-32768, -32768}));
}

TEST(Adpcm, BadStateAndShortInput) {
    TAdpcmState bad{100, 89};
    EXPECT_EQ(DecodeSample(bad, 7), 0);
    EXPECT_EQ(bad.Predictor, 100);
    EXPECT_EQ(bad.Index, 89);
    EXPECT_TRUE(AdpcmDecode(Bytes{0, 0, 0, 0}).empty());
    EXPECT_TRUE(AdpcmDecode(Bytes{}).empty());
    // A header index above 88 decodes to zeros rather than reading outside the table.
    EXPECT_EQ(AdpcmDecode(Bytes{0x00, 0x05, 200, 0x00, 0x77}), (std::vector<std::int16_t>{0, 0}));
}

TEST(Adpcm, ChannelsAreInterleavedByteByByte) {
    // Two channels: headers (0,0) and (1000,0); data bytes ch0 0x70, ch1 0x8F, then a
    // lone trailing byte that does not make a whole frame.
    const Bytes data{0x00, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x70, 0x8F, 0x11};
    const auto ch = AdpcmDecodeChannelsBuf(data, 2);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0], (std::vector<std::int16_t>{11, 13}));
    EXPECT_EQ(ch[1], (std::vector<std::int16_t>{1000, 989}));
    EXPECT_TRUE(AdpcmDecodeChannelsBuf(data, 0).empty());
    EXPECT_EQ(AdpcmDecodeChannelsBuf(Bytes{1, 2, 3}, 2), (std::vector<std::vector<std::int16_t>>(2)));
}
