#pragma once
// The recorder's cable (electrode set). The live side maps it to cable codes and live
// layouts; the dialogs and the electrode colour code show it.

#include <cstdint>

namespace kestrova {

// The digit is the number of electrodes; names ending in Monopolar (and cc3AS, cc3IS)
// give standard leads, the others bipolar channels.
enum TCableID : std::int32_t {
    ccNone,
    cc2F,
    cc2AB,
    cc2IB,
    cc3AS,
    cc3IS,
    cc2H,
    cc2V,
    cc3ABipolar,
    cc3IBipolar,
    cc5ABipolar,
    cc5CBipolar,
    cc5IBipolar,
    cc5A3Bipolar,
    cc5I3Bipolar,
    cc7ABipolar,
    cc7CBipolar,
    cc7IBipolar,
    cc4AMonopolar,
    cc4IMonopolar,
    cc5AMonopolar,
    cc5IMonopolar,
    cc7AMonopolar,
    cc7IMonopolar,
    cc10AMonopolar,
    cc10IMonopolar,
};
inline constexpr std::int32_t cCableCount = 26;

} // namespace kestrova
