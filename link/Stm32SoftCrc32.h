#pragma once
// The recorder's CRC-32: the STM32 hardware unit's algorithm in software. Little-endian
// 32-bit words are fed most significant bit first into polynomial 0x04C11DB7 from
// 0xFFFFFFFF; a tail of 1 to 3 bytes is a word with zero high bytes; no reflection, no
// final XOR.

#include "base/ByteOrder.h"

#include <cstdint>

namespace kestrova {

std::uint32_t Stm32SoftCrc32(ByteSpan data);

} // namespace kestrova
