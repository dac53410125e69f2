#include "FIRFilter.h"

#include "EcgSignal.h"
#include "Numeric.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace kestrova {

namespace {

constexpr std::int32_t Mul(std::int32_t a, std::int32_t b) {
    return CheckedMul(a, b);
}
constexpr std::int32_t Sub(std::int32_t a, std::int32_t b) {
    return CheckedSub(a, b);
}
constexpr std::int32_t Sum(std::int32_t a, std::int32_t b) {
    return CheckedAdd(a, b);
}

// One notch section's resonator: input x, the input two samples back, and the
// resonator's own last two outputs.
[[gnu::always_inline]] inline std::int32_t Resonator(std::int32_t x, std::int32_t xBack2, std::int32_t v1,
                                                     std::int32_t v2) {
    return Sum(Sum(Sub(x, xBack2), Mul(-59, v1) / 256), Mul(200, Sub(v1, v2)) / 256);
}

// sum / weight toward zero; a power-of-two weight (the low-pass's 32) by shifting,
// which gives the same quotient without a 64-bit division per sample.
std::int64_t DivideTruncating(std::int64_t sum, std::int16_t weight) {
    if (weight > 0 && (weight & (weight - 1)) == 0) {
        const int shift = std::countr_zero(static_cast<unsigned>(weight));
        const std::int64_t bias = sum < 0 ? weight - 1 : 0;
        return (sum + bias) >> shift;
    }
    return CheckedDiv<std::int64_t>(sum, weight);
}

std::string LogNumber(const char* format, std::int32_t value) {
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return std::string("\t") + text;
}

} // namespace

const TkvFilterRec kFilter250Rec{13, 32, 1, {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1, 0, 0, 0}};

const TFilterClassInfo TFIRFilter::ClassInfo{kFilterClassIdBase + 0x20, "TFIRFilter", nullptr,
                                             &TFilter::Priority, &TFilter::CheckRegistrator};
const TFilterClassInfo TFilter250::ClassInfo{kFilterClassIdBase + 0x21, "TFilter250",
                                             &CreateFilterInstance<TFilter250>, &TFilter250::Priority,
                                             &TFilter::CheckRegistrator};
const TFilterClassInfo TFilter50f250::ClassInfo{kFilterClassIdBase + 0x30, "TFilter50f250",
                                                &CreateFilterInstance<TFilter50f250>,
                                                &TFilter50f250::Priority, &TFilter::CheckRegistrator};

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
    const auto width = static_cast<std::size_t>(fFilterRec->rWidth);
    const auto spacing = static_cast<std::size_t>(fFilterRec->rSelection);
    const auto capacity = static_cast<std::size_t>(fBuff.FCapacity);
    // Tap j (oldest first) is at slot oldest + j * spacing, wrapping once at the end
    // of the ring; a no-signal sample anywhere in the window wins.
    const std::size_t oldest = fBuff.Slot(static_cast<std::int64_t>((width - 1) * spacing));
    const std::int32_t* ring = fBuff.fBuff.data();
    const std::int16_t* coef = fFilterRec->rData.data();
    bool gap = false;
    std::int64_t sum = 0;
    const auto tap = [&](std::size_t j, std::int32_t v) {
        gap |= v == NoSignalValue;
        sum += std::int64_t{coef[j]} * v;
    };
    if (spacing == 1) {
        // Adjacent taps: the window is at most two runs of the ring, without a wrap test
        // per tap.
        const std::size_t first = std::min(width, capacity - oldest);
        for (std::size_t j = 0; j < first; ++j)
            tap(j, ring[oldest + j]);
        for (std::size_t j = first; j < width; ++j)
            tap(j, ring[j - first]);
    } else {
        for (std::size_t j = 0; j < width; ++j) {
            std::size_t slot = oldest + j * spacing;
            slot -= slot >= capacity ? capacity : 0;
            tap(j, ring[slot]);
        }
    }
    if (gap) {
        aRes = NoSignalValue;
        return aValue;
    }
    aRes = CheckedCast<std::int32_t>(DivideTruncating(sum, fFilterRec->rWeight));
    return aValue;
}

TFilter50f250::TFilter50f250() {
    fA.Fill(0);
    fB.Fill(0);
    fC.Fill(0);
    fD.Fill(0);
}

std::int32_t TFilter50f250::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
    // The four rings are filled and appended together, so they share their slots.
    const std::size_t newest = fA.Slot(0);
    const std::size_t before = fA.Slot(1);
    const std::int32_t x = aValue;
    const std::int32_t v = Resonator(x, fA.fBuff[before], fB.fBuff[newest], fB.fBuff[before]);
    const std::int32_t u = Sub(x, Mul(28, v) / 256);
    const std::int32_t w = Resonator(u, fC.fBuff[before], fD.fBuff[newest], fD.fBuff[before]);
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
