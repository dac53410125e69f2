#pragma once
// Heart rate from the last eight plausible RR intervals, leaving out those more than
// 30 % away from their mean.

#include "signal/KV2CircularBuffer.h"

#include <cstdint>

namespace kestrova {

class TkvHeartRateCalc {
public:
    static constexpr std::int32_t cDepth = 8;

    TkvHeartRateCalc() = default;

    // Takes an interval of more than 150 and less than 3,000 ms.
    void AddRR(std::int32_t aValue);
    void Clear();
    std::int32_t HR() const { return fHR; }

private:
    std::int32_t fHR = 0;
    std::int32_t fErrCount = 0;
    TShiftRegister fRRList{cDepth};
};

} // namespace kestrova
