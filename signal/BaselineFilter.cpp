#include "signal/BaselineFilter.h"

#include "base/Numeric.h"
#include "signal/EcgSignal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace kestrova {

namespace {

// A single-precision pole t as the exact fraction m / 2^k.
struct TPoleFraction {
    std::int64_t m;
    int k;
};

TPoleFraction PoleFraction(float t) {
    const auto bits = std::bit_cast<std::uint32_t>(t);
    const auto biasedExponent = static_cast<int>((bits >> 23) & 0xFF);
    std::int64_t m = (bits & 0x7FFFFF) | 0x800000;
    if ((bits >> 31) != 0) m = -m;
    const int k = 150 - biasedExponent; // 24 for the pole constants
    if (biasedExponent == 0 || k < 0 || k > 30) throw ERangeError("Range check error");
    return {m, k};
}

// Round(diff + b * t), ties to even, exactly: the sum is the integer
// (diff * 2^k + b * m) / 2^k with no rounding on the way. Not range-checked.
[[gnu::always_inline]] inline std::int64_t RoundPoleStep(std::int64_t diff, std::int64_t b, TPoleFraction t) {
    const std::int64_t numerator = diff * (std::int64_t{1} << t.k) + b * t.m;
    if (t.k == 0) return numerator;
    // floor(numerator / 2^k + 1/2), one less on a tie with an even floor
    const std::int64_t oddFloor = (numerator >> t.k) & 1;
    return (numerator + (std::int64_t{1} << (t.k - 1)) - 1 + oddFloor) >> t.k;
}

[[gnu::always_inline]] inline bool Fits32(std::int64_t v) {
    return static_cast<std::uint64_t>(v) + 0x80000000U < 0x100000000U;
}

} // namespace

const TFilterClassInfo TBaselineFilter::ClassInfo{
    cFilterClassIdBase + 0x10, "TBaselineFilter", &CreateFilterInstance<TBaselineFilter>,
    &TBaselineFilter::Priority, &TBaselineFilter::CheckRegistrator};
const TFilterClassInfo TBaselineFilter3000::ClassInfo{
    cFilterClassIdBase + 0x11, "TBaselineFilter3000", &CreateFilterInstance<TBaselineFilter3000>,
    &TBaselineFilter::Priority, &TBaselineFilter3000::CheckRegistrator};
const TFilterClassInfo TBaselineFilter42000::ClassInfo{
    cFilterClassIdBase + 0x12, "TBaselineFilter42000", &CreateFilterInstance<TBaselineFilter42000>,
    &TBaselineFilter::Priority, &TBaselineFilter42000::CheckRegistrator};

TBaselineFilter::TBaselineFilter(std::int32_t aThreshold) : fThreshold(aThreshold) {}

void TBaselineFilter::Clear() {
    fInd = 0;
    fDelay = cDelay;
    fT = cPoleSteady;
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
    const auto y = CheckedCast<std::int32_t>(RoundPoleStep(diff, fB, PoleFraction(fT)));
    fB = y;
    fRes.Add(y);
    aRes = RealSample(fRes.GetItem(fRes.GetLen() - 1));
    fA = aValue;
    if (std::abs(std::int64_t{y}) <= fThreshold) {
        fT = cPoleSteady;
    } else {
        fT = cPoleClipped;
        aRes = y > 0 ? fThreshold : -fThreshold;
    }
    return aValue;
}

void TBaselineFilter::AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                               std::uint8_t* aExist) {
    // The warm-up goes through Add; so does a pole the fast loop does not know.
    std::size_t first = 0;
    if (fInd < fDelay) first = std::min(aCount, static_cast<std::size_t>(fDelay - fInd));
    static const TPoleFraction steady = PoleFraction(cPoleSteady);
    static const TPoleFraction clipped = PoleFraction(cPoleClipped);
    constexpr int cShift = 24; // both pole constants are m / 2^24
    if ((fT != cPoleSteady && fT != cPoleClipped) || steady.k != cShift || clipped.k != cShift)
        first = aCount;
    AddEach(aIn, first, aOut, aExist);
    // A block too short to end the warm-up is done.
    if (fInd < fDelay) first = aCount;
    const std::size_t count = aCount - first;
    if (count == 0) return;
    aIn += first;
    aOut += first;
    aExist += first;

    const auto held = static_cast<std::size_t>(fRes.GetLen());
    const auto capacity = static_cast<std::size_t>(fRes.Capacity());
    fLinear.resize(held + count);
    for (std::size_t h = 0; h < held; ++h)
        fLinear[h] = fRes.GetItem(static_cast<std::int64_t>(held - 1 - h));
    std::int64_t a = fA;
    std::int64_t b = fB;
    bool isClipped = fT == cPoleClipped;
    const std::int64_t threshold = fThreshold;
    // Stores the state after the samples of the block before `done`.
    const auto commit = [&](std::size_t done) {
        fA = static_cast<std::int32_t>(a);
        fB = static_cast<std::int32_t>(b);
        fT = isClipped ? cPoleClipped : cPoleSteady;
        const std::size_t total = held + done;
        fRes.Clear();
        for (std::size_t h = total - std::min(total, capacity); h < total; ++h)
            fRes.Add(fLinear[h]);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t x = aIn[i];
        const std::int64_t diff = x - a;
        // RoundPoleStep with the shift known; both products are taken so that the pole
        // choice is off the path from one output to the next.
        const std::int64_t numerator =
            diff * (std::int64_t{1} << cShift) + (isClipped ? b * clipped.m : b * steady.m);
        const std::int64_t y =
            (numerator + (std::int64_t{1} << (cShift - 1)) - 1 + ((numerator >> cShift) & 1)) >> cShift;
        if (!Fits32(diff) || !Fits32(y)) [[unlikely]] {
            commit(i);
            AddEach(aIn + i, count - i, aOut + i, aExist + i);
            return;
        }
        const std::size_t total = held + i + 1;
        fLinear[total - 1] = static_cast<std::int32_t>(y);
        b = y;
        a = x;
        isClipped = std::abs(y) > threshold;
        aOut[i] = isClipped ? static_cast<std::int32_t>(y > 0 ? threshold : -threshold)
                            : RealSample(fLinear[total - std::min(total, capacity)]);
        aExist[i] = 1;
    }
    commit(count);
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
