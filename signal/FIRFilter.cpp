#include "FIRFilter.h"

#include "EcgSignal.h"
#include "Numeric.h"

#include <cstdio>

namespace kestrova {

namespace {

constexpr std::int32_t Mul(std::int32_t a, std::int32_t b) { return CheckedMul(a, b); }
constexpr std::int32_t Sub(std::int32_t a, std::int32_t b) { return CheckedSub(a, b); }
constexpr std::int32_t Sum(std::int32_t a, std::int32_t b) { return CheckedAdd(a, b); }

// One notch section: the resonator v over input history a and its own history b.
std::int32_t Resonator(std::int32_t x, const TCircBuffer<std::int32_t>& a, const TCircBuffer<std::int32_t>& b) {
    const std::int32_t b0 = b.Back(0);
    const std::int32_t b1 = b.Back(1);
    return Sum(Sum(Sub(x, a.Back(1)), Mul(-59, b0) / 256), Mul(200, Sub(b0, b1)) / 256);
}

std::string LogNumber(const char* format, std::int32_t value) {
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return std::string("\t") + text;
}

} // namespace

const TkvFilterRec kFilter250Rec{13, 32, 1, {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1, 0, 0, 0}};

const TFilterClassInfo TFIRFilter::ClassInfo{kFilterClassIdBase + 0x20, "TFIRFilter", nullptr, &TFilter::Priority,
                                             &TFilter::CheckRegistrator};
const TFilterClassInfo TFilter250::ClassInfo{kFilterClassIdBase + 0x21, "TFilter250", &CreateFilterInstance<TFilter250>,
                                             &TFilter250::Priority, &TFilter::CheckRegistrator};
const TFilterClassInfo TFilter50f250::ClassInfo{kFilterClassIdBase + 0x30, "TFilter50f250",
                                                &CreateFilterInstance<TFilter50f250>, &TFilter50f250::Priority,
                                                &TFilter::CheckRegistrator};

TFIRFilter::TFIRFilter(const TkvFilterRec* aFilterRec) : fFilterRec(aFilterRec) {
    if (fFilterRec == nullptr) return;
    if (fFilterRec->rWidth < 1 || fFilterRec->rWidth > static_cast<std::int16_t>(fFilterRec->rData.size()) ||
        fFilterRec->rSelection < 1)
        throw ERangeError("Invalid filter record");
    fBuff.Create((fFilterRec->rWidth - 1) * fFilterRec->rSelection + 1);
}

std::int32_t TFIRFilter::GetDelay() {
    if (fFilterRec == nullptr) return 0;
    return (fFilterRec->rWidth - 1) / 2 * fFilterRec->rSelection;
}

std::int32_t TFIRFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
    aRes = aValue;
    IsExist = false;
    if (fFilterRec == nullptr) return aValue;
    fBuff.Add(aValue);
    IsExist = fBuff.GetCurLenth() > fBuff.FCapacity / 2;
    if (!fBuff.IsFull()) return aValue; // filling: the raw input goes through
    const std::int32_t width = fFilterRec->rWidth;
    const std::int32_t spacing = fFilterRec->rSelection;
    std::int64_t sum = 0;
    std::size_t slot = fBuff.Slot(fBuff.fInd - std::int64_t{width - 1} * spacing);
    const auto capacity = static_cast<std::size_t>(fBuff.FCapacity);
    for (std::int32_t j = 0; j < width; ++j) {
        const std::int32_t v = fBuff.fBuff[slot];
        if (v == NoSignalValue) {
            aRes = v;
            return aValue;
        }
        sum += std::int64_t{fFilterRec->rData[static_cast<std::size_t>(j)]} * v;
        slot += static_cast<std::size_t>(spacing);
        if (slot >= capacity) slot -= capacity;
    }
    aRes = CheckedCast<std::int32_t>(CheckedDiv<std::int64_t>(sum, fFilterRec->rWeight));
    return aValue;
}

TFilter50f250::TFilter50f250() {
    fA.Fill(0);
    fB.Fill(0);
    fC.Fill(0);
    fD.Fill(0);
}

std::int32_t TFilter50f250::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
    const std::int32_t x = aValue;
    const std::int32_t v = Resonator(x, fA, fB);
    const std::int32_t u = Sub(x, Mul(28, v) / 256);
    const std::int32_t w = Resonator(u, fC, fD);
    const std::int32_t y = Sub(u, Mul(28, w) / 256);
    aRes = y;
    IsExist = true;
    fA.Add(x);
    fB.Add(v);
    fC.Add(u);
    fD.Add(w);
    if (fLog)
        fLogStr = LogNumber("%d", x) + LogNumber("%.4d", v) + LogNumber("%.4d", u) + LogNumber("%.4d", w) +
                  LogNumber("%.4d", y);
    return aValue;
}

} // namespace kestrova
