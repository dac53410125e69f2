#pragma once
// Channel masks of the display's 27 channels (bits 0 to 26).

#include <cstdint>

namespace kestrova {

inline constexpr std::uint32_t cDisplayChannelMask = (1u << 27) - 1;

// Set bits among bits 0 to 26; higher bits are not channels.
int GetChannelCount(std::uint32_t Mask);

} // namespace kestrova
