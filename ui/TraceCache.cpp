#include "ui/TraceCache.h"

#include <algorithm>
#include <bit>

namespace kestrova {

void TTraceCache::Clear() {
    fHasGeo = false;
    fFrom = fTo = 0;
}

bool TTraceCache::SameMapping(const TTraceGeometry& aGeo) const {
    return fHasGeo && fGeo.PixelsPerUnit == aGeo.PixelsPerUnit && fGeo.BaseLine == aGeo.BaseLine &&
           fGeo.Flip == aGeo.Flip && fGeo.ElCntrl == aGeo.ElCntrl && fGeo.Rate == aGeo.Rate &&
           fGeo.PulseCount == aGeo.PulseCount && fGeo.PulseHeight == aGeo.PulseHeight;
}

void TTraceCache::Reserve(std::size_t aCount) {
    if (aCount <= fValues.size()) return;
    const std::size_t size = std::bit_ceil(aCount);
    fValues.assign(size, 0);
    fPoints.assign(size, {});
    fMask = size - 1;
    fFrom = fTo = 0;
}

std::vector<TTraceRun> TTraceCache::Runs(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                         const TTraceGeometry& aGeo) {
    fMapped = 0;
    if (aSamples.empty()) return {};
    if (!SameMapping(aGeo)) {
        fGeo = aGeo;
        fHasGeo = true;
        fFrom = fTo = 0;
    }
    Reserve(aSamples.size());
    const std::size_t n = aSamples.size();
    // The x of sample i stays while the sweep speed and the left edge do; a short read near
    // the newest sample only uses fewer of them.
    if (fXPixelsPerSample != aGeo.PixelsPerSample || fXLeft != aGeo.Left) {
        fX.clear();
        fXPixelsPerSample = aGeo.PixelsPerSample;
        fXLeft = aGeo.Left;
    }
    for (std::size_t i = fX.size(); i < n; ++i)
        fX.push_back(aGeo.Left + ClampTrunc(static_cast<double>(i) * aGeo.PixelsPerSample));
    fFrame.resize(n);
    const std::int64_t rate = std::max<std::int32_t>(aGeo.Rate, 1);
    const std::int64_t s = aGeo.StartCount;
    // The quality buffer starts at the second of StartCount: its flag k covers the samples up
    // to the k-th second boundary after StartCount.
    std::size_t q = 0;
    std::int64_t nextSecond = rate - s % rate;
    bool flag = !aQuality.empty() && aQuality[0];
    TTraceRunBuilder builder;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ii = static_cast<std::int64_t>(i);
        if (ii == nextSecond) {
            ++q;
            nextSecond += rate;
            if (q < aQuality.size()) flag = aQuality[q];
        }
        const std::int64_t t = s + ii;
        const std::size_t slot = static_cast<std::size_t>(t) & fMask;
        TTracePoint& point = fPoints[slot];
        if (t < fFrom || t >= fTo || fValues[slot] != aSamples[i] || point.Flagged != flag) {
            point = TracePointOf(aSamples[i], flag, t, aGeo);
            fValues[slot] = aSamples[i];
            ++fMapped;
        }
        fFrame[i] = point;
    }
    // Column by column: the samples of one pixel column go in together.
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && fX[j] == fX[i])
            ++j;
        builder.AddColumn(fX[i], std::span<const TTracePoint>(fFrame).subspan(i, j - i));
        i = j;
    }
    fFrom = s;
    fTo = s + static_cast<std::int64_t>(n);
    return builder.Finish();
}

} // namespace kestrova
