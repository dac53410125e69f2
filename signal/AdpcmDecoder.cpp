/*
 * Decodes 4-bit adaptive PCM into 16-bit samples. A 4-byte header gives the starting predictor
 * (big-endian int16) and the step index (next byte); the fourth byte is not read. Each byte yields
 * two samples, high nibble first. DecodeSample advances one TAdpcmState per nibble, so the nibbles
 * of one stream must be decoded in order. The multi-channel form puts all headers first, then
 * interleaves the channels byte by byte.
 */
#include "signal/AdpcmDecoder.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

constexpr std::array<std::int32_t, 89> cStepTable = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<std::int32_t, 8> cIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8};

TAdpcmState ReadHeader(ByteSpan data, std::size_t offset) {
    return TAdpcmState{get_i16be(data, offset), get_u8(data, offset + 2)};
}

} // namespace

// Example: with Index 0 (step 7), nibble 5 gives diff 7/8 + 7/4 + 7 = 0 + 1 + 7 = 8. The predictor
// rises by 8, and Index rises by cIndexTable[5] = 4.
std::int16_t DecodeSample(TAdpcmState& state, std::uint8_t nibble) {
    // A state whose Index is outside 0..88 yields 0 and stays unchanged, so every later sample
    // from it is also 0.
    if (state.Index < 0 || state.Index > 88) return 0;
    const std::int32_t step = cStepTable[static_cast<std::size_t>(state.Index)];
    std::int32_t diff = step / 8;
    if (nibble & 1) diff += step / 4;
    if (nibble & 2) diff += step / 2;
    if (nibble & 4) diff += step;
    if (nibble & 8) diff = -diff;
    state.Predictor = std::clamp(state.Predictor + diff, -32768, 32767);
    // Bit 3 is the sign, so only the low three bits choose the index change.
    state.Index = std::clamp(state.Index + cIndexTable[nibble & 7u], 0, 88);
    return static_cast<std::int16_t>(state.Predictor);
}

std::vector<std::int16_t> AdpcmDecode(ByteSpan data) {
    // A header with no data byte after it gives no samples.
    if (data.size() < 5) return {};
    TAdpcmState state = ReadHeader(data, 0);
    std::vector<std::int16_t> out;
    out.reserve(2 * (data.size() - 4));
    for (std::size_t j = 4; j < data.size(); ++j) {
        out.push_back(DecodeSample(state, static_cast<std::uint8_t>(data[j] >> 4)));
        out.push_back(DecodeSample(state, static_cast<std::uint8_t>(data[j] & 0x0F)));
    }
    return out;
}

std::vector<std::vector<std::int16_t>> AdpcmDecodeChannelsBuf(ByteSpan data, std::int32_t aChannelCount) {
    if (aChannelCount <= 0) return {};
    const auto n = static_cast<std::size_t>(aChannelCount);
    std::vector<std::vector<std::int16_t>> out(n);
    if (data.size() < 4 * n) return out;
    // Bytes past a whole number of per-channel bytes are ignored. For example, with 2 channels and
    // 15 bytes: (15 - 8) / 2 = 3 bytes per channel, and the last byte is unused.
    const std::size_t bytesPerChannel = (data.size() - 4 * n) / n;
    for (std::size_t i = 0; i < n; ++i) {
        TAdpcmState state = ReadHeader(data, 4 * i);
        std::vector<std::int16_t>& samples = out[i];
        samples.reserve(2 * bytesPerChannel);
        for (std::size_t j = 0; j < bytesPerChannel; ++j) {
            // Channel i's byte j sits at 4n + j·n + i. With 2 channels, channel 1 reads bytes 9,
            // 11 and 13.
            const std::uint8_t b = data[4 * n + j * n + i];
            samples.push_back(DecodeSample(state, static_cast<std::uint8_t>(b >> 4)));
            samples.push_back(DecodeSample(state, static_cast<std::uint8_t>(b & 0x0F)));
        }
    }
    return out;
}

} // namespace kestrova
