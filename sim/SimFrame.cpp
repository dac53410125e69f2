/*
 * Builds and parses the simulated recorder's frames. A frame is a 7-byte header (0x10, 0x01,
 * little-endian total length, header length, class mode, an additive checksum of the six bytes
 * before it), optional zero filler, the payload, and a little-endian CRC over everything before
 * it. SimBuildFrame writes that layout. TSimFrameReader buffers the bytes it is fed, and Next
 * hands back one payload per valid frame it finds.
 */
#include "sim/SimFrame.h"

namespace kestrova::sim {

std::uint32_t SimCrc32(ByteSpan data) {
    // No final inversion or bit reflection follows, so empty input returns 0xFFFFFFFF unchanged.
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t at = 0; at < data.size(); at += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4 && at + k < data.size(); ++k)
            word |= static_cast<std::uint32_t>(data[at + k]) << (8 * k);
        reg ^= word;
        for (int bit = 0; bit < 32; ++bit) {
            const bool out = (reg & 0x80000000u) != 0;
            reg <<= 1;
            if (out) reg ^= 0x04C11DB7u;
        }
    }
    return reg;
}

Bytes SimBuildFrame(ByteSpan payload, const TSimFrameOptions& options) {
    // The length field counts the whole frame: with the default 7-byte header and a 3-byte
    // payload, total is 14, written as 0E 00.
    const std::size_t total = options.headerLength + payload.size() + 4;
    Bytes frame;
    frame.reserve(total);
    frame.push_back(0x10);
    frame.push_back(0x01);
    frame.push_back(static_cast<std::uint8_t>(total & 0xFF));
    frame.push_back(static_cast<std::uint8_t>((total >> 8) & 0xFF));
    frame.push_back(options.headerLength);
    frame.push_back(options.classMode);
    std::uint8_t sum = 0;
    for (std::uint8_t b : frame)
        sum = static_cast<std::uint8_t>(sum + b);
    frame.push_back(sum);
    while (frame.size() < options.headerLength)
        frame.push_back(0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    const std::uint32_t crc = options.zeroCrc ? 0 : SimCrc32(frame);
    for (int k = 0; k < 4; ++k)
        frame.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
    return frame;
}

void TSimFrameReader::Feed(ByteSpan bytes) {
    fPending.insert(fPending.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> TSimFrameReader::Next() {
    // Seven bytes are needed to judge a header; byte 1 is not checked, and total >= header + 5
    // demands at least one payload byte besides the 4 CRC bytes.
    while (fPending.size() >= 7) {
        const std::size_t total = fPending[2] | (static_cast<std::size_t>(fPending[3]) << 8);
        const std::size_t header = fPending[4];
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 6; ++i)
            sum = static_cast<std::uint8_t>(sum + fPending[i]);
        const bool plausible =
            fPending[0] == 0x10 && sum == fPending[6] && header >= 7 && total >= header + 5;
        if (!plausible) {
            fPending.pop_front();
            continue;
        }
        // A plausible header whose frame is not complete yet stays at the front, so the next Feed
        // can finish it.
        if (fPending.size() < total) return std::nullopt;
        const Bytes frame(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(total));
        const std::uint32_t got = get_u32le(frame, total - 4);
        const std::uint32_t want = fZeroCrc ? 0 : SimCrc32(ByteSpan(frame.data(), total - 4));
        if (got != want) {
            ++fRejected;
            // Only one byte is dropped on a CRC mismatch, so a valid frame starting inside the
            // rejected span is still found.
            fPending.pop_front();
            continue;
        }
        fPending.erase(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(total));
        return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 4);
    }
    return std::nullopt;
}

} // namespace kestrova::sim
