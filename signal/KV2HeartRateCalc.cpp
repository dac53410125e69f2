/*
 * Recomputes the heart rate on each accepted interval from up to eight recent ones, counting only
 * those within 30 % of their mean.
 */
#include "signal/KV2HeartRateCalc.h"

#include "base/Numeric.h"

#include <cmath>

namespace kestrova {

void TkvHeartRateCalc::AddRR(std::int32_t aValue) {
    fErrCount = 0;
    if (aValue <= 150 || aValue >= 3000) return;
    fRRList.Add(aValue);
    const std::int32_t count = fRRList.GetLen();
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < count; ++i)
        total += fRRList.GetItem(i);
    const auto mean = static_cast<float>(static_cast<double>(total) / count);
    std::int64_t sum = 0;
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t rr = fRRList.GetItem(i);
        // Example: 800, 800, 800 and 1600 give a mean of 1000. The 1600 interval is 60 % off and
        // dropped, so HR is 3*60000/2400 = 75. If no interval qualifies, the old HR stays.
        if (std::fabs(rr - static_cast<double>(mean)) / mean * 100.0 < 30.0) {
            sum += rr;
            ++k;
        }
    }
    if (k > 0) fHR = RoundToInt32(k * 60000.0 / static_cast<double>(sum));
}

void TkvHeartRateCalc::Clear() {
    fRRList.Clear();
    fHR = 0;
    fErrCount = 0;
}

} // namespace kestrova
