#include "BaselineFilter.h"

#include "Numeric.h"

#include <cmath>
#include <limits>

namespace kestrova {

namespace {

// Ties to even, evaluated in extended precision so that the pole product is exact.
std::int32_t RoundExtended(long double value) {
    const long double r = std::nearbyintl(value);
    if (!(r >= static_cast<long double>(std::numeric_limits<std::int32_t>::min()) &&
          r <= static_cast<long double>(std::numeric_limits<std::int32_t>::max())))
        throw ERangeError("Range check error");
    return static_cast<std::int32_t>(r);
}

} // namespace

const TFilterClassInfo TBaselineFilter::ClassInfo{kFilterClassIdBase + 0x10, "TBaselineFilter",
                                                  &CreateFilterInstance<TBaselineFilter>, &TBaselineFilter::Priority,
                                                  &TBaselineFilter::CheckRegistrator};
const TFilterClassInfo TBaselineFilter3000::ClassInfo{
    kFilterClassIdBase + 0x11, "TBaselineFilter3000", &CreateFilterInstance<TBaselineFilter3000>,
    &TBaselineFilter::Priority, &TBaselineFilter3000::CheckRegistrator};
const TFilterClassInfo TBaselineFilter42000::ClassInfo{
    kFilterClassIdBase + 0x12, "TBaselineFilter42000", &CreateFilterInstance<TBaselineFilter42000>,
    &TBaselineFilter::Priority, &TBaselineFilter42000::CheckRegistrator};

TBaselineFilter::TBaselineFilter(std::int32_t aThreshold) : fThreshold(aThreshold) {}

void TBaselineFilter::Clear() {
    fInd = 0;
    fDelay = kDelay;
    fT = kPoleSteady;
    fRes.Clear();
}

std::int32_t TBaselineFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
    // The counter only matters until the warm-up is over; stop it there so that an
    // endless stream never overflows it.
    if (fInd < fDelay) ++fInd;
    if (fInd < fDelay) {
        IsExist = false;
        return aValue;
    }
    IsExist = true;
    const std::int32_t diff = CheckedSub(aValue, fA);
    const std::int32_t y = RoundExtended(static_cast<long double>(diff) +
                                         static_cast<long double>(fB) * static_cast<long double>(fT));
    fB = y;
    fRes.Add(y);
    aRes = fRes.GetItem(fRes.GetLen() - 1);
    fA = aValue;
    if (std::abs(std::int64_t{y}) <= fThreshold) {
        fT = kPoleSteady;
    } else {
        fT = kPoleClipped;
        aRes = y > 0 ? fThreshold : -fThreshold;
    }
    return aValue;
}

bool TBaselineFilter3000::CheckRegistrator(std::int32_t aModel) { return aModel == 0x6449; }

bool TBaselineFilter42000::CheckRegistrator(std::int32_t aModel) {
    return aModel == 0x6649 || aModel == 0x6749 || aModel == 0x6A49;
}

TkvFilterFactory& BaselineFilterFactory() {
    static TkvFilterFactory factory = [] {
        TkvFilterFactory f(&TBaselineFilter::ClassInfo);
        f.AddFilter(&TBaselineFilter3000::ClassInfo);
        f.AddFilter(&TBaselineFilter42000::ClassInfo);
        return f;
    }();
    return factory;
}

} // namespace kestrova
