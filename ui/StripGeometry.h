#pragma once
// The geometry of an ECG strip on millimetre paper, shared by the screen editor and the
// printed strip: the grid, the traces as polylines, the beat markers, and the conversions
// between millimetres and device pixels. Nothing here paints; the caller scales and draws.
// The screen takes one pixel as 0.28 mm whatever the display; paper passes its own size.

#include "signal/EcgSignal.h"

#include <QLine>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestrova {

// Millimetres per screen pixel, whatever the display's resolution.
inline constexpr double cScreenMmPerPixel = 0.28;
// Millimetres per millivolt at amplitude scale 1, and per second at 25 mm/s.
inline constexpr double cMmPerMillivolt = 10.0;
inline constexpr double cStripMmPerSecond = 25.0;
// Offsets from the base line are held to this many pixels before they become integers, so
// a wild sample or a tiny millivolt value cannot overflow.
inline constexpr double cTraceOffsetLimit = 1'000'000.0;
// No calibration pulse.
inline constexpr std::int64_t cNoPulse = -32767;

// 32767 and 32766 mean no signal.
constexpr bool IsNoSignal(std::int32_t aValue) {
    return aValue == 32767 || aValue == 32766;
}

// Round(aMm / aMmPerPixel), ties to even; 0 for a size of 0 or below.
int MmToPixels(double aMm, double aMmPerPixel = cScreenMmPerPixel);
double PixelsToMm(double aPixels, double aMmPerPixel = cScreenMmPerPixel);
// Trunc of a value held to +-cTraceOffsetLimit; 0 for NaN.
int ClampTrunc(double aValue);

// ---- grid ----

struct TGridLineMm {
    double Pos; // mm from the left (columns) or the top (rows)
    bool Solid; // every 10 mm; the lines at the other multiples of 5 mm are dotted
};

// Minor dots at every pairing of DotColumns and DotRows (whole millimetres not multiples of
// 5, from 1 mm), major lines at multiples of 5 mm from 0; everything up to the extent.
struct TStripGridMm {
    std::vector<double> DotColumns, DotRows;
    std::vector<TGridLineMm> Columns, Rows;
};
TStripGridMm StripGridMm(double aWidthMm, double aHeightMm);

// The grid on a device of aMmPerPixel, each millimetre mark k at Round(k / aMmPerPixel) from
// the rectangle's corner, kept inside the rectangle. Dotted lines are every other pixel from
// the first.
struct TStripGridPixels {
    std::vector<QPoint> Dots;
    std::vector<QLine> Solid;
    std::vector<QPoint> Dotted;
};
TStripGridPixels StripGridPixels(const QRect& aRect, double aMmPerPixel = cScreenMmPerPixel);

// ---- traces ----

// Pixels per sample at a sweep speed; 1.0 without a usable rate or size.
double PixelsPerSample(double aMmPerSecond, std::int32_t aRate, double aMmPerPixel = cScreenMmPerPixel);
// Pixels per signal unit at an amplitude; 0 without a usable millivolt value or size.
double PixelsPerUnit(double aMmPerMillivolt, double aMillivoltValue, double aMmPerPixel = cScreenMmPerPixel);

struct TTraceGeometry {
    double PixelsPerSample = 1.0;
    double PixelsPerUnit = 0.0;
    int Left = 0;     // x of the first sample
    int BaseLine = 0; // y of value 0
    bool Flip = false;
    // Electrode control: samples of flagged seconds are drawn as 0.
    bool ElCntrl = false;
    std::int32_t Rate = 1;
    std::int64_t StartCount = 0; // sample position of the first sample
    // The 1 mV pulse: from PulseCount + 0.1 s to + 0.2 s it stands PulseHeight above the base
    // line, on the base line around that until + 0.3 s, whatever Flip says.
    std::int64_t PulseCount = cNoPulse;
    int PulseHeight = 0;
};

struct TTraceRun {
    bool Flagged; // drawn in the electrode-quality colour
    std::vector<QPoint> Points;
};

// One sample as the trace draws it: its y (the pulse's inside the calibration pulse), whether
// it has a value, and its electrode-quality flag. It depends on the sample's value, position
// and flag and the geometry's amplitude, base line, Flip, ElCntrl and pulse only.
struct TTracePoint {
    int Y = 0;
    bool Valid = false;
    bool Flagged = false;
};
TTracePoint TracePointOf(std::int32_t aValue, bool aFlagged, std::int64_t aCount, const TTraceGeometry& aGeo);

// Builds the runs from the trace points in sample order and their x: a new column of an open
// run keeps the first, lowest, highest and last point of the one before.
class TTraceRunBuilder {
public:
    // aWrapped: the sweep came back to the left edge, so the open run ends first.
    void Add(int aX, bool aWrapped, const TTracePoint& aPoint);
    // The points of one whole pixel column at once, as Add of each would.
    void AddColumn(int aX, std::span<const TTracePoint> aPoints);
    std::vector<TTraceRun> Finish();

private:
    void Flush(bool aFlagged);
    void AddPoint(QPoint aPoint);
    void CloseColumn();

    std::vector<TTraceRun> fRuns;
    std::vector<QPoint> fPoints;
    bool fStarted = false;
    bool fPrevValid = false;
    bool fPrevFlag = false;
    bool fOpen = false;
    QPoint fFirst, fMin, fMax, fLast;
    int fCount = 0, fMinAt = 0, fMaxAt = 0;
};

// The polylines of one channel: split where the signal has no value and where the electrode
// quality changes (aQuality: one flag per second from the second of StartCount). A point equal
// to the one before is left out, and of the points in one pixel column only the first, lowest,
// highest and last are kept, which cover the same pixels. Runs of a single point are kept, as
// the caller may draw dots.
std::vector<TTraceRun> BuildTraceRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                      const TTraceGeometry& aGeo);

// Sweep drawing, where new samples overwrite the old picture from the left: sample i stands at
// Trunc((StartCount + i - aSweepStart) × pixels per sample) + aWidth; past 2 × aWidth the sweep
// restarts at that sample (aSweepStart is updated); x is taken modulo aWidth, and a sample at
// 0 closes the run before it.
std::vector<TTraceRun> BuildSweepTraceRuns(std::span<const std::int32_t> aSamples, const TBoolArray& aQuality,
                                           const TTraceGeometry& aGeo, int aWidth, std::int64_t& aSweepStart);

// ---- beat markers ----

struct TBeatMark {
    int X;             // right edge of the marker square
    std::int32_t RrMs; // ms since the previous marked beat (its own time for the first)
    bool ShowText;     // the RR text fits between this marker and the previous one
    int TextCentre;    // centre of that text
};
// Beats with a heart rate inside [aStartCount, aStartCount + aCount), marked at Trunc((T - start)
// × pixels per sample) + aLeft; aTextWidth measures an RR text.
std::vector<TBeatMark> BuildBeatMarks(const TBeatArray& aBeats, std::int64_t aStartCount, std::int64_t aCount,
                                      std::int32_t aRate, double aPixelsPerSample, int aLeft,
                                      const std::function<int(const QString&)>& aTextWidth);

} // namespace kestrova
