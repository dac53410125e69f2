/*
 * Computes the recorder's CRC-32 with a byte table built at compile time. Stm32SoftCrc32 feeds
 * each 4-byte group in reverse order, so each little-endian word enters the MSB-first update
 * highest byte first.
 */
#include "link/Stm32SoftCrc32.h"

#include <array>

namespace kestrova {

namespace {

constexpr std::uint32_t cPoly = 0x04C11DB7u;

// Entry i is the register after the byte i, placed in the top eight bits, goes through eight
// unreflected polynomial steps.
constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ cPoly : r << 1;
        table[i] = r;
    }
    return table;
}

constexpr auto cTable = MakeTable();

inline std::uint32_t Feed(std::uint32_t crc, std::uint8_t b) {
    return (crc << 8) ^ cTable[((crc >> 24) ^ b) & 0xFFu];
}

} // namespace

std::uint32_t Stm32SoftCrc32(ByteSpan data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    const std::size_t whole = data.size() & ~std::size_t{3};
    // A little-endian word goes in most significant byte first.
    for (std::size_t i = 0; i < whole; i += 4) {
        crc = Feed(crc, data[i + 3]);
        crc = Feed(crc, data[i + 2]);
        crc = Feed(crc, data[i + 1]);
        crc = Feed(crc, data[i]);
    }
    // With 7 bytes, whole is 4 and tail is 3. One zero is fed, then bytes 6, 5 and 4, as for a
    // word with a zero high byte.
    const std::size_t tail = data.size() - whole;
    if (tail > 0) {
        for (std::size_t k = 4; k > tail; --k)
            crc = Feed(crc, 0);
        for (std::size_t k = tail; k > 0; --k)
            crc = Feed(crc, data[whole + k - 1]);
    }
    return crc;
}

} // namespace kestrova
