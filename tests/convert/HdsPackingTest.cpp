/*
 * Checks the HDS record helpers one at a time: byte and range checksums, the packing of eight
 * frames into bit-packed blocks, and the recorder model, firmware, date, time, short-string and
 * stop-status encodings. WriteOctet's output is compared with two local packers: BitStream for
 * every width, and Accumulator16 for the widths it can handle. OctetOf lays a flat value list out
 * as the octet the writer takes, and each packed block ends with its ByteCheckSum.
 */
#include "base/Errors.h"
#include "base/MemoryStream.h"
#include "convert/KV2BaseConverter.h"
#include "convert/KV2HDSUtils.h"
#include "convert/KV2ParsTypes.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrova;

namespace {

// LSB-first bit stream of the values' low aBits bits, written bit by bit.
Bytes BitStream(const std::vector<std::int32_t>& aValues, std::int32_t aBits) {
    // Rounds the bit count up to whole bytes: 8 values at 12 bits are 96 bits, 12 bytes.
    Bytes out((aValues.size() * static_cast<std::size_t>(aBits) + 7) / 8, 0);
    std::size_t bit = 0;
    for (const std::int32_t v : aValues)
        for (std::int32_t b = 0; b < aBits; ++b, ++bit)
            if ((v >> b) & 1) out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (1U << (bit % 8)));
    return out;
}

// The 16-bit accumulator packing the recorders' analysis program was first fed with.
Bytes Accumulator16(const std::vector<std::int32_t>& aValues, std::int32_t aBits) {
    Bytes out;
    std::size_t next = 0;
    // acc holds count unread bits. Each pass emits the low byte, and once fewer than 8 bits
    // remain, the next value is shifted in above them. With 11 or 13 to 15 bits the sum would pass
    // 65,535, and under 8 bits count goes negative, so only widths 8, 9, 10, 12 and 16 are
    // compared with it.
    std::int32_t acc = std::clamp(aValues[next++], 0, 65'535);
    std::int32_t count = aBits;
    for (;;) {
        out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
        acc >>= 8;
        count -= 8;
        if (count < 8) {
            if (next == aValues.size()) break;
            acc = std::clamp((aValues[next++] << count) + acc, 0, 65'535);
            count += aBits;
        }
    }
    return out;
}

TOctet OctetOf(const std::vector<std::int32_t>& aValues, std::int32_t aChannels) {
    TOctet o{};
    for (std::size_t i = 0; i < aValues.size(); ++i)
        o[i / static_cast<std::size_t>(aChannels)][i % static_cast<std::size_t>(aChannels)] = aValues[i];
    return o;
}

TEST(HdsChecksum, ByteAndRangeSums) {
    // The sum starts from 194 and keeps only its low byte: 194 + 0x10 + 0x40 is 0x112, giving
    // 0x12.
    EXPECT_EQ(ByteCheckSum(nullptr, 0), 194);
    const std::uint8_t two[] = {0x10, 0x40};
    EXPECT_EQ(ByteCheckSum(two, 2), 0x12);

    Bytes rec(10, 0);
    rec[2] = 100;
    rec[3] = 200; // 300 over offsets 2..3
    rec[9] = 7;   // outside the range
    // The range is inclusive and has no seed: 100 + 200 = 300 keeps 44. A reversed range sums
    // nothing, and a range past the record's end throws.
    EXPECT_EQ(DetectCheckSum(rec, 2, 3), 44);
    EXPECT_EQ(DetectCheckSum(rec, 3, 2), 0);
    EXPECT_THROW(DetectCheckSum(rec, 2, 10), EStreamError);
}

TEST(HdsPacking, TwelveBitExample) {
    TMemoryStream s;
    WriteOctet(s, OctetOf({0x123, 0x456, 0, 0, 0, 0, 0, 0}, 1), 1, 12);
    Bytes expected{0x23, 0x61, 0x45};
    expected.resize(12, 0);
    // 194 + 0x23 + 0x61 + 0x45 is 395, whose low byte is 0x8B.
    expected.push_back(0x8B);
    EXPECT_EQ(s.Data(), expected);
}

TEST(HdsPacking, NegativeAndOversizedValuesAreClamped) {
    Bytes out;
    WriteOctet(out, OctetOf({-5, 0x1FFF, 0, 0, 0, 0, 0, 0}, 1), 1, 12);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xF0); // high nibble: low 4 bits of 0xFFF
    EXPECT_EQ(out[2], 0xFF);
}

TEST(HdsPacking, EveryWidthPacksLowBitsFirst) {
    std::mt19937 rng(7);
    for (std::int32_t bits = 1; bits <= 16; ++bits)
        for (std::int32_t channels : {1, 3, 12}) {
            std::uniform_int_distribution<std::int32_t> value(0, (1 << bits) - 1);
            std::vector<std::int32_t> v(8 * static_cast<std::size_t>(channels));
            for (auto& x : v)
                x = value(rng);
            Bytes out;
            WriteOctet(out, OctetOf(v, channels), channels, bits);
            Bytes expected = BitStream(v, bits);
            // Eight frames of channels × bits bits are exactly channels × bits bytes.
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(channels * bits));
            expected.push_back(ByteCheckSum(expected.data(), static_cast<std::uint16_t>(expected.size())));
            EXPECT_EQ(out, expected) << bits << " bits, " << channels << " channels";
            if (bits == 8 || bits == 9 || bits == 10 || bits == 12 || bits == 16) {
                Bytes old = Accumulator16(v, bits);
                old.push_back(expected.back());
                EXPECT_EQ(out, old) << bits << " bits";
            }
        }
}

TEST(HdsPacking, WidthAndChannelCountAreChecked) {
    Bytes out;
    const TOctet o{};
    EXPECT_THROW(WriteOctet(out, o, 3, 0), ERangeError);
    EXPECT_THROW(WriteOctet(out, o, 3, 17), ERangeError);
    EXPECT_THROW(WriteOctet(out, o, 13, 16), ERangeError);
    EXPECT_TRUE(out.empty());
}

struct TModelCase {
    std::int64_t Model;
    std::uint16_t Code;
};

TEST(HdsRecords, ModelAndFirmwareCodes) {
    // Each expected code is thousands × 256 plus the remainder, with its two bytes swapped: 73,100
    // gives 0x4964, stored as 0x6449, and 999 gives 0x03E7, stored as 0xE703.
    for (const TModelCase& c : {TModelCase{73'100, 0x6449}, TModelCase{4'100, 0x6404},
                                TModelCase{4'105, 0x6904}, TModelCase{0, 0}, TModelCase{999, 0xE703}})
        EXPECT_EQ(EncodeRecorderModel(c.Model), c.Code) << c.Model;
    EXPECT_THROW(EncodeRecorderModel(65'536'000), ERangeError);
    EXPECT_THROW(EncodeRecorderModel(-1), ERangeError);

    // The upper 32 bits hold two 16-bit parts that become the high and low byte. The lower 32 bits
    // are ignored, and a part of 0x0100 does not fit a byte.
    EXPECT_EQ(EncodeSWVersion(std::int64_t{0x00010002} << 32 | 0x1234), 0x0102);
    EXPECT_EQ(EncodeSWVersion(std::int64_t{0x000300FF} << 32), 0x03FF);
    EXPECT_THROW(EncodeSWVersion(std::int64_t{0x01000000} << 32), ERangeError);
}

TEST(HdsRecords, DateAndTime) {
    const TDateTime t = EncodeDateTime({2024, 2, 29, 13, 45, 7, 999});
    const TDateRec d = ConvertDateTime2TDate(t);
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.year, 2024);
    const THdsTimeRec tr = ConvertDateTime2TTime(t);
    EXPECT_EQ(tr.hour, 13);
    EXPECT_EQ(tr.minute, 45);
    EXPECT_EQ(tr.second, 7);
    EXPECT_EQ(tr.sec100, 99); // hundredths, not milliseconds capped at 255
}

TEST(HdsRecords, ShortStrings) {
    TShortString<10> f{};
    // The field keeps 10 single-byte characters of the 14-character name, after the length byte.
    StoreShortString(f, "Петренко Ольга");
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 0xCF); // П in Windows-1251
    EXPECT_EQ(LoadShortString(f), "Петренко О");
    f[0] = 200; // a length byte past the field reads the field
    EXPECT_EQ(LoadShortString(f), "Петренко О");
}

} // namespace

namespace {

TEST(HdsRecords, StopStatus) {
    struct TCase {
        std::int32_t Status;
        std::uint8_t Zar;
        std::uint8_t Stream;
    };
    // In both modes 1 passes unchanged and 8 to 15 get bit 7 set. Outside 1 to 15 the first mode
    // gives 0, while the stream mode sets bit 7 on the value's low byte.
    for (const TCase& c :
         {TCase{1, 0x01, 0x01}, TCase{8, 0x80, 0x80}, TCase{9, 0x89, 0x89}, TCase{15, 0x8F, 0x8F},
          TCase{0, 0, 0x80}, TCase{16, 0, 0x90}, TCase{-1, 0, 0xFF}}) {
        EXPECT_EQ(StopStatusCode(c.Status, false), c.Zar) << c.Status;
        EXPECT_EQ(StopStatusCode(c.Status, true), c.Stream) << c.Status;
    }
}

} // namespace
