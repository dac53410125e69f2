#include "signal/FIRFilter.h"

#include "base/Numeric.h"
#include "signal/EcgSignal.h"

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

// Whether a value computed exactly in 64 bits fits the 32-bit range a checked step needs.
[[gnu::always_inline]] inline bool Fits32(std::int64_t v) {
    return static_cast<std::uint64_t>(v) + 0x80000000U < 0x100000000U;
}

std::string LogNumber(const char* format, std::int32_t value) {
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return std::string("\t") + text;
}

} // namespace

const TkvFilterRec cFilter250Rec{13, 32, 1, {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1, 0, 0, 0}};

const TFilterClassInfo TFIRFilter::ClassInfo{cFilterClassIdBase + 0x20, "TFIRFilter", nullptr,
                                             &TFilter::Priority, &TFilter::CheckRegistrator};
const TFilterClassInfo TFilter250::ClassInfo{cFilterClassIdBase + 0x21, "TFilter250",
                                             &CreateFilterInstance<TFilter250>, &TFilter250::Priority,
                                             &TFilter::CheckRegistrator};
const TFilterClassInfo TFilter50f250::ClassInfo{cFilterClassIdBase + 0x30, "TFilter50f250",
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
    aRes = RealSample(CheckedCast<std::int32_t>(DivideTruncating(sum, fFilterRec->rWeight)));
    return aValue;
}

void TFIRFilter::AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                          std::uint8_t* aExist) {
    // Only a positive power-of-two weight has the fast divide; anything else, and the
    // filling of the ring, goes through Add.
    const std::int16_t weight = fFilterRec != nullptr ? fFilterRec->rWeight : 0;
    if (weight <= 0 || (weight & (weight - 1)) != 0) {
        AddEach(aIn, aCount, aOut, aExist);
        return;
    }
    const std::size_t first =
        std::min(aCount, static_cast<std::size_t>(fBuff.FCapacity - fBuff.GetCurLenth()));
    AddEach(aIn, first, aOut, aExist);
    const std::size_t count = aCount - first;
    if (count == 0) return;
    aIn += first;
    aOut += first;
    aExist += first;

    const auto width = static_cast<std::size_t>(fFilterRec->rWidth);
    const auto spacing = static_cast<std::size_t>(fFilterRec->rSelection);
    const auto capacity = static_cast<std::size_t>(fBuff.FCapacity);
    const int shift = std::countr_zero(static_cast<unsigned>(weight));
    const std::int64_t bias = weight - 1;
    // Copied before any output is written, since aIn may be aOut.
    fLinear.resize(capacity - 1 + count);
    for (std::size_t h = 0; h + 1 < capacity; ++h)
        fLinear[h] = fBuff.fBuff[fBuff.Slot(static_cast<std::int64_t>(capacity - 2 - h))];
    std::copy(aIn, aIn + count, fLinear.begin() + static_cast<std::ptrdiff_t>(capacity - 1));
    const bool anyGap = std::find(fLinear.begin(), fLinear.end(), NoSignalValue) != fLinear.end();
    const std::int32_t* linear = fLinear.data();
    const std::int16_t* coef = fFilterRec->rData.data();

    // Puts the samples of the block before `done` into the ring, as Add would have.
    const auto commit = [&](std::size_t done) {
        const std::size_t kept = std::min(done, capacity);
        fBuff.SetRunningIndex(fBuff.fInd + static_cast<std::int64_t>(done - kept));
        for (std::size_t h = done - kept; h < done; ++h)
            fBuff.Add(linear[capacity - 1 + h]);
    };
    // Taps with equal weights at mirrored places (the low-pass is symmetric) share one
    // multiply, and zero weights are skipped; the sum is the same integer.
    std::size_t near[16];
    std::size_t far[16];
    std::int64_t weights[16];
    std::size_t terms = 0;
    std::size_t singles = 0;
    std::size_t single[16];
    std::int64_t singleWeight[16];
    for (std::size_t j = 0, k = width - 1; j <= k; ++j, --k) {
        if (j < k && coef[j] == coef[k]) {
            if (coef[j] != 0) {
                near[terms] = j * spacing;
                far[terms] = k * spacing;
                weights[terms++] = coef[j];
            }
        } else {
            for (const std::size_t t : {j, k}) {
                if (coef[t] != 0) {
                    single[singles] = t * spacing;
                    singleWeight[singles++] = coef[t];
                }
                if (j == k) break;
            }
        }
        if (k == 0) break;
    }
    for (std::size_t o = 0; o < count; ++o) {
        const std::int32_t* window = linear + o;
        std::int64_t sum = 0;
        for (std::size_t e = 0; e < terms; ++e)
            sum += weights[e] * (std::int64_t{window[near[e]]} + window[far[e]]);
        for (std::size_t e = 0; e < singles; ++e)
            sum += singleWeight[e] * window[single[e]];
        aExist[o] = 1;
        if (anyGap) {
            // A no-signal sample at any tap wins.
            bool gap = false;
            for (std::size_t j = 0; j < width; ++j)
                gap |= window[j * spacing] == NoSignalValue;
            if (gap) {
                aOut[o] = NoSignalValue;
                continue;
            }
        }
        const std::int64_t q = (sum + (sum < 0 ? bias : 0)) >> shift;
        if (!Fits32(q)) [[unlikely]] {
            commit(o);
            AddEach(aIn + o, count - o, aOut + o, aExist + o);
            return;
        }
        aOut[o] = RealSample(static_cast<std::int32_t>(q));
    }
    commit(count);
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
    aRes = RealSample(y);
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

void TFilter50f250::AddBlock(const std::int32_t* aIn, std::size_t aCount, std::int32_t* aOut,
                             std::uint8_t* aExist) {
    if (fLog) {
        AddEach(aIn, aCount, aOut, aExist);
        return;
    }
    // Add's arithmetic exactly, on 64-bit values: every step that Add checks is known to
    // stay in the 32-bit range, and a sample that could leave it is left to Add to raise.
    constexpr std::int64_t cSmall = std::int64_t{1} << 22;
    const std::size_t newest = fA.Slot(0);
    const std::size_t before = fA.Slot(1);
    std::int64_t x1 = fA.fBuff[newest], x2 = fA.fBuff[before];
    std::int64_t v1 = fB.fBuff[newest], v2 = fB.fBuff[before];
    std::int64_t u1 = fC.fBuff[newest], u2 = fC.fBuff[before];
    std::int64_t w1 = fD.fBuff[newest], w2 = fD.fBuff[before];
    const auto commit = [&](std::size_t done) {
        if (done == 0) return;
        const std::int64_t index = fA.fInd + static_cast<std::int64_t>(done) - 2;
        for (auto* ring : {&fA, &fB, &fC, &fD})
            ring->SetRunningIndex(index);
        fA.Add(static_cast<std::int32_t>(x2));
        fA.Add(static_cast<std::int32_t>(x1));
        fB.Add(static_cast<std::int32_t>(v2));
        fB.Add(static_cast<std::int32_t>(v1));
        fC.Add(static_cast<std::int32_t>(u2));
        fC.Add(static_cast<std::int32_t>(u1));
        fD.Add(static_cast<std::int32_t>(w2));
        fD.Add(static_cast<std::int32_t>(w1));
    };
    for (std::size_t i = 0; i < aCount; ++i) {
        const std::int64_t x = aIn[i];
        const std::int64_t va = x - x2, vb = -59 * v1, vc = va + vb / 256, vd = v1 - v2, ve = 200 * vd;
        const std::int64_t v = vc + ve / 256, vf = 28 * v, u = x - vf / 256;
        const std::int64_t wa = u - u2, wb = -59 * w1, wc = wa + wb / 256, wd = w1 - w2, we = 200 * wd;
        const std::int64_t w = wc + we / 256, wf = 28 * w, y = u - wf / 256;
        // With the input and every held value below 2^22 in size no step can leave the
        // 32-bit range (the largest, 200 * (v1 - v2), stays under 2^31); only otherwise
        // is each step tested.
        const auto small = [](std::int64_t value) { return static_cast<std::uint64_t>(value + cSmall); };
        const bool fits =
            (small(x) | small(x2) | small(v1) | small(v2) | small(u2) | small(w1) | small(w2)) < 2 * cSmall ||
            (Fits32(va) & Fits32(vb) & Fits32(vc) & Fits32(vd) & Fits32(ve) & Fits32(v) & Fits32(vf) &
             Fits32(u) & Fits32(wa) & Fits32(wb) & Fits32(wc) & Fits32(wd) & Fits32(we) & Fits32(w) &
             Fits32(wf) & Fits32(y));
        if (!fits) [[unlikely]] {
            commit(i);
            AddEach(aIn + i, aCount - i, aOut + i, aExist + i);
            return;
        }
        x2 = x1;
        x1 = x;
        v2 = v1;
        v1 = v;
        u2 = u1;
        u1 = u;
        w2 = w1;
        w1 = w;
        aOut[i] = RealSample(static_cast<std::int32_t>(y));
        aExist[i] = 1;
    }
    commit(aCount);
}

} // namespace kestrova
