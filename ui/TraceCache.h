#pragma once
// The trace points of one channel kept between frames of the strip: a live view moves a few
// samples a frame, so each frame maps only the samples it has not mapped before (or whose
// value or electrode-quality flag changed), and builds the runs from the kept points. The
// runs are those BuildTraceRuns builds for the same samples. Main thread only.

#include "ui/StripGeometry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

class TTraceCache {
public:
    // The runs of aSamples from aGeo.StartCount on, as BuildTraceRuns(aSamples, aQuality, aGeo).
    std::vector<TTraceRun> Runs(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                const TTraceGeometry& aGeo);
    // Samples the last call mapped anew.
    std::size_t Mapped() const { return fMapped; }
    void Clear();

private:
    // Whether the points kept were mapped under a geometry that maps alike.
    bool SameMapping(const TTraceGeometry& aGeo) const;
    void Reserve(std::size_t aCount);

    TTraceGeometry fGeo;
    bool fHasGeo = false;
    // Points of the positions [fFrom, fTo), sample t at slot t & fMask.
    std::int64_t fFrom = 0, fTo = 0;
    std::size_t fMask = 0;
    std::vector<std::int32_t> fValues;
    std::vector<TTracePoint> fPoints;
    std::vector<TTracePoint> fFrame; // the points of the frame being built, in sample order
    // x of sample i of a frame, for the pixels per sample and left edge it was made for.
    std::vector<int> fX;
    double fXPixelsPerSample = 0;
    int fXLeft = 0;
    std::size_t fMapped = 0;
};

} // namespace kestrova
