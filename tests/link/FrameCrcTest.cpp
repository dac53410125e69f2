// The frame CRC and layout, checked against the simulated recorder's own implementation.

#include "link/QebBaseCom.h"
#include "link/QebCom.h"
#include "link/Stm32SoftCrc32.h"
#include "sim/SimFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace kestrova {
namespace {

// Views the characters of s as bytes without copying and without a terminator, so "abc" is hashed
// as exactly three bytes.
ByteSpan Text(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Stm32SoftCrc32, CheckValuesAndTailsMatchTheBitwiseReference) {
    EXPECT_EQ(Stm32SoftCrc32(Text("abc")), 0xE1208697u);
    EXPECT_EQ(Stm32SoftCrc32(Text("abcd")), 0xA62F1C36u);
    EXPECT_EQ(sim::SimCrc32(Text("abc")), 0xE1208697u);
    EXPECT_EQ(sim::SimCrc32(Text("abcd")), 0xA62F1C36u);
    EXPECT_EQ(Stm32SoftCrc32({}), 0xFFFFFFFFu);

    // The fixed seed makes every run hash the same data. Lengths 0 to 299 cover every remainder
    // modulo 4, so each tail left after whole 32-bit words is compared with the simulator's
    // version.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 300; ++length) {
        Bytes data(length);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        // ASSERT stops at the first length whose results differ, and the message names that
        // length.
        ASSERT_EQ(Stm32SoftCrc32(data), sim::SimCrc32(data)) << "length " << length;
    }
}

TEST(PacketFrame, RecorderInformationRequestIsFramedAsDocumented) {
    const Bytes payload = {0x1A, 0x69, 0x00};
    // Byte 0x0E is the length, 14, which counts the whole frame: 7 header bytes, 3 payload bytes
    // and 4 CRC bytes at the end.
    const Bytes expected = {0x10, 0x01, 0x0E, 0x00, 0x07, 0x2A, 0x50,
                            0x1A, 0x69, 0x00, 0xC5, 0x83, 0x33, 0x10};
    EXPECT_EQ(TQEBCommunicator::PrepareData(payload, 0x2A, false), expected);
    EXPECT_EQ(sim::SimBuildFrame(payload), expected);

    // With the third argument true, the frame is unchanged except for the four CRC bytes at the
    // end, which are zero.
    Bytes zero = expected;
    std::fill(zero.end() - 4, zero.end(), std::uint8_t{0});
    EXPECT_EQ(TQEBCommunicator::PrepareData(payload, 0x2A, true), zero);
}

TEST(PacketFrame, PayloadMakingTheLengthExceed65535IsRefused) {
    // Framing adds 11 bytes (7 header, 4 CRC). A payload of 65524 bytes gives a length of exactly
    // 65535, which fits the 16-bit field, and one byte more would need 65536, so it must throw.
    EXPECT_NO_THROW(TQEBCommunicator::PrepareData(Bytes(65535 - 11), 0x2A, false));
    EXPECT_THROW(TQEBCommunicator::PrepareData(Bytes(65535 - 10), 0x2A, false), EKestrovaError);
}

TEST(PacketFrame, HeaderCheckRejectsLengthsOutsideWhatTheRingDelivers) {
    // Builds a 7-byte header with the length little-endian in bytes 2 and 3. Byte 6 is the low
    // byte of the sum of bytes 0 to 5, and a nonzero sumDelta spoils it on purpose.
    const auto header = [](std::uint16_t length, std::uint8_t headerLength, int sumDelta = 0) {
        Bytes h = {0x10,
                   0x01,
                   static_cast<std::uint8_t>(length),
                   static_cast<std::uint8_t>(length >> 8),
                   headerLength,
                   0x2A,
                   0};
        int sum = 0;
        for (int i = 0; i < 6; ++i)
            sum += h[static_cast<std::size_t>(i)];
        h[6] = static_cast<std::uint8_t>(sum + sumDelta);
        return h;
    };
    using C = TFrameHeaderCheck;
    // The smallest accepted length is the header length plus 5: 12 for a 7-byte header and 13 for
    // an 8-byte one. One less, or a longer header with the same length, is fhBadLength.
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(12, 7)), C::fhOk);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(11, 7)), C::fhBadLength);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(13, 8)), C::fhOk);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(12, 8)), C::fhBadLength);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(12, 6)), C::fhBadLength);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(8192 + 12, 7)), C::fhOk); // a full file portion
    // 16384 is the largest length accepted, and 16385 is refused.
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(16384, 7)), C::fhOk);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(16385, 7)), C::fhBadLength);
    EXPECT_EQ(TQEBCommunicator::CheckHeader(header(12, 7, 1)), C::fhBadSum);
    Bytes noStart = header(12, 7);
    noStart[0] = 0x11;
    EXPECT_EQ(TQEBCommunicator::CheckHeader(noStart), C::fhNoStart);
}

TEST(LogFormat, HexDumpRowsOf16WithOffsets) {
    Bytes data(17);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 0x11);
    // Rows hold 16 bytes, each led by a four-digit hex offset and ended by CRLF. After exactly 16
    // bytes the next row's offset still appears with no bytes after it, and an empty input gives
    // only the first offset.
    EXPECT_EQ(TBaseCommunicator::HexDump(ByteSpan(data).first(2)), "0000: 00 11");
    EXPECT_EQ(TBaseCommunicator::HexDump(ByteSpan(data).first(16)),
              "0000: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\r\n0010:");
    EXPECT_EQ(TBaseCommunicator::HexDump(data),
              "0000: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\r\n0010: 10");
    EXPECT_EQ(TBaseCommunicator::HexDump({}), "0000:");
}

TEST(LogFormat, TimeIsHoursMinutesSecondsMilliseconds) {
    const std::string text = TBaseCommunicator::FormatLogTime(std::chrono::system_clock::now());
    // The expected form is HH:MM:SS.mmm, twelve characters. Only the length and the separators can
    // be checked, since the time is the current one.
    ASSERT_EQ(text.size(), 12u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
    EXPECT_EQ(text[8], '.');
}

} // namespace
} // namespace kestrova
