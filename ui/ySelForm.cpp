#include "ui/ySelForm.h"

#include <bit>

namespace kestrova {

int GetChannelCount(std::uint32_t Mask) {
    return std::popcount(Mask & cDisplayChannelMask);
}

} // namespace kestrova
