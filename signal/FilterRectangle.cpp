#include "signal/FilterRectangle.h"

#include "base/Errors.h"
#include "base/Numeric.h"
#include "signal/EcgSignal.h"

namespace kestrova {

const TFilterClassInfo TFilterRectangleInt::ClassInfo{cFilterClassIdBase + 0x40, "TFilterRectangleInt",
                                                      nullptr, &TFilter::Priority,
                                                      &TFilter::CheckRegistrator};

TFilterRectangleInt::TFilterRectangleInt(std::int32_t aWidth, bool aSubtract)
    : fWidth(aWidth), fSubtract(aSubtract) {
    if (aWidth < 1) throw ERangeError("Window width must be positive (" + std::to_string(aWidth) + ")");
    const std::int32_t slots = CheckedAdd(aWidth, 1);
    fSumList.Create(slots);
    fCurList.Create(slots);
}

void TFilterRectangleInt::Clear() {
    fSumList.Clear();
    fCurList.Clear();
}

std::int32_t TFilterRectangleInt::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
    const std::int64_t n = fCurList.Add(aValue);
    // The sum is kept incrementally: while the window fills, the sum of all samples so
    // far; then the previous sum plus the new sample minus the one W back. Same
    // integers as summing afresh.
    const std::int64_t previous = n == 0 ? 0 : fSumList.Back(0);
    std::int64_t w = n + 1;
    std::int64_t sum = previous + aValue;
    if (n >= fWidth) {
        w = fWidth;
        sum -= fCurList.Item(n - fWidth);
    }
    fSumList.Add(sum);
    std::int32_t out = CheckedCast<std::int32_t>(fSumList.Item(n - w / 2) / w);
    if (fSubtract) out = CheckedSub(fCurList.Item(n - w + 1), out);
    aRes = RealSample(out);
    IsExist = true;
    return aValue;
}

} // namespace kestrova
