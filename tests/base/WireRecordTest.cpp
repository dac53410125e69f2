// The record layer on its own, for what the golden-byte tests of the records do not
// reach: every field kind in one nested layout, both ways, and the edges of the two
// readers.

#include "base/WireRecord.h"

#include <gtest/gtest.h>

using namespace kestrova;

namespace {

// Checks the record layer on one nested layout. Each record type lists its fields in wire order
// through Fields() and states its width in cSize, which the static_assert ties to RecordSize.
// Sample() and cSampleBytes hold the same record in its two forms, so one layout checks
// EncodeRecord and DecodeRecord both ways, at offset zero and inside a larger buffer. The later
// tests check that the strict reader and writer throw EStreamError when the buffer is too short,
// and that DecodeRecordZeroFilled reads a prefix and leaves the rest of the record at its
// defaults.
struct TInnerRec {
    static constexpr std::size_t cSize = 3;
    std::int8_t A = 0;
    std::uint16_t B = 0;
    static constexpr auto Fields() { return std::tuple{&TInnerRec::A, &TInnerRec::B}; }
    friend bool operator==(const TInnerRec&, const TInnerRec&) = default;
};

struct TOuterRec {
    // One term per Fields() entry in order: the nested record counts 3, Pair 2 × 2, Inners 2 × 3,
    // the reserved gap 2. The sum is 52 bytes with no padding, and the static_assert below checks
    // it against the layout.
    static constexpr std::size_t cSize = 1 + 2 + 3 + 2 + 4 + 8 + 8 + 4 + 2 * 3 + 2 + 8 + 4;
    std::uint8_t U8 = 0;
    std::int16_t I16 = 0;
    TInnerRec Inner;
    std::array<std::uint8_t, 2> Text{};
    std::int32_t I32 = 0;
    std::uint64_t U64 = 0;
    double F64 = 0;
    std::array<std::int16_t, 2> Pair{};
    std::array<TInnerRec, 2> Inners{};
    std::int64_t I64 = 0;
    float F32 = 0;

    // The tuple order is the wire order; cReserved<2> takes two bytes between Inners and I64 that
    // belong to no member.
    static constexpr auto Fields() {
        using R = TOuterRec;
        return std::tuple{&R::U8,  &R::I16,  &R::Inner,  &R::Text,     &R::I32, &R::U64,
                          &R::F64, &R::Pair, &R::Inners, cReserved<2>, &R::I64, &R::F32};
    }
    friend bool operator==(const TOuterRec&, const TOuterRec&) = default;
};
// Breaks the build if cSize and the size added up from Fields() disagree.
static_assert(RecordSize<TOuterRec>() == TOuterRec::cSize);

TOuterRec Sample() {
    TOuterRec r;
    r.U8 = 0x81;
    r.I16 = -2;
    r.Inner = {-3, 0x0405};
    r.Text = {'o', 'k'};
    r.I32 = -0x01020304;
    r.U64 = 0x1122334455667788ULL;
    r.F64 = -2.25;
    r.Pair = {-1, 0x0102};
    r.Inners = {TInnerRec{1, 0x0203}, TInnerRec{-1, 0xFFFE}};
    r.I64 = -1;
    r.F32 = 1.5F;
    return r;
}

// Little-endian throughout: I16 -2 is FE FF, Inner.B 0x0405 goes out as 05 04, and I32 -0x01020304
// is 0xFEFDFCFC, sent low byte first. F64 -2.25 and F32 1.5 are their IEEE bit patterns, also low
// byte first.
const Bytes cSampleBytes = {
    0x81,                                           // U8
    0xFE, 0xFF,                                     // I16
    0xFD, 0x05, 0x04,                               // Inner
    'o',  'k',                                      // Text
    0xFC, 0xFC, 0xFD, 0xFE,                         // I32
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, // U64
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0, // F64
    0xFF, 0xFF, 0x02, 0x01,                         // Pair
    0x01, 0x03, 0x02, 0xFF, 0xFE, 0xFF,             // Inners
    0x00, 0x00,                                     // reserved
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // I64
    0x00, 0x00, 0xC0, 0x3F,                         // F32
};

} // namespace

TEST(WireRecord, EveryFieldKindInOrderBothWays) {
    ASSERT_EQ(cSampleBytes.size(), TOuterRec::cSize);
    EXPECT_EQ(EncodeRecord(Sample()), cSampleBytes);
    EXPECT_EQ(DecodeRecord<TOuterRec>(cSampleBytes), Sample());

    // Reserved bytes go out as zeros whatever the buffer held, and are not read.
    Bytes at(3 + TOuterRec::cSize, 0xEE);
    // Encodes at offset 3 of a buffer filled with 0xEE, so the three leading bytes stay outside
    // the comparison and the reserved bytes must be written as zeros.
    EncodeRecord(Sample(), at, 3);
    EXPECT_EQ(Bytes(at.begin() + 3, at.end()), cSampleBytes);
    // The fields before the reserved gap take 38 bytes, so record byte 38 is the first reserved
    // byte; a nonzero value there must leave the decoded record unchanged.
    at[3 + 38] = 0x55;
    EXPECT_EQ(DecodeRecord<TOuterRec>(at, 3), Sample());
}

TEST(WireRecord, StrictReadAndWriteRefuseAShortBufferWithoutTouchingIt) {
    // One byte short of the 52 the record needs.
    const Bytes shortBytes(cSampleBytes.begin(), cSampleBytes.end() - 1);
    EXPECT_THROW(DecodeRecord<TOuterRec>(shortBytes), EStreamError);
    // Offset 1 leaves only 51 bytes; offset 53 starts past the end, even for the 3-byte inner
    // record.
    EXPECT_THROW(DecodeRecord<TOuterRec>(cSampleBytes, 1), EStreamError);
    EXPECT_THROW(DecodeRecord<TInnerRec>(cSampleBytes, cSampleBytes.size() + 1), EStreamError);
    Bytes out(TOuterRec::cSize - 1, 0xEE);
    EXPECT_THROW(EncodeRecord(Sample(), out), EStreamError);
    // The failed encode left every 0xEE in place, so the size is checked before any byte is
    // written.
    EXPECT_EQ(out, Bytes(TOuterRec::cSize - 1, 0xEE));
}

TEST(WireRecord, ZeroFilledReadTakesWhatCameAndIgnoresTheRest) {
    // Cut inside the nested record: its second field is half there.
    const TOuterRec cut = DecodeRecordZeroFilled<TOuterRec>(ByteSpan(cSampleBytes).first(5));
    TOuterRec expected;
    expected.U8 = 0x81;
    expected.I16 = -2;
    expected.Inner = {-3, 0x0005};
    EXPECT_EQ(cut, expected);
    // An empty span gives a default-constructed record rather than an error.
    EXPECT_EQ(DecodeRecordZeroFilled<TOuterRec>(ByteSpan()), TOuterRec{});

    Bytes longer = cSampleBytes;
    longer.push_back(0x99);
    // A trailing extra byte is ignored, unlike a missing one in the strict reader.
    EXPECT_EQ(DecodeRecordZeroFilled<TOuterRec>(longer), Sample());
}
