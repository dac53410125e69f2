#include "ui/StripGeometry.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

int MmToPixels(double aMm, double aMmPerPixel) {
    if (!(aMmPerPixel > 0) || !(aMm > 0)) return 0;
    return static_cast<int>(std::nearbyint(std::min(aMm / aMmPerPixel, cTraceOffsetLimit)));
}

double PixelsToMm(double aPixels, double aMmPerPixel) {
    return aPixels * aMmPerPixel;
}

int ClampTrunc(double aValue) {
    if (std::isnan(aValue)) return 0;
    return static_cast<int>(std::trunc(std::clamp(aValue, -cTraceOffsetLimit, cTraceOffsetLimit)));
}

// ---- grid ----

TStripGridMm StripGridMm(double aWidthMm, double aHeightMm) {
    TStripGridMm g;
    const auto fill = [](double extent, std::vector<double>& dots, std::vector<TGridLineMm>& lines) {
        for (int k = 0; k <= extent; ++k) {
            if (k % 5 != 0)
                dots.push_back(k);
            else
                lines.push_back({static_cast<double>(k), k % 10 == 0});
        }
    };
    fill(aWidthMm, g.DotColumns, g.Columns);
    fill(aHeightMm, g.DotRows, g.Rows);
    return g;
}

TStripGridPixels StripGridPixels(const QRect& aRect, double aMmPerPixel) {
    TStripGridPixels g;
    if (aRect.isEmpty() || !(aMmPerPixel > 0)) return g;
    const int w = aRect.width();
    const int h = aRect.height();
    // One pixel more than the rectangle, so that a mark rounding down into it is not missed.
    const TStripGridMm mm = StripGridMm((w + 1) * aMmPerPixel, (h + 1) * aMmPerPixel);
    const auto toPixels = [&](double k, int extent, std::vector<int>& out) {
        const int p = MmToPixels(k, aMmPerPixel);
        if (p < extent) out.push_back(p);
    };
    std::vector<int> cols, rows;
    for (double k : mm.DotColumns)
        toPixels(k, w, cols);
    for (double k : mm.DotRows)
        toPixels(k, h, rows);
    g.Dots.reserve(cols.size() * rows.size());
    for (int y : rows)
        for (int x : cols)
            g.Dots.emplace_back(aRect.left() + x, aRect.top() + y);
    const auto line = [&](bool vertical, int p, bool solid) {
        if (solid) {
            if (vertical)
                g.Solid.emplace_back(aRect.left() + p, aRect.top(), aRect.left() + p, aRect.bottom());
            else
                g.Solid.emplace_back(aRect.left(), aRect.top() + p, aRect.right(), aRect.top() + p);
            return;
        }
        const int length = vertical ? h : w;
        for (int i = 0; i < length; i += 2)
            g.Dotted.push_back(vertical ? QPoint(aRect.left() + p, aRect.top() + i)
                                        : QPoint(aRect.left() + i, aRect.top() + p));
    };
    for (const TGridLineMm& c : mm.Columns)
        if (const int p = MmToPixels(c.Pos, aMmPerPixel); p < w) line(true, p, c.Solid);
    for (const TGridLineMm& r : mm.Rows)
        if (const int p = MmToPixels(r.Pos, aMmPerPixel); p < h) line(false, p, r.Solid);
    return g;
}

// ---- traces ----

double PixelsPerSample(double aMmPerSecond, std::int32_t aRate, double aMmPerPixel) {
    if (aRate < 1 || !(aMmPerPixel > 0) || !(aMmPerSecond > 0) || !std::isfinite(aMmPerSecond)) return 1.0;
    return aMmPerSecond / aMmPerPixel / aRate;
}

double PixelsPerUnit(double aMmPerMillivolt, double aMillivoltValue, double aMmPerPixel) {
    if (!(aMillivoltValue > 0) || !(aMmPerPixel > 0) || !std::isfinite(aMillivoltValue)) return 0.0;
    return aMmPerMillivolt / aMmPerPixel / aMillivoltValue;
}

namespace {

// The points of one run. Within one pixel column only the first, the lowest, the highest and the
// last point are kept, in the order they came: the vertical segments between them cover the
// same pixels as all of the column's points, and slow sweeps put dozens of samples in a column.
class TRunBuffer {
public:
    bool Empty() const { return !fOpen && fPoints.empty(); }
    void Add(QPoint aPoint) {
        if (fOpen && aPoint.x() == fFirst.x()) {
            ++fCount;
            if (aPoint.y() < fMin.y()) {
                fMin = aPoint;
                fMinAt = fCount;
            }
            if (aPoint.y() > fMax.y()) {
                fMax = aPoint;
                fMaxAt = fCount;
            }
            fLast = aPoint;
            return;
        }
        Close();
        fOpen = true;
        fFirst = fMin = fMax = fLast = aPoint;
        fCount = fMinAt = fMaxAt = 0;
    }
    std::vector<QPoint> Take() {
        Close();
        std::vector<QPoint> out;
        out.swap(fPoints);
        return out;
    }

private:
    void Push(QPoint aPoint) {
        if (fPoints.empty() || fPoints.back() != aPoint) fPoints.push_back(aPoint);
    }
    void Close() {
        if (!fOpen) return;
        Push(fFirst);
        if (fMinAt <= fMaxAt) {
            Push(fMin);
            Push(fMax);
        } else {
            Push(fMax);
            Push(fMin);
        }
        Push(fLast);
        fOpen = false;
    }

    std::vector<QPoint> fPoints;
    bool fOpen = false;
    QPoint fFirst, fMin, fMax, fLast;
    int fCount = 0, fMinAt = 0, fMaxAt = 0;
};

struct TTraceX {
    int X;
    bool Wrapped; // the sweep came back to the left edge: close the run first
};

template <class XOf>
std::vector<TTraceRun> BuildRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                 const TTraceGeometry& aGeo, XOf xOf) {
    std::vector<TTraceRun> runs;
    if (aSamples.empty()) return runs;
    const std::int64_t rate = std::max<std::int32_t>(aGeo.Rate, 1);
    // Second of sample i inside the quality buffer, which starts at the second of StartCount.
    const std::int64_t phase = aGeo.StartCount % rate;
    const std::int64_t m = aGeo.PulseCount;
    const bool pulse = m != cNoPulse;
    const double pulseEnd = static_cast<double>(m) + 0.3 * static_cast<double>(rate);
    const double pulseHighFrom = static_cast<double>(m) + 0.1 * static_cast<double>(rate);
    const double pulseHighTo = static_cast<double>(m) + 0.2 * static_cast<double>(rate);

    bool flag = !aQuality.empty() && aQuality[0];
    bool prevFlag = flag;
    bool prevValid = !IsNoSignal(aSamples[0]);
    TRunBuffer buffer;
    const auto flush = [&](bool flagged) { runs.push_back({flagged, buffer.Take()}); };
    for (std::size_t i = 0; i < aSamples.size(); ++i) {
        const auto ii = static_cast<std::int64_t>(i);
        const std::int64_t q = (ii + phase) / rate;
        if (q >= 0 && q < static_cast<std::int64_t>(aQuality.size()))
            flag = aQuality[static_cast<std::size_t>(q)];
        std::int32_t v = aSamples[i];
        if (aGeo.ElCntrl && flag) v = 0;
        const bool valid = !IsNoSignal(v);
        const TTraceX tx = xOf(ii);
        if (tx.Wrapped && !buffer.Empty()) flush(prevFlag);
        const double offset = static_cast<double>(v) * aGeo.PixelsPerUnit;
        int y = aGeo.Flip ? aGeo.BaseLine + ClampTrunc(offset) : aGeo.BaseLine - ClampTrunc(offset);
        if (pulse) {
            const auto t = static_cast<double>(aGeo.StartCount + ii);
            if (static_cast<double>(m) < t && t < pulseEnd)
                y = (pulseHighFrom <= t && t < pulseHighTo) ? aGeo.BaseLine - aGeo.PulseHeight
                                                            : aGeo.BaseLine;
        }
        if (valid) buffer.Add(QPoint(tx.X, y));
        if (!buffer.Empty() && ((prevValid && !valid) || flag != prevFlag)) flush(prevFlag);
        prevValid = valid;
        prevFlag = flag;
    }
    if (!buffer.Empty()) flush(flag);
    return runs;
}

} // namespace

std::vector<TTraceRun> BuildTraceRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                      const TTraceGeometry& aGeo) {
    return BuildRuns(aSamples, aQuality, aGeo, [&](std::int64_t i) {
        return TTraceX{aGeo.Left + ClampTrunc(static_cast<double>(i) * aGeo.PixelsPerSample), false};
    });
}

std::vector<TTraceRun> BuildSweepTraceRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                           const TTraceGeometry& aGeo, int aWidth,
                                           std::int64_t& aSweepStart) {
    if (aWidth < 1) return {};
    return BuildRuns(aSamples, aQuality, aGeo, [&](std::int64_t i) {
        const auto at = [&] {
            return ClampTrunc(static_cast<double>(i + aGeo.StartCount - aSweepStart) * aGeo.PixelsPerSample) +
                   aWidth;
        };
        int x = at();
        if (x > 2 * aWidth) {
            aSweepStart = aGeo.StartCount + i;
            x = at();
        }
        x %= aWidth;
        return TTraceX{aGeo.Left + x, x == 0};
    });
}

// ---- beat markers ----

std::vector<TBeatMark> BuildBeatMarks(const TBeatArray& aBeats, std::int64_t aStartCount, std::int64_t aCount,
                                      std::int32_t aRate, double aPixelsPerSample, int aLeft,
                                      const std::function<int(const QString&)>& aTextWidth) {
    std::vector<TBeatMark> marks;
    if (aRate < 1) return marks;
    std::int64_t prevTime = 0;
    int prevPos = 0;
    for (const TBeat& beat : aBeats) {
        if (beat.Hr == 0) continue;
        const double t = static_cast<double>(beat.Time) * aRate / 1000.0;
        if (t < static_cast<double>(aStartCount) || t >= static_cast<double>(aStartCount + aCount)) continue;
        const int b = ClampTrunc((t - static_cast<double>(aStartCount)) * aPixelsPerSample) + aLeft;
        TBeatMark mark{b, static_cast<std::int32_t>(beat.Time - prevTime), false, 0};
        if (prevPos != 0) {
            const int width = aTextWidth ? aTextWidth(QString::number(mark.RrMs)) : 0;
            if (width * 1.2 < (b - 2) - prevPos) {
                mark.ShowText = true;
                mark.TextCentre = (prevPos + b - 2) / 2;
            }
        }
        marks.push_back(mark);
        prevTime = beat.Time;
        prevPos = b - 2;
    }
    return marks;
}

} // namespace kestrova
