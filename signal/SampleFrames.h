#pragma once
// The hot loops of reading samples: stored 16-bit frames split into channels, and a
// block's values widened onto the end of a caller's array.

#include "signal/EcgSignal.h"

#include <cstddef>
#include <cstdint>

namespace kestrova {

// The stored value that reads as 0 wherever stored values are mapped.
inline constexpr std::int16_t cReservedStored = 32766;

// aFrames frames of aWidth little-endian 16-bit values at aStored (channel n of frame i
// at byte 2 * (n + i * aWidth)) into their first aChannels <= aWidth channels, one after
// the other: channel n at aOut + n * aFrames. With aMapReserved a stored 32766 becomes 0.
// aOut must not overlap the stored frames.
void SplitFrames16(const std::uint8_t* aStored, std::size_t aFrames, std::size_t aWidth,
                   std::size_t aChannels, bool aMapReserved, std::int16_t* aOut);

// Appends aCount values, sign-extended, to aOut.
void AppendSamples(TIntArray& aOut, const std::int16_t* aFrom, std::size_t aCount);

} // namespace kestrova
