/*
 * Checks the little- and big-endian readers and writers on byte buffers, both the free functions
 * that take an offset and the TByteReader and TByteWriter cursors, and that an access reaching
 * past the end raises EStreamError.
 */
#include "base/ByteOrder.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(ByteOrder, ReadsBothByteOrders) {
    const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Little-endian takes the lowest byte first, so bytes 01 02 read as 0x0201, while big-endian
    // reads the same pair as 0x0102.
    EXPECT_EQ(get_u16le(b, 0), 0x0201);
    EXPECT_EQ(get_u16be(b, 0), 0x0102);
    EXPECT_EQ(get_u32le(b, 4), 0x08070605u);
    EXPECT_EQ(get_u32be(b, 4), 0x05060708u);
    EXPECT_EQ(get_u64le(b, 0), 0x0807060504030201ull);
    EXPECT_EQ(get_u64be(b, 0), 0x0102030405060708ull);
    const Bytes neg{0xFE, 0xFF, 0xFF, 0xFF};
    // The signed readers use two's complement, so 0xFFFE as i16, 0xFFFFFFFE as i32 and 0xFE as i8
    // each read as -2.
    EXPECT_EQ(get_i16le(neg, 0), -2);
    EXPECT_EQ(get_i32le(neg, 0), -2);
    EXPECT_EQ(get_i8(neg, 0), -2);
}

TEST(ByteOrder, WritesAndReadsBackFloatsAndSignedValues) {
    Bytes b(24);
    put_f32le(b, 0, 1.5F);
    put_f64le(b, 4, -2.25);
    put_i64le(b, 12, -1234567890123LL);
    put_i32be(b, 20, -3);
    // 1.5F has the bit pattern 0x3FC00000, which little-endian stores low byte first.
    EXPECT_EQ((Bytes{b[0], b[1], b[2], b[3]}), (Bytes{0x00, 0x00, 0xC0, 0x3F}));
    EXPECT_FLOAT_EQ(get_f32le(b, 0), 1.5F);
    EXPECT_DOUBLE_EQ(get_f64le(b, 4), -2.25);
    EXPECT_EQ(get_i64le(b, 12), -1234567890123LL);
    EXPECT_EQ(get_i32be(b, 20), -3);
    // -3 as a big-endian 32-bit value is FF FF FF FD, so its last byte lands at offset 23.
    EXPECT_EQ(b[23], 0xFD);
}

TEST(ByteOrder, AccessPastTheEndRaisesAndWritesNothing) {
    Bytes b(3, 0xAA);
    EXPECT_THROW(get_u32le(b, 0), EStreamError);
    EXPECT_THROW(get_u16le(b, 2), EStreamError);
    EXPECT_THROW(get_u8(b, SIZE_MAX), EStreamError);
    EXPECT_THROW(put_u32le(b, 0, 0), EStreamError);
    EXPECT_EQ(b, Bytes(3, 0xAA));
}

TEST(ByteOrder, ReaderAndWriterCursorsAgree) {
    Bytes out;
    TByteWriter w(out);
    w.u8(7);
    w.i16le(-300);
    w.u32be(0xDEADBEEF);
    w.f64le(3.25);
    w.zeros(2);
    ASSERT_EQ(w.Size(), 17u);
    TByteReader r(out);
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.i16le(), -300);
    EXPECT_EQ(r.u32be(), 0xDEADBEEFu);
    EXPECT_DOUBLE_EQ(r.f64le(), 3.25);
    EXPECT_EQ(r.Remaining(), 2u);
    // After 1 + 2 + 4 + 8 = 15 of the 17 bytes are read, a 4-byte read no longer fits.
    EXPECT_THROW(r.u32le(), EStreamError);
    EXPECT_EQ(r.Position(), 15u); // a failed read does not move the cursor
    EXPECT_EQ(r.span(2).size(), 2u);
    EXPECT_THROW(r.Skip(1), EStreamError);
}
