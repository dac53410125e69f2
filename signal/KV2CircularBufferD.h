#pragma once
// The ring of double values.

#include "signal/KV2CircularBufferT.h"

namespace kestrova {

using TShiftRegisterD = TShiftRegisterT<double>;

} // namespace kestrova
