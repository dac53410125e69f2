#include "BaselineFilter.h"

#include "Numeric.h"

#include <bit>
#include <cstdlib>

namespace kestrova {

namespace {

// Round(diff + b * t), ties to even, exactly: t is a single-precision value M / 2^k,
// so the sum is the integer (diff * 2^k + b * M) / 2^k with no rounding on the way.
std::int32_t RoundPoleStep(std::int32_t diff, std::int32_t b, float t) {
    const auto bits = std::bit_cast<std::uint32_t>(t);
    const auto biasedExponent = static_cast<int>((bits >> 23) & 0xFF);
    std::int64_t m = (bits & 0x7FFFFF) | 0x800000;
    if ((bits >> 31) != 0) m = -m;
    const int k = 150 - biasedExponent; // t = m / 2^k; 24 for the pole constants
    if (biasedExponent == 0 || k < 0 || k > 30) throw ERangeError("Range check error");
    const std::int64_t one = std::int64_t{1} << k;
    const std::int64_t numerator = diff * one + std::int64_t{b} * m;
    std::int64_t q = numerator >> k; // floor
    const std::int64_t rest = numerator - q * one;
    if (rest * 2 > one || (rest * 2 == one && (q & 1) != 0)) ++q;
    return CheckedCast<std::int32_t>(q);
}

} // namespace

const TFilterClassInfo TBaselineFilter::ClassInfo{
    kFilterClassIdBase + 0x10, "TBaselineFilter", &CreateFilterInstance<TBaselineFilter>,
    &TBaselineFilter::Priority, &TBaselineFilter::CheckRegistrator};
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
    const std::int32_t y = RoundPoleStep(diff, fB, fT);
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

bool TBaselineFilter3000::CheckRegistrator(std::int32_t aModel) {
    return aModel == 0x6449;
}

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
