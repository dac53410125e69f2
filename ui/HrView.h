#pragma once
// The heart-rate trend strip under the ECG traces: per-bucket mean, minimum and maximum heart
// rate over clock time, a minute axis with clock-aligned ticks, a beats-per-minute axis scaled
// to the beats in range, a cursor with a legend, and click or drag to move the position.
// The geometry and statistics are pure functions so they can be checked without painting.

#include "base/DateTime.h"
#include "signal/EcgSignal.h"
#include "ui/HrBeatReader.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrova {

// One bucket of heart rates; Y equal to MaxInt marks a gap and is not counted.
struct TMeanValue {
    std::int64_t Sum = 0; // 64-bit: a long bucket may hold many beats
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::int32_t Count = 0;
    std::int32_t X = 0; // bucket number

    static TMeanValue Create(std::int32_t aX);
    static TMeanValue Create(QPoint aPoint);
    // True when the point belongs to this bucket.
    bool Add(QPoint aPoint);
    // MaxInt when the bucket holds no heart rate.
    std::int32_t GetMean() const;
};

inline constexpr std::int32_t cHrGap = 2147483647;

// One record per run of points with equal X, in order.
std::vector<TMeanValue> MeanProcessorProcess(const std::vector<QPoint>& aPoints);
// The same for beats bucketed by aBucketMs (> 0), without building the point list; a beat
// with heart rate 0 is a gap.
std::vector<TMeanValue> MeanProcessorProcess(const TBeatArray& aBeats, std::int32_t aBucketMs);

// Minutes of the time axis for a source of aTimeLength ms: whole minutes, a started minute
// counts, at least 1.
std::int32_t HrAxisMinutes(std::int64_t aTimeLength);
// Heart-rate span of the vertical axis from the beats with rates in 30..2000; nothing when
// fewer than two beats qualify (the scale then keeps its previous value).
std::optional<std::int32_t> HrAxisCountY(const TBeatArray& aBeats);

struct TTimeTicks {
    std::int32_t StepSec = 60; // seconds between ticks
    std::int32_t Count = 0;
};
// Tick step and count for an axis of aMinutes when aLabelsFit labels fit across it.
TTimeTicks HrTimeTicks(std::int32_t aMinutes, std::int32_t aLabelsFit);
// Milliseconds from the start to the first tick on a whole clock step.
std::int64_t HrFirstTickOffset(TDateTime aStartTime, std::int32_t aStepSec);
// Beats-per-minute step between labels, 0 when no labels are drawn (a strip too low for
// even one label, or a step that would come out as 0).
std::int32_t HrRateStep(std::int32_t aPlotHeight, std::int32_t aTextHeight, std::int32_t aCountY);
// Bucket width in ms: about two pixels in whole seconds; 1 when that rounds to 0.
std::int32_t HrBucketMs(std::int32_t aCountX, std::int32_t aPlotWidth);

// The plot mapping: X0 and Yb are the left and bottom of the plot, in pixels.
struct THrPlot {
    std::int32_t X0 = 0;
    std::int32_t Yb = 0;
    double CoefX = 0; // pixels per ms
    double CoefY = 0; // pixels per beat per minute
};

// Polylines of the trend; each inner list is one connected run of at least one point.
struct TTrendLines {
    std::vector<std::vector<QPoint>> Mean, Min, Max;
};
// Lines through the means, and when the buckets are wider than 2 s through the minima and
// maxima too; buckets without a heart rate break the lines. Nothing for a plot width below 1.
TTrendLines BuildTrendLines(const TBeatArray& aBeats, std::int32_t aCountX, std::int32_t aPlotWidth,
                            const THrPlot& aPlot);

// Time under pixel aX, clamped to 0..aTimeLength; nothing left of the plot or when CoefX is 0.
std::optional<std::int32_t> HrTimeAtX(std::int32_t aX, std::int32_t aPaddingLeft, double aCoefX,
                                      std::int32_t aTimeLength);

using TTimePositionChangeEvent = std::function<void(QObject* aSender, std::int32_t aTime)>;

// A recording's beats are read once per source, on a reader thread, and the strip fills in
// when they arrive; a live source is read at every rebuild, on the main thread. A newer
// source cancels the read; closing the source ends it. Destruction order: the reader is
// stopped and joined first, so no beats arrive afterwards.
class THrView : public QWidget {
public:
    explicit THrView(QWidget* aParent = nullptr);
    ~THrView() override;

    TEcgSignal* EcgProcessor() const { return fDataProcessor; }
    void SetEcgProcessor(TEcgSignal* Value);
    TDateTime StartTime() const { return fStartTime; }
    void SetStartTime(TDateTime Value);
    std::int32_t PositionTime() const { return fPositionTime; }
    void SetPositionTime(std::int32_t Value);
    void SetOnTimePositionChange(TTimePositionChangeEvent Value) { fOnTimePositionChange = std::move(Value); }
    void UpdateView();

    // Pixels per millimetre of the display; a value above 0 replaces the display's own.
    void SetPixelsPerMm(double aValue);
    double Mm() const { return fMm; }

    // Read-only geometry for the window and its tests.
    std::int32_t TimeLength() const { return fTimeLength; }
    std::int32_t CountX() const { return fCountX; }
    std::int32_t CountY() const { return fCountY; }
    std::int32_t CountXLen() const { return fCountXLen; }
    std::int32_t CountYLen() const { return fCountYLen; }
    std::int32_t GraphPaddingLeft() const { return fGraphPaddingLeft; }
    const TTrendLines& Lines() const { return fLines; }
    const QImage& ScreenBitmap() const { return fScreenBitmap; }
    // Legend text at the current position.
    QString LegendText() const;
    // The source's beats are being read; the trend shows once they are in.
    bool BeatsPending() const { return fBeatTicket != 0; }
    const THrBeatReader& BeatReader() const { return fBeatReader; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateGeometry();
    void BuildScreen();
    void GetBeats();
    // Forgets the beats of the source shown so far and cancels their read.
    void ForgetBeats();
    void HBeatsRead(std::uint64_t aTicket, std::optional<TBeatArray> aBeats);
    void DrawAxis(QPainter& aCanvas);
    void BuildSignalBitmapHr(QPainter& aCanvas);
    void DrawCursor(QPainter& aCanvas);
    void DrawLegend(QPainter& aCanvas);
    void MoveTimePos(std::int32_t x);
    THrPlot Plot() const;

    bool fHrMode = true;
    QImage fScreenBitmap;
    TBeatArray fBeats;
    std::int32_t fLeft = 0, fGraphPaddingLeft = 0, fBottom = 0, fGraphPaddingBottom = 0;
    std::int32_t fRight = 0, fGraphPaddingRight = 0, fTop = 0, fGraphPaddingTop = 0;
    TEcgSignal* fDataProcessor = nullptr; // not owned
    std::int32_t fTimeLength = 0;
    std::int32_t fCountX = 60000;
    std::int32_t fCountXLen = 0, fCountYLen = 0;
    double fCoefX = 0;
    std::int32_t fStartY = 0;
    std::int32_t fCountY = 0;
    double fCoefY = 0;
    double fMm = 1;
    double fMmOverride = 0;
    std::int32_t fPositionTime = 0;
    TDateTime fStartTime = 0;
    bool fDown = false;
    TTimePositionChangeEvent fOnTimePositionChange;
    TTrendLines fLines;
    // The beats of a source that opens a reader of its own: read for fBeatsLength ms (-1:
    // not asked for yet), by the read of fBeatTicket while it runs (0: none running).
    std::int32_t fBeatsLength = -1;
    std::uint64_t fBeatTicket = 0;
    THrBeatReader fBeatReader;
};

} // namespace kestrova
