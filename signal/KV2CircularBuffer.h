#pragma once
// Rings of 32-bit integers.

#include "signal/KV2CircularBufferT.h"

namespace kestrova {

using TShiftRegister = TShiftRegisterT<std::int32_t>;
using TCircularBuffer = TCircularBufferT<std::int32_t>;

} // namespace kestrova
