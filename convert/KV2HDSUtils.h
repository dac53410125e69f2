#pragma once
// Packing of Holter data blocks: eight frames of samples, bit-packed least significant
// bit first, followed by a check byte.

#include "base/ByteOrder.h"
#include "base/Stream.h"

#include <array>
#include <cstdint>

namespace kestrova {

inline constexpr std::size_t cOctetFrames = 8;
inline constexpr std::int32_t cOctetMaxChannels = 12;

using TOctetFrame = std::array<std::int32_t, cOctetMaxChannels>;
using TOctet = std::array<TOctetFrame, cOctetFrames>;

// 194 plus the sum of the first aLength bytes, modulo 256.
std::uint8_t ByteCheckSum(const std::uint8_t* aData, std::uint16_t aLength);

// Appends one block to aOut: the aChannelCount x aBits bytes holding the first
// aChannelCount values of each frame, aBits low bits each (values clamped to
// 0 .. 2^aBits - 1), then their check byte. ERangeError for a channel count outside
// 0..12 or a width outside 1..16.
void WriteOctet(Bytes& aOut, const TOctet& aFrames, std::int32_t aChannelCount, std::int32_t aBits);
// The same block written to a stream.
void WriteOctet(TStream& aStream, const TOctet& aFrames, std::int32_t aChannelCount, std::int32_t aBits);

} // namespace kestrova
