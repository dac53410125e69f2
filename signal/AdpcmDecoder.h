#pragma once
// IMA/DVI 4-bit ADPCM as recorders code ECG items: per channel a 4-byte header
// (predictor as big-endian Int16, step index 0..88, one reserved byte), then the
// channels' data bytes interleaved, two samples a byte, high nibble first.

#include "base/ByteOrder.h"

#include <cstdint>
#include <vector>

namespace kestrova {

struct TAdpcmState {
    std::int32_t Predictor = 0;
    std::int32_t Index = 0;
};

// Decodes one nibble and advances the state; a state whose index is outside 0..88
// yields 0 and stays as it is.
std::int16_t DecodeSample(TAdpcmState& state, std::uint8_t nibble);

// One channel: header then data bytes. Returns the samples (2 per data byte); none for
// fewer than 5 bytes.
std::vector<std::int16_t> AdpcmDecode(ByteSpan data);

// aChannelCount interleaved channels: headers at 4*i, data byte j of channel i at
// 4*N + j*N + i. Every channel gets 2 * ((size - 4*N) / N) samples; a trailing partial
// frame is ignored.
std::vector<std::vector<std::int16_t>> AdpcmDecodeChannelsBuf(ByteSpan data, std::int32_t aChannelCount);

} // namespace kestrova
