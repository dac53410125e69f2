/*
 * Computes strip geometry without painting anything: grid marks in millimetres and in pixels, one
 * trace point per sample, polylines, and beat markers. A trace runs from BuildTraceRuns or
 * BuildSweepTraceRuns into BuildRuns, which gives each sample its second's quality flag and an x;
 * TracePointOf then supplies y, validity and flag, and TTraceRunBuilder splits the runs and thins
 * each pixel column. The builder keeps state between calls: the open column, the pending points
 * and the previous point's validity and flag. A sequence of Add or AddColumn calls must therefore
 * end with Finish, which also makes the builder reusable. Every double-to-int step goes through
 * clamping helpers.
 */
#include "ui/StripGeometry.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

int MmToPixels(double aMm, double aMmPerPixel) {
    // Written as negated comparisons so that NaN in either argument also yields 0; for example,
    // 2.8 mm at 0.28 mm per pixel gives 10.
    if (!(aMmPerPixel > 0) || !(aMm > 0)) return 0;
    // The min keeps very large ratios within int range before rounding.
    return static_cast<int>(std::nearbyint(std::min(aMm / aMmPerPixel, cTraceOffsetLimit)));
}

double PixelsToMm(double aPixels, double aMmPerPixel) {
    return aPixels * aMmPerPixel;
}

int ClampTrunc(double aValue) {
    // NaN is caught first because std::clamp passes it through, and converting NaN to int is
    // undefined.
    if (std::isnan(aValue)) return 0;
    return static_cast<int>(std::trunc(std::clamp(aValue, -cTraceOffsetLimit, cTraceOffsetLimit)));
}

// ---- grid ----

TStripGridMm StripGridMm(double aWidthMm, double aHeightMm) {
    TStripGridMm g;
    const auto fill = [](double extent, std::vector<double>& dots, std::vector<TGridLineMm>& lines) {
        // k is compared with the double extent, so a 10.5 mm extent gives marks 0 to 10; 0 is a
        // multiple of 5 and becomes a solid line, so dots start at 1.
        for (int k = 0; k <= extent; ++k) {
            // For example, k = 3 becomes a dot, k = 5 a dotted line and k = 10 a solid line.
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
    // An empty rectangle, or a scale that is not positive or is NaN, gives an empty grid.
    if (aRect.isEmpty() || !(aMmPerPixel > 0)) return g;
    const int w = aRect.width();
    const int h = aRect.height();
    // One pixel more than the rectangle, so that a mark rounding down into it is not missed.
    const TStripGridMm mm = StripGridMm((w + 1) * aMmPerPixel, (h + 1) * aMmPerPixel);
    const auto toPixels = [&](double k, int extent, std::vector<int>& out) {
        const int p = MmToPixels(k, aMmPerPixel);
        // A mark that rounds to exactly the width or height is dropped; for example, w = 100 at
        // 0.28 mm per pixel scans to 28.28 mm, and the 28 mm mark lands on pixel 100, so it is
        // dropped.
        if (p < extent) out.push_back(p);
    };
    std::vector<int> cols, rows;
    for (double k : mm.DotColumns)
        toPixels(k, w, cols);
    for (double k : mm.DotRows)
        toPixels(k, h, rows);
    // One dot for each pairing of a dot row with a dot column, row by row.
    g.Dots.reserve(cols.size() * rows.size());
    for (int y : rows)
        for (int x : cols)
            g.Dots.emplace_back(aRect.left() + x, aRect.top() + y);
    const auto line = [&](bool vertical, int p, bool solid) {
        // Solid lines run from edge to edge, using QRect's inclusive right and bottom.
        if (solid) {
            if (vertical)
                g.Solid.emplace_back(aRect.left() + p, aRect.top(), aRect.left() + p, aRect.bottom());
            else
                g.Solid.emplace_back(aRect.left(), aRect.top() + p, aRect.right(), aRect.top() + p);
            return;
        }
        const int length = vertical ? h : w;
        // A dotted line is a point at every second pixel (0, 2, 4, ...) along the height for a
        // column or along the width for a row.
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
    // Falls back to 1.0 so an unusable input still advances one pixel per sample; for example, 25
    // mm/s at 500 Hz and 0.28 mm per pixel gives 25 / 0.28 / 500 ≈ 0.179.
    if (aRate < 1 || !(aMmPerPixel > 0) || !(aMmPerSecond > 0) || !std::isfinite(aMmPerSecond)) return 1.0;
    return aMmPerSecond / aMmPerPixel / aRate;
}

double PixelsPerUnit(double aMmPerMillivolt, double aMillivoltValue, double aMmPerPixel) {
    // Returning 0 flattens every sample onto its base line; aMmPerMillivolt itself is not checked.
    if (!(aMillivoltValue > 0) || !(aMmPerPixel > 0) || !std::isfinite(aMillivoltValue)) return 0.0;
    return aMmPerMillivolt / aMmPerPixel / aMillivoltValue;
}

TTracePoint TracePointOf(std::int32_t aValue, bool aFlagged, std::int64_t aCount,
                         const TTraceGeometry& aGeo) {
    std::int32_t v = aValue;
    // Zeroing also replaces the no-signal codes, so these samples count as valid and lie on the
    // base line.
    if (aGeo.ElCntrl && aFlagged) v = 0;
    TTracePoint point{0, !IsNoSignal(v), aFlagged};
    const double offset = static_cast<double>(v) * aGeo.PixelsPerUnit;
    // Device y grows downward, so positive values rise unless flipped; for example, v = 100 at 0.5
    // pixels per unit with a base line of 200 gives y = 150, or 250 when flipped.
    point.Y = aGeo.Flip ? aGeo.BaseLine + ClampTrunc(offset) : aGeo.BaseLine - ClampTrunc(offset);
    const std::int64_t m = aGeo.PulseCount;
    if (m != cNoPulse) {
        const double rate = std::max<std::int32_t>(aGeo.Rate, 1);
        const auto t = static_cast<double>(aCount);
        const auto mm = static_cast<double>(m);
        // Example at rate 500 with m = 1000: counts 1001 to 1149 are overridden, 1050 to 1099 sit
        // at BaseLine - PulseHeight and the rest lie on the base line; Valid is left as computed.
        if (mm < t && t < mm + 0.3 * rate)
            point.Y = (mm + 0.1 * rate <= t && t < mm + 0.2 * rate) ? aGeo.BaseLine - aGeo.PulseHeight
                                                                    : aGeo.BaseLine;
    }
    return point;
}

// Within one pixel column only the first, the lowest, the highest and the last point are kept,
// in the order they came: the vertical segments between them cover the same pixels as all of
// the column's points, and slow sweeps put dozens of samples in a column.
void TTraceRunBuilder::AddPoint(QPoint aPoint) {
    // Same x as the open column, so only the extremes and the last point change. The strict
    // comparisons keep the earliest of equal extremes, and fCount numbers the points after the
    // first.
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
    // A new x: the previous column's representatives go to fPoints before this point opens a fresh
    // column.
    CloseColumn();
    fOpen = true;
    fFirst = fMin = fMax = fLast = aPoint;
    fCount = fMinAt = fMaxAt = 0;
}

void TTraceRunBuilder::CloseColumn() {
    if (!fOpen) return;
    const auto push = [this](QPoint p) {
        // Skips a point equal to the last one kept, so a column holding a single point adds it
        // once.
        if (fPoints.empty() || fPoints.back() != p) fPoints.push_back(p);
    };
    push(fFirst);
    // Pushing min and max in the order they arrived keeps the polyline's direction the same as the
    // samples'.
    if (fMinAt <= fMaxAt) {
        push(fMin);
        push(fMax);
    } else {
        push(fMax);
        push(fMin);
    }
    push(fLast);
    fOpen = false;
}

void TTraceRunBuilder::Flush(bool aFlagged) {
    CloseColumn();
    // Swapping with the new run's empty vector moves the points in without copying and leaves
    // fPoints empty.
    fRuns.push_back({aFlagged, {}});
    fRuns.back().Points.swap(fPoints);
}

void TTraceRunBuilder::Add(int aX, bool aWrapped, const TTracePoint& aPoint) {
    // The first point seeds the previous validity and flag, so it cannot itself trigger a split.
    if (!fStarted) {
        fStarted = true;
        fPrevValid = aPoint.Valid;
        fPrevFlag = aPoint.Flagged;
    }
    const bool empty = !fOpen && fPoints.empty();
    // A wrap ends the pending run before this point is placed; with nothing pending, no empty run
    // is produced.
    if (aWrapped && !empty) Flush(fPrevFlag);
    if (aPoint.Valid) AddPoint(QPoint(aX, aPoint.Y));
    // A run ends after a valid-to-invalid step or on any flag change. A valid point was already
    // added above, so on a flag change it closes the old run under the old flag.
    if ((fOpen || !fPoints.empty()) && ((fPrevValid && !aPoint.Valid) || aPoint.Flagged != fPrevFlag))
        Flush(fPrevFlag);
    fPrevValid = aPoint.Valid;
    fPrevFlag = aPoint.Flagged;
}

void TTraceRunBuilder::AddColumn(int aX, std::span<const TTracePoint> aPoints) {
    // The common case, a column of points with values and the flag of the one before, ends
    // no run: only its first, lowest, highest and last point matter.
    bool plain = fStarted && !aPoints.empty();
    // Both tests start true only when the builder has started and the column has points; the loop
    // then requires every point to match.
    bool gap = plain;
    for (const TTracePoint& p : aPoints) {
        plain = plain && p.Valid && p.Flagged == fPrevFlag;
        gap = gap && !p.Valid && p.Flagged == fPrevFlag;
    }
    if (gap) {
        // A column without values ends the run before it, as its first point would.
        if (fPrevValid && (fOpen || !fPoints.empty())) Flush(fPrevFlag);
        // The flag needs no update because every point matched fPrevFlag; only the validity is
        // recorded, as the last Add would have done.
        fPrevValid = false;
        return;
    }
    if (!plain) {
        // A mixed column goes through Add point by point, which applies every split in order.
        for (const TTracePoint& p : aPoints)
            Add(aX, false, p);
        return;
    }
    // Continuing the open column, each point updates the extremes through AddPoint.
    if (fOpen && aX == fFirst.x()) {
        for (const TTracePoint& p : aPoints)
            AddPoint(QPoint(aX, p.Y));
    } else {
        // Otherwise the new column's representatives are found in one pass. This matches AddPoint
        // on each point: strict comparisons keep the earliest min and max, and fCount = size - 1
        // matches AddPoint counting from 0.
        CloseColumn();
        fOpen = true;
        int minY = aPoints[0].Y, maxY = minY;
        int minAt = 0, maxAt = 0;
        for (std::size_t j = 1; j < aPoints.size(); ++j) {
            const int y = aPoints[j].Y;
            if (y < minY) {
                minY = y;
                minAt = static_cast<int>(j);
            }
            if (y > maxY) {
                maxY = y;
                maxAt = static_cast<int>(j);
            }
        }
        fFirst = QPoint(aX, aPoints[0].Y);
        fMin = QPoint(aX, minY);
        fMax = QPoint(aX, maxY);
        fLast = QPoint(aX, aPoints.back().Y);
        fCount = static_cast<int>(aPoints.size()) - 1;
        fMinAt = minAt;
        fMaxAt = maxAt;
    }
    fPrevValid = true;
}

std::vector<TTraceRun> TTraceRunBuilder::Finish() {
    // Pending points close under the last flag. Resetting fStarted lets the next Add seed itself
    // again, so one builder can serve several traces.
    if (fOpen || !fPoints.empty()) Flush(fPrevFlag);
    std::vector<TTraceRun> runs;
    runs.swap(fRuns);
    fStarted = false;
    return runs;
}

namespace {

struct TTraceX {
    int X;
    bool Wrapped; // the sweep came back to the left edge: close the run first
};

template <class XOf>
std::vector<TTraceRun> BuildRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                 const TTraceGeometry& aGeo, XOf xOf) {
    if (aSamples.empty()) return {};
    const std::int64_t rate = std::max<std::int32_t>(aGeo.Rate, 1);
    // Second of sample i inside the quality buffer, which starts at the second of StartCount.
    const std::int64_t phase = aGeo.StartCount % rate;
    // With an empty buffer every flag is false; a second outside the buffer keeps the flag of the
    // sample before.
    bool flag = !aQuality.empty() && aQuality[0];
    TTraceRunBuilder builder;
    for (std::size_t i = 0; i < aSamples.size(); ++i) {
        const auto ii = static_cast<std::int64_t>(i);
        const std::int64_t q = (ii + phase) / rate;
        if (q >= 0 && q < static_cast<std::int64_t>(aQuality.size()))
            flag = aQuality[static_cast<std::size_t>(q)];
        const TTraceX tx = xOf(ii);
        builder.Add(tx.X, tx.Wrapped, TracePointOf(aSamples[i], flag, aGeo.StartCount + ii, aGeo));
    }
    return builder.Finish();
}

} // namespace

std::vector<TTraceRun> BuildTraceRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                      const TTraceGeometry& aGeo) {
    return BuildRuns(aSamples, aQuality, aGeo, [&](std::int64_t i) {
        // For example, at 0.179 pixels per sample, samples 0 to 5 fall at Left and sample 6 at
        // Left + 1.
        return TTraceX{aGeo.Left + ClampTrunc(static_cast<double>(i) * aGeo.PixelsPerSample), false};
    });
}

std::vector<TTraceRun> BuildSweepTraceRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                           const TTraceGeometry& aGeo, int aWidth,
                                           std::int64_t& aSweepStart) {
    if (aWidth < 1) return {};
    return BuildRuns(aSamples, aQuality, aGeo, [&](std::int64_t i) {
        const auto at = [&] {
            // Example with width 400, 1 pixel per sample and aSweepStart = StartCount: samples 0
            // to 399 map to 0 to 399, and sample 400 maps to 0 again, wrapped. Sample 401 gives
            // 801 > 800, so the sweep restarts there. The updated aSweepStart carries over to the
            // caller's next call.
            return ClampTrunc(static_cast<double>(i + aGeo.StartCount - aSweepStart) * aGeo.PixelsPerSample) +
                   aWidth;
        };
        int x = at();
        if (x > 2 * aWidth) {
            aSweepStart = aGeo.StartCount + i;
            x = at();
        }
        // A result of 0 is the return to the left edge and closes the previous run.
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
        // Beat times are in milliseconds; for example, 1200 ms at 500 Hz is sample 600.
        const double t = static_cast<double>(beat.Time) * aRate / 1000.0;
        // Beats outside the window, or with Hr 0, do not update prevTime, so RR counts from the
        // previous marked beat.
        if (t < static_cast<double>(aStartCount) || t >= static_cast<double>(aStartCount + aCount)) continue;
        const int b = ClampTrunc((t - static_cast<double>(aStartCount)) * aPixelsPerSample) + aLeft;
        TBeatMark mark{b, static_cast<std::int32_t>(beat.Time - prevTime), false, 0};
        // prevPos 0 means no earlier mark, so the first mark never shows text.
        if (prevPos != 0) {
            const int width = aTextWidth ? aTextWidth(QString::number(mark.RrMs)) : 0;
            // Example: previous marker edge 100 gives prevPos 98. With b = 200 the gap is 100, so
            // a 50-pixel text needs 60 and fits, centred at (98 + 198) / 2 = 148.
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
