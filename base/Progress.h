#pragma once
// The progress event of long conversions and exports.

#include <cstdint>
#include <functional>

namespace kestrova {

enum TProgressEventMode : std::uint8_t { pmStart, pmProgress, pmEnd };

// aValue is a percentage; a handler that sets aCanceled stops the work after the current
// portion. No sender: the exports raise it without one, and no handler needs it.
using TOnProgress = std::function<void(TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled)>;

} // namespace kestrova
