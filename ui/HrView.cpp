/*
 * Draws a heart-rate trend strip. An off-screen image holds the axes and trend lines; paintEvent
 * only copies it and adds the position cursor and the legend. UpdateGeometry derives paddings from
 * millimetres and resizes the image; BuildScreen then recomputes the time span from the signal,
 * fetches beats through GetBeats and draws the axes and the trend. Beats come straight from the
 * signal, or, when it offers a reader opener, from THrBeatReader on its own thread; HBeatsRead
 * accepts only the result matching fBeatTicket and rebuilds the image. The free functions bucket
 * beats into TMeanValue records and compute axis spans, tick steps and pixel positions; mouse
 * presses and drags turn an x back into a time.
 */
#include "ui/HrView.h"

#include "base/Debug.h"
#include "platform/mainthread/QueuedCall.h"
#include "ui/Palette.h"
#include "ui/yLocl.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace kestrova {

namespace {

constexpr std::int32_t cMinInt = std::numeric_limits<std::int32_t>::min();
// Coordinates are clamped to this before they become integers, far outside any screen.
constexpr double cCoordLimit = 1.0e7;

// Clamps to ±cCoordLimit and rounds to the nearest pixel; infinities go to the matching limit, and
// NaN, not being greater than 0, becomes -cCoordLimit.
std::int32_t Px(double aValue) {
    if (!std::isfinite(aValue)) aValue = aValue > 0 ? cCoordLimit : -cCoordLimit;
    return static_cast<std::int32_t>(std::nearbyint(std::clamp(aValue, -cCoordLimit, cCoordLimit)));
}

QColor Pal(TPaletteKind aKind) {
    return TColorToQColor(GetPaletteColor(aKind));
}

// An index past the end of ConstList gives an empty string instead of a read beyond the table.
QString Row(int aIndex) {
    const TConstList& table = ConstList();
    return aIndex < table.Count() ? table.GetItems(aIndex) : QString();
}

} // namespace

// ---- TMeanValue ----

TMeanValue TMeanValue::Create(std::int32_t aX) {
    // Max starts at the lowest int32, so any added value replaces it; while Count is 0, GetMean
    // returns cHrGap.
    TMeanValue v;
    v.Min = cHrGap;
    v.Max = cMinInt;
    v.X = aX;
    return v;
}

TMeanValue TMeanValue::Create(QPoint aPoint) {
    TMeanValue v = Create(aPoint.x());
    v.Add(aPoint);
    return v;
}

// A point from another column is refused with false, which tells the caller to start a new record;
// gap values are accepted but leave the statistics untouched.
bool TMeanValue::Add(QPoint aPoint) {
    if (aPoint.x() != X) return false;
    const std::int32_t y = aPoint.y();
    if (y != cHrGap) {
        Min = std::min(Min, y);
        Max = std::max(Max, y);
        Sum += y;
        ++Count;
    }
    return true;
}

// Integer mean, truncated toward zero: Sum 215 over Count 3 gives 71.
std::int32_t TMeanValue::GetMean() const {
    if (Count < 1) return cHrGap;
    return static_cast<std::int32_t>(Sum / Count);
}

// Groups runs of consecutive points that share an x; an x that comes back after another x starts a
// second record.
std::vector<TMeanValue> MeanProcessorProcess(const std::vector<QPoint>& aPoints) {
    std::vector<TMeanValue> out;
    if (aPoints.empty()) return out;
    TMeanValue cur = TMeanValue::Create(aPoints.front());
    for (std::size_t i = 1; i < aPoints.size(); ++i) {
        if (!cur.Add(aPoints[i])) {
            out.push_back(cur);
            cur = TMeanValue::Create(aPoints[i]);
        }
    }
    out.push_back(cur);
    return out;
}

// Example with aBucketMs 1000: times 250, 999, 1000, 2500 give x=0 spanning [-999, 999] with two
// beats, then x=1 [1000, 1999] and x=2 [2000, 2999]. A bucket with no beats produces no record;
// one whose beats all have Hr 0 produces a record with Count 0.
std::vector<TMeanValue> MeanProcessorProcess(const TBeatArray& aBeats, std::int32_t aBucketMs) {
    std::vector<TMeanValue> out;
    if (aBeats.empty() || aBucketMs < 1) return out;
    // A division only when a beat leaves the times of the current bucket, which in time
    // order is once per bucket (division truncates toward zero: bucket 0 spans both signs).
    TMeanValue cur;
    std::int64_t lo = 1, hi = 0; // times of the current bucket; none yet
    for (const TBeat& beat : aBeats) {
        if (beat.Time < lo || beat.Time > hi) {
            // lo <= hi is false only before the first beat, so no empty record is pushed at the
            // start.
            if (lo <= hi) out.push_back(cur);
            const std::int32_t x = beat.Time / aBucketMs;
            cur = TMeanValue::Create(x);
            const std::int64_t base = std::int64_t{x} * aBucketMs;
            lo = x > 0 ? base : base - aBucketMs + 1;
            hi = x < 0 ? base : base + aBucketMs - 1;
        }
        if (beat.Hr != 0) {
            cur.Min = std::min(cur.Min, beat.Hr);
            cur.Max = std::max(cur.Max, beat.Hr);
            cur.Sum += beat.Hr;
            ++cur.Count;
        }
    }
    out.push_back(cur);
    return out;
}

// ---- geometry and statistics ----

std::int32_t HrAxisMinutes(std::int64_t aTimeLength) {
    // Rounds up when whole seconds remain past the last full minute: 90500 ms gives 2 and 60999 ms
    // gives 1. The result is at least 1 and capped so that minutes times 60000 still fits in
    // int32.
    std::int64_t m = aTimeLength / 60000;
    if ((aTimeLength / 1000) % 60 > 0) ++m;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(m, 1, std::numeric_limits<std::int32_t>::max() / 60000));
}

// Only rates from 30 to 2000 count, and fewer than two of them give nullopt. A span under 50 is
// widened upward from its midpoint, then 5 % headroom is added: rates 60..80 give mx = 70+25 = 95,
// and 95+5 = 100.
std::optional<std::int32_t> HrAxisCountY(const TBeatArray& aBeats) {
    std::int64_t count = 0;
    std::int32_t mn = cHrGap, mx = cMinInt;
    for (const TBeat& b : aBeats) {
        if (b.Hr < 30 || b.Hr > 2000) continue;
        ++count;
        mn = std::min(mn, b.Hr);
        mx = std::max(mx, b.Hr);
    }
    if (count < 2) return std::nullopt;
    if (mx - mn < 50) mx = (mn + mx) / 2 + 25;
    return mx + static_cast<std::int32_t>(std::nearbyint(mx * 0.05));
}

TTimeTicks HrTimeTicks(std::int32_t aMinutes, std::int32_t aLabelsFit) {
    TTimeTicks t;
    if (aLabelsFit < 1) return t;
    // c is the minutes each label must cover for aLabelsFit labels; it is rounded up to a multiple
    // of a step from the table. Example: 1440 minutes with 20 labels gives c = 72, step 60, c =
    // 120, so a tick every 7200 s and Count 12.
    std::int32_t c = (aMinutes + aLabelsFit - 1) / aLabelsFit;
    if (c >= 1) {
        std::int32_t step = 240;
        if (c < 3)
            step = 1;
        else if (c < 5)
            step = 2;
        else if (c < 10)
            step = 5;
        else if (c < 30)
            step = 15;
        else if (c < 60)
            step = 30;
        else if (c < 120)
            step = 60;
        else if (c < 240)
            step = 120;
        c = (c + step - 1) / step * step;
        t.StepSec = c * 60;
        t.Count = aMinutes / c;
    } else {
        // Reached only when aMinutes is 0 or less; StepSec keeps TTimeTicks' default.
        t.Count = aMinutes;
    }
    return t;
}

std::int64_t HrFirstTickOffset(TDateTime aStartTime, std::int32_t aStepSec) {
    // Takes the time of day from the fractional day, then the milliseconds to the next multiple of
    // the step. A start at 10:07 with 900 s steps is 36420000 ms, remainder 420000, so the first
    // tick comes 480000 ms later, at 10:15. The clamp keeps a fraction that rounds up to a full
    // day inside the day.
    if (aStepSec < 1 || !std::isfinite(aStartTime)) return 0;
    const double frac = std::fmod(std::abs(aStartTime), 1.0);
    const std::int64_t start = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::nearbyint(frac * static_cast<double>(cMSecsPerDay))), 0,
        cMSecsPerDay - 1);
    const std::int64_t stepMs = std::int64_t{aStepSec} * 1000;
    std::int64_t offset = start % stepMs;
    if (offset != 0) offset = stepMs - offset;
    return offset;
}

std::int32_t HrRateStep(std::int32_t aPlotHeight, std::int32_t aTextHeight, std::int32_t aCountY) {
    // n is how many labels fit at 1.5 text heights apart, and the step is the span per label
    // rounded up to a multiple of 5. Height 300, text 15 and span 100 give n = 13, 100/13 = 7 and
    // step 10. A span smaller than n gives 0, which DrawAxis treats as no labels.
    if (aTextHeight < 1 || aPlotHeight < 1 || aCountY < 1) return 0;
    const auto n =
        static_cast<std::int32_t>(std::nearbyint(aPlotHeight / static_cast<double>(aTextHeight) / 1.5));
    if (n < 1) return 0;
    const std::int32_t step = (aCountY / n + 4) / 5 * 5;
    return step;
}

std::int32_t HrBucketMs(std::int32_t aCountX, std::int32_t aPlotWidth) {
    // Whole seconds covered by two pixels, at least 1 ms. 86400000 ms over 1000 px gives 172.8 s,
    // so 173000 ms; under 250 ms per pixel rounds to 0 s and gives 1 ms.
    if (aPlotWidth < 1) return 1;
    const double sec = std::nearbyint(2.0 * aCountX / aPlotWidth / 1000.0);
    const auto b = static_cast<std::int64_t>(std::min(sec, 2.0e6)) * 1000;
    return b < 1 ? 1 : static_cast<std::int32_t>(b);
}

TTrendLines BuildTrendLines(const TBeatArray& aBeats, std::int32_t aCountX, std::int32_t aPlotWidth,
                            const THrPlot& aPlot) {
    TTrendLines lines;
    if (aPlotWidth < 1 || aBeats.empty()) return lines;
    const std::int32_t b = HrBucketMs(aCountX, aPlotWidth);
    const std::vector<TMeanValue> records = MeanProcessorProcess(aBeats, b);
    // A bucket sits at its start time (X times b ms), scaled by CoefX from X0; y counts upward
    // from the baseline Yb.
    auto x = [&](const TMeanValue& r) { return Px(static_cast<double>(r.X) * b * aPlot.CoefX + aPlot.X0); };
    auto y = [&](std::int32_t aValue) { return Px(aPlot.Yb - aValue * aPlot.CoefY); };
    auto trace = [&](std::vector<std::vector<QPoint>>& aOut, auto aValue) {
        bool open = false;
        for (const TMeanValue& r : records) {
            if (r.Count < 1) {
                open = false;
                continue;
            }
            // A record without valid beats breaks the line, so each run of records with beats
            // becomes its own polyline.
            if (!open) aOut.emplace_back();
            aOut.back().emplace_back(x(r), y(aValue(r)));
            open = true;
        }
    };
    // Min and max lines appear only for buckets longer than 2000 ms; shorter buckets give the mean
    // alone.
    if (b > 2000) {
        trace(lines.Max, [](const TMeanValue& r) { return r.Max; });
        trace(lines.Min, [](const TMeanValue& r) { return r.Min; });
    }
    trace(lines.Mean, [](const TMeanValue& r) { return r.GetMean(); });
    return lines;
}

std::optional<std::int32_t> HrTimeAtX(std::int32_t aX, std::int32_t aPaddingLeft, double aCoefX,
                                      std::int32_t aTimeLength) {
    // Inverse of the x mapping. Points left of the plot, or a zero or non-finite scale (no
    // recording), give nothing; points past the end clamp to aTimeLength.
    if (aX < aPaddingLeft || aCoefX <= 0 || !std::isfinite(aCoefX)) return std::nullopt;
    const double t = std::nearbyint((aX - aPaddingLeft) / aCoefX);
    return static_cast<std::int32_t>(std::clamp(t, 0.0, static_cast<double>(std::max(aTimeLength, 0))));
}

// ---- THrView ----

THrView::THrView(QWidget* aParent)
    : QWidget(aParent), fBeatReader([this](std::uint64_t aTicket, std::optional<TBeatArray> aBeats) {
          // The strip outlives every call queued here: its reader is joined before it goes,
          // and calls still queued then go with it.
          auto beats = std::make_shared<std::optional<TBeatArray>>(std::move(aBeats));
          // fDone runs on the reader's thread, so the result is handed on through PostQueued to
          // HBeatsRead, which checks the ticket.
          PostQueued(this, [this, aTicket, beats] { HBeatsRead(aTicket, std::move(*beats)); });
      }) {
    // paintEvent covers the whole widget with fScreenBitmap, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    UpdateGeometry();
}

THrView::~THrView() {
    // The reader thread is joined while fBeats and the other members still exist.
    fBeatReader.Stop();
}

void THrView::SetEcgProcessor(TEcgSignal* Value) {
    // Even the same address may be another recording now.
    ForgetBeats();
    fDataProcessor = Value;
    UpdateGeometry();
    update();
    // A recording closed with none shown after it has its read ended and its file let go
    // once this turn of the event loop is over; another choice made right after the close
    // does not wait for the read it cancelled.
    if (Value == nullptr)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs only if nothing is shown yet. A source set in between has started its own
                // read, and Cancel would end that read.
                if (fDataProcessor == nullptr) fBeatReader.Cancel(true);
            },
            Qt::QueuedConnection);
}

void THrView::ForgetBeats() {
    // fBeatsLength -1 never equals a time length, so the next GetBeats starts a fresh read; ticket
    // 0 makes HBeatsRead drop anything still queued.
    fBeatReader.Cancel(false);
    fBeatTicket = 0;
    fBeatsLength = -1;
    fBeats.clear();
}

void THrView::HBeatsRead(std::uint64_t aTicket, std::optional<TBeatArray> aBeats) {
    // The beats of a source no longer shown, or of an older length, are dropped.
    if (aTicket == 0 || aTicket != fBeatTicket) return;
    // Clearing the ticket first makes a second delivery for the same read be ignored.
    fBeatTicket = 0;
    try {
        // A reader that could not open the file leaves the read to the source itself.
        fBeats = aBeats ? std::move(*aBeats) : fDataProcessor->GetBeatChannelBuf(0, fBeatsLength);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Reading the beats failed: ") + e.what());
        fBeats.clear();
    }
    // BuildScreen calls GetBeats again; fBeatsLength already matches, so no new read starts unless
    // the recording's length changed in the meantime.
    BuildScreen();
    update();
}

void THrView::SetStartTime(TDateTime Value) {
    fStartTime = Value;
    UpdateGeometry();
    update();
}

void THrView::SetPositionTime(std::int32_t Value) {
    // Clamps to [0, fTimeLength]. Only a change repaints, and the cursor is drawn at paint time,
    // so the cached image is not rebuilt.
    if (Value < 1) Value = 0;
    if (Value >= fTimeLength) Value = fTimeLength;
    if (Value == fPositionTime) return;
    fPositionTime = Value;
    update();
}

void THrView::UpdateView() {
    UpdateGeometry();
    update();
}

void THrView::SetPixelsPerMm(double aValue) {
    fMmOverride = aValue;
    UpdateGeometry();
    update();
}

void THrView::UpdateGeometry() {
    // Falls back to 96 dpi when there is neither an override nor a positive physical dpi. Paddings
    // are 10, 1, 5 and 1 mm (left, right, bottom, top); at 96 dpi, 10 mm is 37.8 px, which rounds
    // to 38.
    fMm = fMmOverride > 0 ? fMmOverride : physicalDpiX() / 25.4;
    if (!(fMm > 0)) fMm = 96 / 25.4;
    fGraphPaddingLeft = Px(10 * fMm);
    fGraphPaddingRight = Px(1 * fMm);
    fGraphPaddingBottom = Px(5 * fMm);
    fGraphPaddingTop = Px(1 * fMm);
    fLeft = 0;
    fTop = 0;
    fRight = width();
    fBottom = height();
    fCountXLen = std::max(0, fRight - fLeft - fGraphPaddingRight - fGraphPaddingLeft);
    fCountYLen = std::max(0, fBottom - fTop - fGraphPaddingBottom - fGraphPaddingTop);
    // At least 1x1, so fill and QPainter get a valid image even before the widget has a size.
    fScreenBitmap = QImage(std::max(fRight, 1), std::max(fBottom, 1), QImage::Format_RGB32);
    BuildScreen();
}

THrPlot THrView::Plot() const {
    return THrPlot{fLeft + fGraphPaddingLeft, fBottom - fGraphPaddingBottom, fCoefX, fCoefY};
}

void THrView::BuildScreen() {
    fScreenBitmap.fill(Pal(pkPanelBack));
    if (fDataProcessor != nullptr && fDataProcessor->EcgMeasFreq() >= 1) {
        const std::int64_t len =
            std::int64_t{std::max(fDataProcessor->EcgLength(), 0)} * 1000 / fDataProcessor->EcgMeasFreq();
        fTimeLength =
            static_cast<std::int32_t>(std::min<std::int64_t>(len, std::numeric_limits<std::int32_t>::max()));
    } else {
        fTimeLength = 0;
    }
    // The x axis spans whole minutes, so a recording that ends mid-minute leaves room at the
    // right.
    fCountX = HrAxisMinutes(fTimeLength) * 60000;
    fCoefX = fCountXLen > 0 ? static_cast<double>(fCountXLen) / fCountX : 0.0;
    // GetBeats must come before drawing, because it sets fCountY and fCoefY, which DrawAxis and
    // the trend use.
    GetBeats();
    QPainter canvas(&fScreenBitmap);
    DrawAxis(canvas);
    BuildSignalBitmapHr(canvas);
}

void THrView::GetBeats() {
    if (fDataProcessor == nullptr) {
        fBeats.clear();
    } else {
        if (TEcgSignalOpener open = fDataProcessor->ReaderOpener()) {
            // A recording's beats stay as they are while it is shown: read them once for its
            // length, away from the main thread; until they are in, the strip has no trend.
            if (fBeatsLength != fTimeLength) {
                fBeats.clear();
                fBeatsLength = fTimeLength;
                fBeatTicket = fBeatReader.Start(std::move(open), fTimeLength);
            }
        } else {
            fBeats = fDataProcessor->GetBeatChannelBuf(0, fTimeLength);
        }
        // The y span changes only with at least two valid beats; otherwise the previous fCountY
        // stays.
        if (const auto countY = HrAxisCountY(fBeats)) {
            fStartY = 0;
            fCountY = *countY;
        }
    }
    // The scale follows the plot height even when too few beats gave a new span.
    fCoefY = fCountY > 0 ? static_cast<double>(fCountYLen) / fCountY : 0.0;
}

void THrView::DrawAxis(QPainter& aCanvas) {
    const std::int32_t X0 = fLeft + fGraphPaddingLeft, X1 = fRight - fGraphPaddingRight;
    const std::int32_t Yb = fBottom - fGraphPaddingBottom, Yt = fTop + fGraphPaddingTop;
    const std::int32_t half = Px(fMm * 0.5);
    const std::int32_t mm = Px(fMm);
    aCanvas.setFont(font());
    const QFontMetrics fm(font());
    QPen solid(Pal(pkMarker));
    QPen dotted(Pal(pkGridMajor));
    dotted.setStyle(Qt::DotLine);

    aCanvas.setPen(solid);
    aCanvas.drawLine(X0, Yb, X1, Yb);

    const double tw = fm.horizontalAdvance(QStringLiteral("00:00")) * 1.1;
    // How many "00:00"-wide labels, with 10 % spacing, fit between X0 and X1.
    const std::int32_t labelsFit = tw > 0 ? Px((X1 - X0) / tw) : 0;
    if (labelsFit >= 1) {
        const TTimeTicks ticks = HrTimeTicks(fCountX / 60000, labelsFit);
        // Pixels between ticks: the step in milliseconds times pixels per millisecond.
        const double perTick = fCountX > 0 ? fCountXLen * (ticks.StepSec * 1000.0) / fCountX : 0.0;
        const std::int64_t offset = HrFirstTickOffset(fStartTime, ticks.StepSec);
        const double frac = std::isfinite(fStartTime) ? std::fmod(std::abs(fStartTime), 1.0) : 0.0;
        const auto start =
            static_cast<std::int64_t>(std::nearbyint(frac * static_cast<double>(cMSecsPerDay)));
        const std::int32_t firstX = Px(X0 + static_cast<double>(offset) * fCoefX);
        for (std::int32_t i = 0; i < ticks.Count; ++i) {
            const std::int32_t x = Px(firstX + i * perTick);
            // Clock label: start-of-day ms plus the offset plus i steps, wrapped at midnight and
            // shown as hh:mm.
            const std::int64_t clock =
                (start + offset + std::int64_t{i} * ticks.StepSec * 1000) % cMSecsPerDay / 60000;
            const QString text = QStringLiteral("%1:%2")
                                     .arg(clock / 60, 2, 10, QLatin1Char('0'))
                                     .arg(clock % 60, 2, 10, QLatin1Char('0'));
            const std::int32_t w = fm.horizontalAdvance(text);
            // A label is drawn only where it stays a millimetre clear of both ends; its grid line
            // is drawn regardless.
            if (X0 + fMm < x && x + w < X1 - fMm) {
                aCanvas.setPen(solid);
                aCanvas.drawText(x - w / 2, Yb + half + fm.ascent(), text);
            }
            aCanvas.setPen(dotted);
            aCanvas.drawLine(x, Yb, x, Yt);
            aCanvas.drawLine(x, Yb, x, Yb + half);
        }
    }

    aCanvas.setPen(solid);
    const QString unit = Row(76);
    aCanvas.drawText(X1 - fm.horizontalAdvance(unit), Yb + half + fm.ascent(), unit);
    aCanvas.drawLine(X0, Yb, X0, Yt);

    const std::int32_t th = fm.height();
    // Outside rate mode the y step is fixed at 200.
    const std::int32_t step = fHrMode ? HrRateStep(fCountYLen, th, fCountY) : 200;
    // At most 100 grid lines; a step of 0, or one larger than the span, draws none.
    if (step > 0 && fCountY / step >= 1 && fCountY / step <= 100) {
        for (std::int32_t k = 1; k <= fCountY / step; ++k) {
            const std::int32_t y = Px(Yb - k * step * fCoefY);
            const QString text = QString::number(k * step);
            // A label is skipped when it would come within a millimetre plus a text height of the
            // top.
            if (Yt + mm + th < y) {
                aCanvas.setPen(solid);
                const std::int32_t x = X0 - half - Px(fMm * 0.2) - fm.horizontalAdvance(text);
                aCanvas.drawText(x, y - th / 2 + fm.ascent(), text);
            }
            aCanvas.setPen(dotted);
            aCanvas.drawLine(X0, y, X1, y);
            aCanvas.drawLine(X0, y, X0 - half, y);
        }
    }

    aCanvas.setPen(solid);
    aCanvas.drawText(fLeft + half, fTop + mm + fm.ascent(), Row(61));
}

void THrView::BuildSignalBitmapHr(QPainter& aCanvas) {
    fLines = {};
    if (fDataProcessor == nullptr || fCountXLen < 1) return;
    fLines = BuildTrendLines(fBeats, fCountX, fCountXLen, Plot());
    aCanvas.setPen(Pal(pkTrace));
    for (const auto* group : {&fLines.Max, &fLines.Min, &fLines.Mean})
        for (const std::vector<QPoint>& line : *group) {
            // A polyline needs two points, so a one-record run is drawn as a point.
            if (line.size() == 1)
                aCanvas.drawPoint(line.front());
            else
                aCanvas.drawPolyline(line.data(), static_cast<int>(line.size()));
        }
}

QString THrView::LegendText() const {
    // fBeats must be ordered by Time for this search. It takes the first beat at or after the
    // cursor and shows the label alone when there is none or its rate is 0.
    const auto it = std::lower_bound(fBeats.begin(), fBeats.end(), fPositionTime,
                                     [](const TBeat& b, std::int32_t t) { return b.Time < t; });
    const std::int32_t h = it == fBeats.end() ? 0 : it->Hr;
    return h == 0 ? Row(63) : QStringLiteral("%1 %2").arg(Row(63)).arg(h);
}

void THrView::DrawCursor(QPainter& aCanvas) {
    const std::int32_t X0 = fLeft + fGraphPaddingLeft, X1 = fRight - fGraphPaddingRight;
    std::int32_t x = Px(X0 + fPositionTime * fCoefX);
    // Nothing is drawn past the plot's right edge; the cursor is pinned at X0 on the left.
    if (x > X1) return;
    x = std::max(x, X0);
    aCanvas.setPen(Pal(pkMarker));
    aCanvas.drawLine(x, fBottom - fGraphPaddingBottom, x, fTop + fGraphPaddingTop);
}

void THrView::DrawLegend(QPainter& aCanvas) {
    QFont bold = font();
    bold.setBold(true);
    aCanvas.setFont(bold);
    const QFontMetrics fm(bold);
    const QString text = LegendText();
    const std::int32_t half = Px(fMm * 0.5);
    const QRect box(fLeft + half, fBottom - fGraphPaddingBottom + half, fm.horizontalAdvance(text),
                    fm.height());
    // The box is filled first so earlier drawing under it does not show through; the plain font is
    // restored afterwards.
    aCanvas.fillRect(box, Pal(pkPanelBack));
    aCanvas.setPen(Pal(pkMarker));
    aCanvas.drawText(box.left(), box.top() + fm.ascent(), text);
    aCanvas.setFont(font());
}

void THrView::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    canvas.drawImage(0, 0, fScreenBitmap);
    DrawCursor(canvas);
    DrawLegend(canvas);
}

void THrView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilds the cached image for the new size before the repaint Qt schedules after a resize.
    UpdateGeometry();
}

void THrView::MoveTimePos(std::int32_t x) {
    // fGraphPaddingLeft serves as the plot's left edge, which equals X0 because fLeft is 0; the
    // handler is told only of a changed time.
    const auto t = HrTimeAtX(x, fGraphPaddingLeft, fCoefX, fTimeLength);
    if (!t || *t == fPositionTime) return;
    fPositionTime = *t;
    if (fOnTimePositionChange) fOnTimePositionChange(this, *t);
    update();
}

void THrView::mousePressEvent(QMouseEvent* event) {
    fDown = true;
    // The fractional event position is rounded to a pixel before it is mapped to a time.
    MoveTimePos(Px(event->position().x()));
}

void THrView::mouseMoveEvent(QMouseEvent* event) {
    if (fDown) MoveTimePos(Px(event->position().x()));
}

void THrView::mouseReleaseEvent(QMouseEvent*) {
    fDown = false;
}

} // namespace kestrova
