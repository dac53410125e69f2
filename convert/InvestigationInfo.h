#pragma once
// Types shared by the converters of recordings and the investigation reader.

#include <cstdint>

namespace kestrova {

enum TGender : std::uint8_t { gMale, gFemale };

} // namespace kestrova
