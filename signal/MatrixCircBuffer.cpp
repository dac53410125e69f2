/*
 * Instantiates both ring types once for the header's extern declarations.
 */
#include "signal/MatrixCircBuffer.h"

namespace kestrova {

template struct TCircBuffer<std::int32_t>;
template struct TCircBuffer<std::int64_t>;

} // namespace kestrova
