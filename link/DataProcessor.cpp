/*
 * Looks up gain factors and copies the status block in and out under its lock.
 */
#include "link/DataProcessor.h"

namespace kestrova {

float TDataProcessor::GainOfCode(std::int32_t aGainCode) {
    static constexpr float cGains[] = {1, 2, 3, 4, 6, 8, 12};
    // For example, code 3 gives 4, while code 7 or -1 gives 2.
    if (aGainCode < 0 || aGainCode >= static_cast<std::int32_t>(std::size(cGains))) return 2;
    return cGains[aGainCode];
}

TBaseArray TDataProcessor::GetBaseArray() {
    std::lock_guard lock(fCriticalSection);
    return fBaseArray;
}

void TDataProcessor::StoreBaseArray(const TBaseArray& aBlock) {
    std::lock_guard lock(fCriticalSection);
    fBaseArray = aBlock;
}

} // namespace kestrova
