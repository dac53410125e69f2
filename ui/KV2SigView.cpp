/*
 * Draws a multichannel signal strip that scrolls by one shared marker position, counted in samples
 * at the source's rate, along with a time bar, a heart-rate view and a button bar. TkvSignalEditor
 * owns these children and stacks them from the bottom up. On each change SetMarkerTimeCount pushes
 * the new position to the heart-rate view (in ms), the time bar and the trace panel, then calls
 * OnSetMarkerTimeCount. TkvSignalGraphPanel keeps a grid image and rebuilds its trace image only
 * when the marker, its size or a flag set by UpdateView has changed, then paints the channel
 * labels and an overlay text over it. TkvTimeGraphPanel caches its label picture and XORs a marker
 * line into each frame. The free helpers convert between samples, milliseconds, pixels and clock
 * text, saturating or clamping instead of overflowing.
 */
#include "ui/KV2SigView.h"

#include "base/Errors.h"
#include "ui/Palette.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrova {

namespace {

// One millisecond in days, and the day in ms.
constexpr double cMsPerDay = 86'400'000.0;

// Any rate below 1, including 0 or a negative value, becomes 1, so the conversions below never
// divide by zero; 500 stays 500.
std::int32_t RateOrOne(std::int32_t aRate) {
    return aRate < 1 ? 1 : aRate;
}

std::int32_t RoundClamped(double aValue) {
    if (std::isnan(aValue)) return 0;
    const double lo = std::numeric_limits<std::int32_t>::min();
    const double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::nearbyint(std::clamp(aValue, lo, hi)));
}

// Milliseconds since midnight of a date-time, rounded to the millisecond.
std::int64_t MsOfDay(TDateTime aDateTime) {
    // A non-finite date-time counts as midnight.
    if (!std::isfinite(aDateTime)) return 0;
    const double t = std::fabs(aDateTime);
    // Only the fraction of the day is used, scaled to ms: a fraction of 0.5 gives 43,200,000
    // (noon).
    auto ms = static_cast<std::int64_t>(std::nearbyint((t - std::floor(t)) * cMsPerDay));
    // Rounding a fraction just under 1 can give a whole day; it wraps to 0, so the result always
    // stays below one day.
    if (ms >= cMSecsPerDay) ms -= cMSecsPerDay;
    return ms;
}

QColor Pal(TPaletteKind aKind) {
    return TColorToQColor(GetPaletteColor(aKind));
}

// Fixed drawing colours, $00BBGGRR.
constexpr TColor cIsolineColor = 0xF0CBA6;
constexpr TColor cQualityOnColor = 0x0000FF;
constexpr TColor cQualityOffColor = 0x9C9C9C;
constexpr TColor cBeatMarkerColor = 0x008000;
constexpr TColor cTimeBarChecker = 0xE0E0E0;
constexpr TColor cTimeBarMarker = 0x00FFFF;

} // namespace

// ---------------------------------------------------------------- pure helpers

std::int64_t TimeCountToMs(std::int64_t aTimeCount, std::int32_t aRate) {
    // Time counts are samples at aRate: 1500 samples at 500 Hz give 3000 ms. Integer division
    // truncates, so 1 sample at 3 Hz gives 333.
    return aTimeCount * 1000 / RateOrOne(aRate);
}

std::int64_t MsToTimeCount(std::int64_t aMs, std::int32_t aRate) {
    // The inverse, also truncating: 2000 ms at 500 Hz give 1000 samples.
    return aMs * RateOrOne(aRate) / 1000;
}

std::int32_t ClampInt32(std::int64_t aValue) {
    // Saturates instead of wrapping: 3,000,000,000 becomes 2147483647, and anything below the
    // int32 minimum becomes that minimum.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        aValue, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

QString IStr(int aWidth, std::int64_t aValue) {
    const QString s = QString::number(aValue);
    // Pads on the left with spaces up to aWidth and never cuts a longer number: IStr(2, 123) is
    // "123".
    return aWidth > 0 ? s.rightJustified(aWidth, QLatin1Char(' ')) : s;
}

QString ZIStr(int aWidth, std::int64_t aValue) {
    QString s = IStr(aWidth, aValue);
    // Only non-negative values get zeros in place of the padding: ZIStr(2, 5) is "05", while
    // ZIStr(3, -5) stays " -5".
    if (aWidth > 0 && aValue >= 0) s.replace(QLatin1Char(' '), QLatin1Char('0'));
    return s;
}

std::int64_t FixRange(std::int64_t aValue, std::int64_t aLow, std::int64_t aHigh) {
    return aValue < aLow ? aLow : (aValue > aHigh ? aHigh : aValue);
}

QString ConvertDateTime2TimeStrEx(int aLevel, TDateTime aDateTime) {
    const std::int64_t ms = MsOfDay(aDateTime);
    // Splits the time of day into hours, minutes and seconds, each truncated.
    std::int64_t h = ms / 3'600'000;
    std::int64_t n = ms / 60'000 % 60;
    std::int64_t s = ms / 1000 % 60;
    // Above 600 ms the second counts as the next one.
    if (ms % 1000 > 600 && ++s > 59) {
        s = 0;
        if (++n > 59) {
            n = 0;
            if (++h > 23) h = 0;
        }
    }
    // Because of the carry above, 12:34:59.700 gives "12:35:00" and 23:59:59.700 wraps to
    // "00:00:00", while 12:34:59.600 stays "12:34:59". The ++s only runs once the fraction test
    // passes.
    const QString hh = ZIStr(2, h), nn = ZIStr(2, n), ss = ZIStr(2, s);
    // Levels -1, -2, -3 give "ss", "mm:ss" and "hh:mm:ss"; levels 0, 1, 2 give "hh", "hh:mm" and
    // "hh:mm:ss"; any other level gives an empty string.
    switch (aLevel) {
    case -1:
        return ss;
    case -2:
        return nn + ':' + ss;
    case -3:
    case 2:
        return hh + ':' + nn + ':' + ss;
    case 0:
        return hh;
    case 1:
        return hh + ':' + nn;
    default:
        return QString();
    }
}

std::int32_t LineLengthInTimeCountOf(int aWidth, std::int32_t aRate, std::int32_t aLineTimeLength,
                                     double aMmPerPixel) {
    // Width in mm divided by the effective speed (cStripMmPerSecond scaled by 1000 /
    // aLineTimeLength) gives seconds per line, and times the rate gives samples. With
    // aLineTimeLength 1000 the strip runs at cStripMmPerSecond.
    return RoundClamped(static_cast<double>(aWidth) * RateOrOne(aRate) * aMmPerPixel * aLineTimeLength /
                        cStripMmPerSecond / 1000.0);
}

std::int32_t LineTimeLengthOfStep(double aStep) {
    // Scale 1 gives 1000 and scale 2 gives 500, which halves the samples per line and so doubles
    // the apparent speed.
    return RoundClamped(1000.0 / ScaleByValue(aStep));
}

Tzu12Channels ViewPageMask(TEcgLeadSystem aLeadSystem, int aChannelCount, bool aResp, int aVisible,
                           int aPage) {
    // One bit per channel ordinal; ECG channels start at ch1 for bipolar leads and at chI
    // otherwise.
    Tzu12Channels mask = 0;
    const std::int64_t base = aLeadSystem == esBipolar ? ch1 : chI;
    if (aVisible > 0 && aPage >= 0) {
        // Page aPage shows channels aPage*aVisible onward: with 12 channels and 6 visible, page 1
        // covers offsets 6..11. With 8 channels it covers only 6..7, and a page past the end gives
        // a negative count and no ECG bits.
        const std::int64_t first = static_cast<std::int64_t>(aPage) * aVisible;
        const std::int64_t count = std::min<std::int64_t>(aVisible, aChannelCount - first);
        for (std::int64_t k = 0; k < count; ++k)
            if (const std::int64_t ord = base + first + k; ord <= chSpO2) mask |= Tzu12Channels{1} << ord;
    }
    // Respiration is added on every page, whatever the page index or visible count.
    if (aResp) mask |= ChannelBit(chResp);
    return mask;
}

int IndexByChannel(Tzu12Channel aChannel, TEcgLeadSystem aLeadSystem, int aChannelCount) {
    // Offsets the channel by the lead system's first ordinal; anything outside 0..aChannelCount-1
    // falls back to index 0.
    const int idx = static_cast<int>(aChannel) - (aLeadSystem == esBipolar ? ch1 : chI);
    return idx < 0 || idx >= aChannelCount ? 0 : idx;
}

double TimeBarPixelsPerMinute(int aWidth, std::int64_t aRange, std::int32_t aRate) {
    // The recording length in minutes: 36000 samples at 500 Hz are 72 s, or 1.2 minutes.
    double minutes = static_cast<double>(aRange) / RateOrOne(aRate) / 60.0;
    // An empty range counts as one minute, so there is no division by zero.
    if (minutes == 0) minutes = 1;
    // Twelve pixels are kept out of the scale for the margins: width 612 and 1.2 minutes give 500
    // px per minute. A bar narrower than 12 px gives a negative scale.
    return (aWidth - 12) / minutes;
}

int TimeBarX(std::int64_t aCount, std::int32_t aRate, double aPixelsPerMinute) {
    // The inverse of TimeBarCount: 15000 samples at 500 Hz are 0.5 min, which at 500 px per minute
    // is x = 3 + 250 = 253.
    return 3 + RoundClamped(static_cast<double>(aCount) / (RateOrOne(aRate) * 60.0) * aPixelsPerMinute);
}

std::int64_t TimeBarCount(int aX, std::int32_t aRate, double aPixelsPerMinute, std::int64_t aRange) {
    // A bar too narrow for its margins has no scale: every press means the start.
    if (!(aPixelsPerMinute > 0)) return 0;
    // Undoes TimeBarX: x 253 at 500 px per minute and 500 Hz gives 15000 samples.
    const double c = (aX - 3) / aPixelsPerMinute * RateOrOne(aRate) * 60.0;
    // Keeps the double inside the int64 range before the cast.
    const double held = std::clamp(c, -9.0e18, 9.0e18);
    // The result lies in 0..aRange, and a negative range counts as 0.
    return FixRange(static_cast<std::int64_t>(std::nearbyint(held)), 0, std::max<std::int64_t>(aRange, 0));
}

TTimeBarLabels TimeBarLabelLayout(std::int64_t aLengthMs, int aWidth, double aPixelsPerMinute,
                                  TDateTime aStartTime,
                                  const std::function<int(const QString&)>& aTextWidth) {
    TTimeBarLabels out;
    // No labels without a length or a positive scale.
    if (aLengthMs <= 0 || !(aPixelsPerMinute > 0)) return out;
    const int x0 = 3;
    // Labels live between x0 and x1; the right margin is wider than the left.
    const int x1 = aWidth - 9;
    // Each width is at least 1, so fit never divides by zero.
    const auto widthOf = [&](const char* text) { return std::max(1, aTextWidth(QLatin1String(text))); };
    const auto fit = [&](int tw) {
        // Counts how many slots of 1.5 label widths fit after one label width: a 612 px bar with
        // 48 px labels gives trunc((600 - 48) / 72) = 7.
        return static_cast<std::int64_t>(std::trunc((x1 - x0 - tw) / (tw * 1.5)));
    };
    int tw = widthOf("00:00:00");
    std::int64_t n = fit(tw);
    if (n < 1) return out;
    const double lengthS = static_cast<double>(aLengthMs) / 1000.0;
    // Seconds per slot, rounded up: 72 s over 7 slots gives 11.
    auto t = static_cast<std::int64_t>(std::ceil(lengthS / static_cast<double>(n)));
    std::int64_t step = 1;
    // Maps the seconds per slot to 1, 2, 5, 10 or 30 s steps: t = 11 takes the 30 s step.
    if (t >= 2) step = t < 3 ? 2 : t < 6 ? 5 : t < 11 ? 10 : 30;
    // Past 30 s per slot the labels switch to Level 1 ("hh:mm"), are measured again at their
    // shorter width and step by whole minutes to hours.
    if (t >= 31) {
        out.Level = 1;
        tw = widthOf("00:00");
        n = fit(tw);
        if (n < 1) return out;
        t = static_cast<std::int64_t>(std::ceil(lengthS / static_cast<double>(n)));
        step = t < 61      ? 60
               : t < 121   ? 120
               : t < 301   ? 300
               : t < 601   ? 600
               : t < 1801  ? 1800
               : t < 3601  ? 3600
               : t < 7201  ? 7200
               : t < 14401 ? 14400
                           : 28800;
    }
    // Rounds t up to a multiple of the step: 11 with step 30 gives 30, and 4 with step 5 gives 5.
    t = (t + step - 1) / step * step;
    if (t < 2) t = 1;
    out.StepSec = static_cast<int>(t);
    // The number of whole steps in the length: 72,000 ms with t = 30 give 2.
    const std::int64_t count = aLengthMs / 1000 / t;
    const std::int64_t rest = MsOfDay(aStartTime) % (t * 1000);
    // The first label sits on the next multiple of t in the time of day. A start at 10:00:12 with
    // t = 30 leaves rest 12,000, so the offset is 18,000 ms.
    const std::int64_t offset = rest == 0 ? 0 : t * 1000 - rest;
    // That offset at 500 px per minute is 150 px, so the first label lands at x 153.
    const double firstX = x0 + std::nearbyint(static_cast<double>(offset) * aPixelsPerMinute / 60000.0);
    for (std::int64_t i = 0; i < count; ++i) {
        const int x = RoundClamped(firstX + static_cast<double>(i * t) * aPixelsPerMinute / 60.0);
        // Labels whose text would come within 5 px of either end of the zone are left out,
        // including any pushed past the end by the offset.
        if (x0 + 5 < x - tw / 2 && x + tw / 2 < x1 - 5)
            out.Labels.push_back(
                {x, ConvertDateTime2TimeStrEx(out.Level, aStartTime + (static_cast<double>(offset) / 1000.0 +
                                                                       static_cast<double>(i * t)) /
                                                                          86400.0)});
    }
    return out;
}

void XorMarker(QImage& aImage, int aX, int aTop, int aBottom) {
    // A null image or a column outside it is a no-op; rows are clipped to the image below.
    if (aImage.isNull() || aX < 0 || aX >= aImage.width()) return;
    // Only the RGB bits are XORed and alpha is kept, so drawing the marker twice in the same place
    // restores the pixels.
    const QRgb mask = TColorToQColor(cTimeBarMarker).rgb() & 0x00FFFFFFu;
    for (int y = std::max(aTop, 0); y <= std::min(aBottom, aImage.height() - 1); ++y)
        aImage.setPixel(aX, y, aImage.pixel(aX, y) ^ mask);
}

bool IsPositionInTimeMarker(int aX, int aY, int aClientWidth, int aHeight, std::int32_t aLineTimeLength) {
    // Marks sit every even second along the bottom edge of the trace area, with 1 px borders on
    // each side.
    const int span = aClientWidth - 2;
    if (span <= 0 || aLineTimeLength <= 0) return false;
    const double d = aLineTimeLength / 1000.0;
    // Example: width 1002 gives span 1000; a 10,000 ms line is 10 s, so x 201 maps to round(200 *
    // 10 / 1000) = 2 s.
    const std::int64_t sec = RoundClamped((aX - 1) * d / span);
    // Only positive even seconds carry a mark.
    if (sec <= 0 || sec % 2 != 0) return false;
    const std::int64_t xs = RoundClamped(span * static_cast<double>(sec) / d) + 1;
    // Back from 2 s, the mark is at x = 200 + 1 = 201; a hit must be within 3 px of it and within
    // 9 px of the bottom edge.
    return std::abs(aHeight - aY) <= 9 && std::abs(xs - aX) <= 3;
}

std::int32_t PullPosition(std::int32_t aStart, std::int32_t aLineLength, int aX, int aStartX,
                          int aClientWidth) {
    if (aClientWidth <= 0) return aStart;
    const std::int64_t v = aStart - static_cast<std::int64_t>(aLineLength) * (aX - aStartX) / aClientWidth;
    // Never below 0, and saturated to int32.
    return ClampInt32(std::max<std::int64_t>(v, 0));
}

// ---------------------------------------------------------------- time bar

TkvBaseSignalControl::TkvBaseSignalControl(TkvSignalEditor* aOwner, QWidget* aParent)
    : QWidget(aParent), fOwner(aOwner) {}

void TkvTimeTitlePanel::SetText(const QString& Value) {
    // An unchanged text does not repaint.
    if (Value == fText) return;
    fText = Value;
    update();
}

void TkvTimeTitlePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Pal(pkTimeBar));
    QFont f(QStringLiteral("Arial"), 10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, fText);
}

TkvTimeGraphPanel::TkvTimeGraphPanel(TkvSignalEditor* aOwner, QWidget* aParent)
    : TkvBaseSignalControl(aOwner, aParent) {}

void TkvTimeGraphPanel::Recalc() {
    TEcgSignal* src = fOwner->EcgProcessor();
    // Without a processor the range is 0, which TimeBarPixelsPerMinute treats as one minute.
    const double perMinute =
        TimeBarPixelsPerMinute(width(), src ? fOwner->RangeTimeCount() : 0, fOwner->Rate());
    // Moving the marker leaves the labels as they are: the picture is built again only
    // when its scale, length or start time changed.
    if (perMinute != fTwoNumsLength || LengthMs() != fLengthMs || fOwner->StartTime() != fStartTime)
        fBitmapBuilt = false;
    // fTwoNumsLength holds the pixels per minute that TimeBarX and TimeBarCount use.
    fTwoNumsLength = perMinute;
}

std::int64_t TkvTimeGraphPanel::LengthMs() const {
    // 0 without a processor, which CreateGraphBitmap takes as no labels.
    return fOwner->EcgProcessor() ? TimeCountToMs(fOwner->RangeTimeCount(), fOwner->Rate()) : 0;
}

void TkvTimeGraphPanel::SetMarkerTimeCount() {
    Recalc();
    // update only queues a repaint, so the fMarkerPosition set on the next line is the one that
    // frame draws.
    update();
    fMarkerPosition =
        fOwner->EcgProcessor() ? TimeBarX(fOwner->MarkerTimeCount(), fOwner->Rate(), fTwoNumsLength) : 0;
}

void TkvTimeGraphPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Recalc();
}

void TkvTimeGraphPanel::changeEvent(QEvent* event) {
    // The label widths depend on the font, so the cached picture is dropped.
    if (event->type() == QEvent::FontChange) fBitmapBuilt = false;
    QWidget::changeEvent(event);
}

void TkvTimeGraphPanel::CreateGraphBitmap() {
    const QSize size = this->size();
    // The cache is ARGB so its clear parts let the bar colour drawn in Picture show through.
    fCacheBitmap = QImage(size, QImage::Format_ARGB32_Premultiplied);
    fCacheBitmap.fill(Qt::transparent);
    fLabels = {};
    // Marks the cache as built and stores the length and start time it was drawn for, which Recalc
    // compares against; an empty size stops here with an empty cache.
    fBitmapBuilt = true;
    fLengthMs = LengthMs();
    fStartTime = fOwner->StartTime();
    if (size.isEmpty()) return;
    // The checker shows in the margins only; white is transparent, so the bar's colour shows.
    const QRgb checker = TColorToQColor(cTimeBarChecker).rgba();
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(fCacheBitmap.scanLine(y));
        // Every other pixel, shifted by one on each row, forms a checkerboard.
        for (int x = y % 2; x < size.width(); x += 2)
            line[x] = checker;
    }
    // With no recording length the whole bar stays checkered.
    if (fLengthMs == 0) return;
    const int x0 = 3;
    const int x1 = size.width() - 9;
    QPainter p(&fCacheBitmap);
    // Source mode writes transparent pixels instead of blending them, which erases the checker
    // between x0 and x1.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(QPoint(x0, 0), QPoint(x1 - 1, size.height() - 1)), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QFont f = font();
    f.setPointSize(7);
    p.setFont(f);
    const QFontMetrics fm(f);
    // Label positions come from the pure layout helper, measured with this small font.
    fLabels = TimeBarLabelLayout(fLengthMs, size.width(), fTwoNumsLength, fStartTime,
                                 [&](const QString& s) { return fm.horizontalAdvance(s); });
    p.setPen(Qt::black);
    for (const TTimeBarLabel& l : fLabels.Labels) {
        const int tw = fm.horizontalAdvance(l.Text);
        // Text is centred on its tick and sits 4 px below the top; the tick runs from the top down
        // fStickLength pixels.
        p.drawText(l.X - tw / 2, 4 + fm.ascent(), l.Text);
        p.drawLine(l.X, 0, l.X, fStickLength - 1);
    }
}

QImage TkvTimeGraphPanel::Picture() {
    // Also rebuilds when the panel was resized since the last build.
    if (!fBitmapBuilt || fCacheBitmap.size() != size()) CreateGraphBitmap();
    QImage out(size(), QImage::Format_RGB32);
    // The bar colour fills the frame first, so the cache's transparent areas show it.
    out.fill(Pal(pkTimeBar));
    {
        QPainter p(&out);
        p.drawImage(0, 0, fCacheBitmap);
    }
    // The marker spans from 1 px below the top to 1 px above the bottom.
    if (fMarkerVisible) XorMarker(out, fMarkerPosition, 1, height() - 2);
    return out;
}

void TkvTimeGraphPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, Picture());
}

void TkvTimeGraphPanel::mousePressEvent(QMouseEvent* event) {
    // Only the left button starts sliding, and not while the mode is smStarted.
    if (event->button() != Qt::LeftButton || fOwner->SecondAlignedMode() == smStarted) return;
    fSliding = true;
    const std::int64_t c = TimeBarCount(event->position().toPoint().x(), fOwner->Rate(), fTwoNumsLength,
                                        fOwner->RangeTimeCount());
    // A press jumps the marker to the pressed time, from 0 up to the full range.
    fOwner->SetMarkerTimeCount(ClampInt32(std::max<std::int64_t>(c, 0)));
}

void TkvTimeGraphPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!fSliding) return;
    const std::int64_t c = TimeBarCount(event->position().toPoint().x(), fOwner->Rate(), fTwoNumsLength,
                                        fOwner->RangeTimeCount());
    // While dragging, the marker is kept between 0 and the last sample, range - 1.
    fOwner->SetMarkerTimeCount(ClampInt32(FixRange(c, 0, std::max(fOwner->RangeTimeCount() - 1, 0))));
}

void TkvTimeGraphPanel::mouseReleaseEvent(QMouseEvent*) {
    fSliding = false;
}

void TkvTimeGraphPanel::mouseDoubleClickEvent(QMouseEvent*) {
    fSliding = false;
}

TkvSignalTimeControl::TkvSignalTimeControl(TkvSignalEditor* aOwner, QWidget* aParent)
    : QWidget(aParent), fOwner(aOwner), fTitle(new TkvTimeTitlePanel(aOwner, this)),
      fGraph(new TkvTimeGraphPanel(aOwner, this)) {
    // The whole bar is 19 px high.
    setFixedHeight(19);
}

void TkvSignalTimeControl::UpdateView() {
    // The title shows the marker time as "hh:mm:ss" (level -3).
    fTitle->SetText(fOwner->TimeStrByTimeCount(fOwner->MarkerTimeCount(), -3));
    fGraph->SetMarkerTimeCount();
}

void TkvSignalTimeControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The title takes the first 100 px and the graph takes the rest, never a negative width.
    fTitle->setGeometry(0, 0, 100, height());
    fGraph->setGeometry(100, 0, std::max(width() - 100, 0), height());
}

void TkvSignalTimeControl::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Pal(pkTimeBar));
}

// ---------------------------------------------------------------- trace area

TkvSignalGraphPanel::TkvSignalGraphPanel(TkvSignalEditor* aOwner, QWidget* aParent)
    : TkvBaseSignalControl(aOwner, aParent) {
    // StrongFocus lets both clicks and Tab give the panel focus; mousePressEvent relies on the Tab
    // bit.
    setFocusPolicy(Qt::StrongFocus);
    fChannelsLbs = new TzuChannelsLabels(this);
    fChannelsLbs->SetParentClass(this);
    fChannelsLbs->SetMoving(false);
    fChannelsLbs->SetViewMode(vmAll);
    // The labels ask the panel whether to invalidate, which is true only in the stopped mode.
    fChannelsLbs->SetNeedInvalidateEvnt([this] { return HBtnNeedInvalidate(); });
    fChannelsLbs->fOnChangeTop = [this](TyBaseLbBtn&, int) { HChannelsTopChange(); };
    fChannelsLbs->fOnAmpChanged = [this](QObject*, int aChannel, int aValue) {
        HSetAmpResuest(aChannel, aValue);
    };
    fChannelsLbs->SetColor(GetPaletteColor(pkPanelBack));
    fChannelsLbs->SetRectColor(GetPaletteColor(pkPanelBack));
    fChannelsLbs->SetFontColor(GetPaletteColor(pkTrace));
    // Labels start disabled in these colours; FullUpdateView sets the colours again from the
    // palette.
    fChannelsLbs->SetEnable(false);
    // The panel draws the labels over its traces itself (DrawChannelLabels), so that a new
    // frame does not make Qt repaint each label on top of it.
    for (int c = 0; c < cChannelKinds; ++c)
        if (TyMoveLabel* label = fChannelsLbs->GetLabels(static_cast<Tzu12Channel>(c))) {
            label->setUpdatesEnabled(false);
            label->installEventFilter(this);
            // A label's repaint request repaints only that label's rectangle of this panel.
            label->OnRepaintRequest = [this](TyBaseLbBtn& aLabel) { update(aLabel.geometry()); };
        }

    fMoveBtnContainer = new TkvBmpBtnContainer(this);
    fMoveBtnContainer->SetVisible(true);
    fMoveBtnContainer->SetTop(25);
    // Only mouse-down is used from the button strip: it sets the direction and makes the first
    // step at once.
    fMoveBtnContainer->fOnBtnMouseDown = [this](TkvBmpLbBtn&, Qt::MouseButton, Qt::KeyboardModifiers, int,
                                                int, TArrowStyle aArrow) { BtnOnMouseDown(aArrow); };
    fMoveBtnContainer->SetParentClass(this);

    // paintEvent always covers the whole widget with fScreenBitmap, so Qt can skip erasing the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Single shot: TimerHandle arms it again after each step, so repeats stop as soon as it is not
    // rearmed.
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, [this] { TimerHandle(); });
    fMeasures = new TzuMeasureList(this);
    fMeasures->SetParentClass(this);
    // The measure list gets fixed starting scales; HSetScale and HSetSpeed replace them.
    fMeasures->SetAmpScale(28);
    fMeasures->SetSpeedScale(11.2);
}

TkvSignalGraphPanel::~TkvSignalGraphPanel() = default;

Tzu12Channels TkvSignalGraphPanel::SelChannels() const {
    return fChannelsLbs->SelChannels();
}

std::int32_t TkvSignalGraphPanel::LineLengthInTimeCount() const {
    return fOwner->LineLengthInTimeCount();
}

void TkvSignalGraphPanel::UpdateView() {
    fNeedUpdate = true;
    // -1 never matches a marker reached from SetMarkerTimeCount outside FT mode, so EnsureBuilt
    // rebuilds on the next paint.
    fPaintTimeCount = -1;
    update();
}

void TkvSignalGraphPanel::FullUpdateView() {
    // Builds the grid again for new mm-per-pixel or palette values, then refreshes the label
    // colours before asking for a rebuild.
    BuildBackgroundBitmap(rect(), 1.0);
    fChannelsLbs->SetColor(GetPaletteColor(pkPanelBack));
    fChannelsLbs->SetRectColor(GetPaletteColor(pkPanelBack));
    fChannelsLbs->SetFontColor(GetPaletteColor(pkTrace));
    UpdateView();
}

void TkvSignalGraphPanel::SetCalculation(bool Value) {
    // Each of these setters forces a trace rebuild by resetting fPaintTimeCount.
    fCalculation = Value;
    fPaintTimeCount = -1;
    update();
}

void TkvSignalGraphPanel::SetMvTimeCount(std::int32_t Value) {
    f1mvTimeCount = Value;
    fPaintTimeCount = -1;
    update();
}

void TkvSignalGraphPanel::SetSecondAlignedMode(TzuSignalMode Value) {
    // A repeated mode causes no rebuild.
    if (Value == fSecondAlignedMode) return;
    fSecondAlignedMode = Value;
    UpdateView();
}

void TkvSignalGraphPanel::HSetScaleResuest(double aStep) {
    fOwner->HSetScale(aStep);
}

void TkvSignalGraphPanel::HSetSpeedResuest(double aStep) {
    fOwner->HSetSpeed(aStep);
}

void TkvSignalGraphPanel::HChannelsTopChange() {
    fNeedUpdate = true;
    // Always marks the traces stale, but repaints at once only in the stopped mode.
    if (HBtnNeedInvalidate()) update();
}

void TkvSignalGraphPanel::HSetAmpResuest(int aPosition, int aItem) {
    fOwner->DoSetAmpRequest(aPosition, aItem);
}

bool TkvSignalGraphPanel::HBtnNeedInvalidate() const {
    return fOwner->SecondAlignedMode() == smStoped;
}

void TkvSignalGraphPanel::BtnOnMouseDown(TArrowStyle aArrow) {
    fDirection = aArrow;
    // Page buttons move by one line's worth of samples; second buttons move by Rate(), one second
    // of samples.
    fBtnStep = (aArrow == asPrevPage || aArrow == asNextPage) ? LineLengthInTimeCount() : fOwner->Rate();
    DoClickMoveBtn();
}

void TkvSignalGraphPanel::DoClickMoveBtn() {
    const std::int64_t m = fOwner->MarkerTimeCount();
    switch (fDirection) {
    case asPrevPage:
    case asPrevSec:
        // The 64-bit sum is saturated to int32; SetMarkerTimeCount then maps results below 1 to 0
        // unless FT mode is on.
        fOwner->SetMarkerTimeCount(ClampInt32(m - fBtnStep));
        break;
    case asNextPage:
    case asNextSec:
        fOwner->SetMarkerTimeCount(ClampInt32(m + fBtnStep));
        break;
    case asNone:
        break;
    }
}

void TkvSignalGraphPanel::TimerHandle() {
    // Each timeout moves one step and rearms for 50 ms until release sets fDirection to asNone.
    fTimer.stop();
    if (fDirection == asNone) return;
    DoClickMoveBtn();
    fTimer.start(50);
}

void TkvSignalGraphPanel::SetOverlayText(const QString& aText) {
    fOverlayText = aText;
    update();
}

void TkvSignalGraphPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fChannelsLbs->SetClientRect(rect());
    // The button strip sits 20 px in from the bottom-right corner; the hide toggle is a 16 by 12
    // box at the bottom-left.
    fMoveBtnContainer->SetLeft(width() - fMoveBtnContainer->Width() - 20);
    fMoveBtnContainer->SetTop(height() - fMoveBtnContainer->Height() - 20);
    if (TPanelEx* toggle = fOwner->HidePanel()) toggle->setGeometry(1, height() - 12, 16, 12);
    // A new size needs a new grid, and the reset forces the traces to be drawn again over it.
    BuildBackgroundBitmap(rect(), 1.0);
    fPaintTimeCount = -1;
}

bool TkvSignalGraphPanel::EnsureBuilt() {
    const std::int32_t m = fOwner->MarkerTimeCount();
    // Nothing is rebuilt when the marker, the size and the update flag are all unchanged; the
    // return value says whether a rebuild happened.
    if (m == fPaintTimeCount && fScreenBitmap.size() == size() && !fNeedUpdate) return false;
    fPaintTimeCount = m;
    // fPaintTimeCount is stored before the build, so a build that exits early still counts as done
    // for this marker.
    BuildSignalBitmap(rect(), m);
    fNeedUpdate = false;
    return true;
}

const QImage& TkvSignalGraphPanel::ScreenBitmap() {
    EnsureBuilt();
    return fScreenBitmap;
}

void TkvSignalGraphPanel::paintEvent(QPaintEvent*) {
    EnsureBuilt();
    QPainter p(this);
    p.drawImage(0, 0, fScreenBitmap);
    if (!fOverlayText.isEmpty()) {
        // The overlay (the rate text from DrawSignalBitmap) goes top-left in the marker colour,
        // over the traces.
        p.setPen(Pal(pkMarker));
        p.drawText(10, 10 + p.fontMetrics().ascent(), fOverlayText);
    }
    // Labels are drawn last, so they stay above the traces and the overlay.
    DrawChannelLabels(p);
}

void TkvSignalGraphPanel::DrawChannelLabels(QPainter& aPainter) {
    for (int c = 0; c < cChannelKinds; ++c) {
        TyMoveLabel* label = fChannelsLbs->GetLabels(static_cast<Tzu12Channel>(c));
        // Hidden or zero-sized labels are skipped.
        if (!label || !label->isVisibleTo(this) || label->width() <= 0 || label->height() <= 0) continue;
        // As its own paint event would: at its place, clipped to it, from a fresh state.
        aPainter.save();
        aPainter.setClipRect(label->geometry());
        aPainter.translate(label->pos());
        aPainter.setFont(label->font());
        label->PaintOn(aPainter);
        aPainter.restore();
    }
}

bool TkvSignalGraphPanel::eventFilter(QObject* aWatched, QEvent* aEvent) {
    switch (aEvent->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        update(); // a label moved, appeared or went: the labels are drawn here
        break;
    default:
        break;
    }
    // Events still go through the base filter, so the labels get them as usual.
    return TkvBaseSignalControl::eventFilter(aWatched, aEvent);
}

void TkvSignalGraphPanel::BuildBackgroundBitmap(const QRect& aRect, double aGridScale) {
    // expandedTo keeps a negative rectangle at zero size, which gives a null image and an early
    // return.
    fBackgroundBitmap = QImage(aRect.size().expandedTo(QSize(0, 0)), QImage::Format_RGB32);
    if (fBackgroundBitmap.isNull()) return;
    fBackgroundBitmap.fill(Pal(pkBackground));
    // A non-positive grid scale counts as 1.
    const double scale = aGridScale > 0 ? aGridScale : 1.0;
    const TStripGridPixels grid =
        StripGridPixels(QRect(QPoint(0, 0), aRect.size()), fOwner->MmPerPixel() / scale);
    QPainter p(&fBackgroundBitmap);
    p.setPen(QPen(Pal(pkGridMinor), 0));
    p.drawPoints(grid.Dots.data(), static_cast<int>(grid.Dots.size()));
    p.setPen(QPen(Pal(pkGridMajor), 0));
    p.drawLines(grid.Solid.data(), static_cast<int>(grid.Solid.size()));
    p.drawPoints(grid.Dotted.data(), static_cast<int>(grid.Dotted.size()));
}

void TkvSignalGraphPanel::BuildSignalBitmap(const QRect& aRect, std::int32_t aStart) {
    QElapsedTimer clock;
    clock.start();
    // fRebuildCount counts every build, including the ones that stop early.
    ++fRebuildCount;
    fDrawn.clear();
    fDrawnBeats.clear();
    // A resize not yet seen by resizeEvent still gets a grid of the right size.
    if (fBackgroundBitmap.size() != aRect.size()) BuildBackgroundBitmap(aRect, 1.0);
    // The picture's memory is kept from frame to frame; only the grid is copied in.
    if (fScreenBitmap.size() == fBackgroundBitmap.size() &&
        fScreenBitmap.format() == fBackgroundBitmap.format() && !fBackgroundBitmap.isNull())
        std::memcpy(fScreenBitmap.bits(), fBackgroundBitmap.constBits(),
                    static_cast<std::size_t>(fBackgroundBitmap.sizeInBytes()));
    else
        fScreenBitmap = fBackgroundBitmap.copy();
    // fMappedSamples totals the samples turned into points in this build.
    fMappedSamples = 0;
    const int w = aRect.width();
    // The owner gets two timings: xT2 is the time until drawing began and xT1 the whole build.
    const auto finish = [&](std::int64_t elapsedToDraw) {
        fOwner->xT2 = static_cast<std::uint32_t>(elapsedToDraw);
        fOwner->xT1 = static_cast<std::uint32_t>(clock.elapsed());
    };
    TEcgSignal* src = fOwner->UsableSource();
    const std::int32_t rate = fOwner->Rate();
    const double mmpp = fOwner->MmPerPixel();
    const double p =
        src ? PixelsPerSample(cStripMmPerSecond * 1000.0 / fOwner->LineTimeLength(), rate, mmpp) : 1.0;
    // Samples across the width: 500 px at 0.5 px per sample gives 1000.
    const std::int32_t n = w > 0 ? RoundClamped(w / p) : 0;
    const std::int64_t s = aStart;
    // The start is cut back to a whole pixel: p = 0.5 and s = 1001 give trunc(500.5) / 0.5 = 1000.
    fBitmapBuildTimeCount = std::trunc(static_cast<double>(s) * p) / p;
    fEndPaintTimeCount = src ? src->EcgLength() : 0;
    // Without a usable source, width, image or line length the picture stays bare grid and the
    // timings are still reported.
    if (!src || w <= 0 || fScreenBitmap.isNull() || fOwner->LineLengthInTimeCount() < 1) {
        finish(clock.elapsed());
        return;
    }
    const std::int64_t toDraw = clock.elapsed();

    QPainter painter(&fScreenBitmap);
    painter.setBrush(Qt::NoBrush);
    const QPen tracePen(Pal(pkTrace), 0);
    // Stretches flagged by the quality array are drawn in one of two fixed colours, chosen by
    // ElCntrl.
    const QPen flaggedPen(TColorToQColor(fOwner->ElCntrl() ? cQualityOnColor : cQualityOffColor), 0);
    const TEcgLeadSystem lead = src->EcgLeadSystem();
    const std::int32_t channels = src->EcgChannelCount();
    const double viewScale = fOwner->ViewScale();
    TTraceGeometry geo;
    geo.PixelsPerSample = p;
    // Vertical pixels per raw unit come from mm per millivolt times the view scale and the
    // source's one-millivolt value.
    geo.PixelsPerUnit = PixelsPerUnit(cMmPerMillivolt * viewScale, src->OneMillivoltValue(), mmpp);
    geo.Left = aRect.left();
    geo.Flip = fOwner->Flip();
    geo.ElCntrl = fOwner->ElCntrl();
    geo.Rate = rate;
    geo.StartCount = s;
    // A stored f1mvTimeCount of -32767 is passed on as cNoPulse; any other value goes through
    // unchanged.
    geo.PulseCount = f1mvTimeCount == -32767 ? cNoPulse : f1mvTimeCount;
    geo.PulseHeight = ClampTrunc(cMmPerMillivolt / mmpp * viewScale);
    bool shortRead = false;
    std::size_t lastCount = 0;
    const Tzu12Channels mask = SelChannels();
    for (int c = 0; c < cChannelKinds; ++c) {
        const auto ch = static_cast<Tzu12Channel>(c);
        if (!HasChannel(mask, ch)) continue;
        // The channel's buffer index; an unknown channel reads index 0.
        const int idx = IndexByChannel(ch, lead, channels);
        TyMoveLabel* label = fChannelsLbs->GetLabels(ch);
        // Each trace's baseline is its label's top, or 0 without a label.
        const int base = label ? label->GetTop() : 0;
        if (fOwner->ShowIsoline()) {
            painter.setPen(QPen(TColorToQColor(cIsolineColor), 0));
            painter.drawLine(0, base, w, base);
        }
        // Respiration has its own buffer; every other channel reads n samples from the start
        // through its index.
        const TIntArray samples = ch == chResp ? src->GetRespChannelBuf(ClampInt32(s), n)
                                               : src->GetEcgChannelBuf(idx, ClampInt32(s), n);
        // Respiration does not count: the live rings never fill it.
        if (ch != chResp && samples.size() < static_cast<std::size_t>(n)) shortRead = true;
        // A channel with no data draws nothing and leaves lastCount as it was.
        if (samples.empty()) continue;
        const TBoolArray quality =
            src->GetElQualityChannelBufByEcgChannel(idx, ClampInt32(s / rate), n / rate + 1);
        geo.BaseLine = base;
        TTraceCache& cache = fTraceCaches[static_cast<std::size_t>(c)];
        // The started mode sweeps from fStartPaintTimeCount; otherwise each channel's cache builds
        // the runs.
        TDrawnChannel drawn{ch, fSecondAlignedMode == smStarted
                                    ? BuildSweepTraceRuns(samples, quality, geo, w, fStartPaintTimeCount)
                                    : cache.Runs(samples, quality, geo)};
        // In the sweep every sample counts; the cache reports its own count.
        fMappedSamples += fSecondAlignedMode == smStarted ? samples.size() : cache.Mapped();
        for (const TTraceRun& run : drawn.Runs) {
            painter.setPen(run.Flagged ? flaggedPen : tracePen);
            painter.drawPolyline(run.Points.data(), static_cast<int>(run.Points.size()));
        }
        fDrawn.push_back(std::move(drawn));
        // lastCount ends as the sample count of the last selected channel that had data.
        lastCount = samples.size();
    }
    // Once per rebuild: the live view slows down to the data it really has.
    if (shortRead) fOwner->LowerFuncTestStartOffset();

    if (fOwner->ShowBeatMarkers()) {
        // Beats are fetched in ms, both the start and the length converted from samples.
        const TBeatArray beats =
            src->GetBeatChannelBuf(ClampInt32(TimeCountToMs(s, rate)), ClampInt32(TimeCountToMs(n, rate)));
        QFont f = font();
        f.setPointSize(8);
        painter.setFont(f);
        const QFontMetrics fm(f);
        fDrawnBeats = BuildBeatMarks(beats, s, n, rate, p, aRect.left(),
                                     [&](const QString& t) { return fm.horizontalAdvance(t); });
        const QColor green = TColorToQColor(cBeatMarkerColor);
        for (const TBeatMark& b : fDrawnBeats) {
            painter.setPen(QPen(green, 0));
            // Each beat gets a 4 by 4 green square 8 px from the top, just left of its x.
            painter.fillRect(QRect(b.X - 4, 8, 4, 4), green);
            if (b.ShowText) {
                painter.setPen(Pal(pkMarker));
                const QString text = QString::number(b.RrMs);
                const int tw = fm.horizontalAdvance(text);
                // The R-R value in ms is centred on TextCentre when the mark allows text.
                painter.drawText(QRect(b.TextCentre - tw / 2, 10 - fm.height() / 2, tw, fm.height()),
                                 Qt::AlignCenter, text);
            }
        }
    }
    // The x where the last channel's data ends, wrapped into the width: 1200 samples at 0.5 px
    // from left 0 on a 500 px panel give 600 % 500 = 100. w is positive here, since zero width
    // returned early.
    fEndPaintPos = static_cast<int>((RoundClamped(static_cast<double>(lastCount) * p) + aRect.left()) % w);
    finish(toDraw);
}

void TkvSignalGraphPanel::mousePressEvent(QMouseEvent* event) {
    // Takes focus only if the policy includes Tab focus.
    if (focusPolicy() & Qt::TabFocus) setFocus();
    const QPoint pos = event->position().toPoint();
    // Alt with the left button is ignored entirely.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::AltModifier) return;
    if (event->button() == Qt::MiddleButton) {
        // The middle button starts a pull; it keeps the press x and the marker at that moment in
        // fSX and FDX.
        fPull = true;
        fSX = pos.x();
        FDX = fOwner->MarkerTimeCount();
    } else if (event->button() == Qt::LeftButton) {
        // A left press on an even-second mark at the bottom starts scale sliding and adds no
        // measure.
        if (IsPositionInTimeMarker(pos.x(), pos.y(), width(), height(), fOwner->LineTimeLength())) {
            fScaleSliding = true;
            fScaleStartPos = pos.x();
            return;
        }
        // Measure mode 2 adds a time measure and mode 3 an amplitude measure at the press point.
        if (fOwner->MeasureMode() == 2)
            fMeasures->AddMeasure(pos.x(), pos.y(), mmTime, GetPaletteColor(pkMarker));
        if (fOwner->MeasureMode() == 3)
            fMeasures->AddMeasure(pos.x(), pos.y(), mmAmp, GetPaletteColor(pkMarker));
    }
}

void TkvSignalGraphPanel::mouseMoveEvent(QMouseEvent* event) {
    // A width that leaves no room moves nothing.
    if (!fPull || width() <= 0) return;
    // The marker follows the drag from the position held at the press.
    fOwner->SetMarkerTimeCount(
        PullPosition(FDX, LineLengthInTimeCount(), event->position().toPoint().x(), fSX, width()));
}

void TkvSignalGraphPanel::mouseReleaseEvent(QMouseEvent*) {
    fPull = false;
    // Any release ends a pull and stops the button repeat.
    fTimer.stop();
    fDirection = asNone;
}

void TkvSignalGraphPanel::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // One wheel event moves half a line whatever its size: down moves forward, up moves back, and
    // 0 does nothing.
    const std::int64_t half = LineLengthInTimeCount() / 2;
    const std::int64_t m = fOwner->MarkerTimeCount();
    if (delta < 0) fOwner->SetMarkerTimeCount(ClampInt32(m + half));
    if (delta > 0) fOwner->SetMarkerTimeCount(ClampInt32(m - half));
    event->accept();
}

// ---------------------------------------------------------------- editor

TkvSignalEditor::TkvSignalEditor(QWidget* aParent) : QWidget(aParent) {
    fClock.start();
    // fTickCount reads this widget's own clock; DrawSignalBitmap times frames with it.
    fTickCount = [this] { return fClock.elapsed(); };
    // Every channel starts at gain 1.
    fVoltageScaleArray.fill(1.0F);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Pal(pkBackground));
    setPalette(pal);

    fGraphPanel = new TkvSignalGraphPanel(this, this);
    // The hide toggle is a child of the trace panel, placed over its bottom-left corner.
    fHidePanel = new TPanelEx(fGraphPanel);
    fHidePanel->OnClick = [this](TPanelEx&) { HideHrView(); };
    fHrView = new THrView(this);
    fHrView->resize(fHrView->width(), 80);
    // The heart-rate view reports positions in ms; HTimePositionChange turns them into samples.
    fHrView->SetOnTimePositionChange([this](QObject*, std::int32_t aTime) { HTimePositionChange(aTime); });
    fSignalControl = new TkvSignalTimeControl(this, this);
    fSignalButtonPanel = new TSignalViewButtonPanel(this);
    TSignalViewButtonPanel* bar = fSignalButtonPanel;
    bar->OnAmpChange = [this](QObject*, double aStep) { fGraphPanel->HSetScaleResuest(aStep); };
    bar->OnSpeedChange = [this](QObject*, double aStep) { fGraphPanel->HSetSpeedResuest(aStep); };
    bar->ModeCtr()->SetMode(evmAll);
    bar->ModeCtr()->OnPageChange = [this](QObject*) { HPageChange(); };
    bar->ModeCtr()->OnModeChange = [this](QObject*) { HPageViewModeChange(); };
    // The measure mode is only stored here; mousePressEvent reads it.
    bar->OnMeasureModeChange = [this](QObject*, std::uint8_t aMode) { fMeasureMode = aMode; };
    bar->OnClearMeas = [this](QObject*) { DeleteMeasures(); };
    bar->OnElCntrl = [this, bar](QObject*) { SetElCntrl(bar->ElCntrl()); };
    bar->OnFlip = [this, bar](QObject*) { SetFlip(bar->Flip()); };
    // SetShowHrView does not check for an unchanged value, so this call sets visibility, the
    // toggle image and the layout.
    fShowHrView = false;
    SetShowHrView(true);
}

TkvSignalEditor::~TkvSignalEditor() = default;

void TkvSignalEditor::SetMmPerPixel(double Value) {
    // Rejects zero, negative and NaN values and skips an unchanged one; a change rebuilds the
    // grid.
    if (!(Value > 0) || Value == fMmPerPixel) return;
    fMmPerPixel = Value;
    fGraphPanel->FullUpdateView();
}

TEcgSignal* TkvSignalEditor::UsableSource() const {
    if (!fEcgProcessor) return nullptr;
    // A damaged source (no rate, no millivolt value) draws like none.
    const float mv = fEcgProcessor->OneMillivoltValue();
    if (fEcgProcessor->EcgMeasFreq() < 1 || !(mv > 0) || !std::isfinite(mv)) return nullptr;
    return fEcgProcessor;
}

std::int32_t TkvSignalEditor::Rate() const {
    // At least 1, and 1 without a source, so dividing by it never hits zero.
    return fEcgProcessor ? RateOrOne(fEcgProcessor->EcgMeasFreq()) : 1;
}

void TkvSignalEditor::SetEcgProcessor(TEcgSignal* Value) {
    fEcgProcessor = Value;
    fHrView->SetEcgProcessor(Value);
    // A new source starts at sample 0, page 0; the channel count is set before the mode, and the
    // time bar is refreshed last.
    SetMarkerTimeCount(0);
    TModeLbPanel* mode = fSignalButtonPanel->ModeCtr();
    mode->SetPageIndex(0);
    mode->SetChannelCount(Value ? Value->EcgChannelCount() : 0);
    mode->SetMode(fPageViewMode);
    SetViewPage(0);
    fSignalControl->UpdateView();
}

void TkvSignalEditor::SetViewPage(int aPage) {
    Tzu12Channels mask = 0;
    // With no processor no channel is selected.
    if (fEcgProcessor)
        mask = ViewPageMask(fEcgProcessor->EcgLeadSystem(), fEcgProcessor->EcgChannelCount(),
                            fEcgProcessor->RespEnable(), fSignalButtonPanel->ModeCtr()->VisibleChannelCount(),
                            aPage);
    fGraphPanel->ChannelsLbs()->SetSelChannels(mask);
    fGraphPanel->UpdateView();
}

void TkvSignalEditor::HPageChange() {
    SetViewPage(fSignalButtonPanel->ModeCtr()->PageIndex());
}

void TkvSignalEditor::HPageViewModeChange() {
    fPageViewMode = fSignalButtonPanel->ModeCtr()->Mode();
    SetViewPage(fSignalButtonPanel->ModeCtr()->PageIndex());
}

void TkvSignalEditor::SetMarkerTimeCount(std::int32_t Value) {
    // Outside FT mode anything below 1 becomes 0; in FT mode negative positions are kept.
    if (!fFTMode && Value < 1) Value = 0;
    if (Value != fMarkerTimeCount) {
        // fProc is true while the change is being handed out and false afterwards, also when
        // nothing changed.
        fProc = true;
        fMarkerTimeCount = Value;
        // The heart-rate view gets the position in ms, saturated to int32.
        fHrView->SetPositionTime(ClampInt32(TimeCountToMs(Value, Rate())));
        fSignalControl->UpdateView();
        fGraphPanel->update();
        if (OnSetMarkerTimeCount) OnSetMarkerTimeCount(this);
    }
    fProc = false;
}

void TkvSignalEditor::HTimePositionChange(std::int32_t aTimeMs) {
    // 2000 ms at 500 Hz become sample 1000.
    SetMarkerTimeCount(ClampInt32(MsToTimeCount(aTimeMs, Rate())));
}

void TkvSignalEditor::SetLineTimeLength(std::int32_t Value) {
    if (Value == fLineTimeLength) return;
    // A new line time changes the samples per line, so listeners are told.
    fLineTimeLength = Value;
    fGraphPanel->UpdateView();
    if (OnLineLengthInTimeCountChange) OnLineLengthInTimeCountChange(this);
}

std::int32_t TkvSignalEditor::LineLengthInTimeCount() const {
    return LineLengthInTimeCountOf(width(), Rate(), fLineTimeLength, fMmPerPixel);
}

std::int32_t TkvSignalEditor::RangeTimeCount() const {
    return fEcgProcessor ? fEcgProcessor->EcgLength() : 0;
}

std::int32_t TkvSignalEditor::SecondAlignedTimeCount() const {
    const std::int32_t rate = Rate();
    // Floors to a whole second of samples: 1234 at 500 Hz gives 1000; negative values truncate
    // toward zero, so -700 gives -500.
    return fMarkerTimeCount / rate * rate;
}

void TkvSignalEditor::SetSecondAlignedMode(TzuSignalMode Value) {
    if (Value == fSecondAlignedMode) return;
    fSecondAlignedMode = Value;
    fGraphPanel->SetSecondAlignedMode(Value);
}

void TkvSignalEditor::SetStartTime(TDateTime Value) {
    fStartTime = Value;
    fHrView->SetStartTime(Value);
    // The clock shows the time at the marker, which moved with the start.
    fSignalControl->UpdateView();
}

float TkvSignalEditor::ViewScaleValue() const {
    return static_cast<float>(ValueByScale(fViewScale));
}

void TkvSignalEditor::SetFTMode(bool Value) {
    fFTMode = Value;
    // FT mode also shows the voltage scale on the channel labels.
    fGraphPanel->ChannelsLbs()->SetShowVoltageScale(Value);
}

void TkvSignalEditor::SetChangeVoltageScaleEnable(bool Value) {
    fChangeVoltageScaleEnable = Value;
    fGraphPanel->ChannelsLbs()->SetChangeVoltageScaleEnable(Value);
}

TViewFilterTypeSet TkvSignalEditor::FilterStatus() const {
    return fSignalButtonPanel->GetFilterStatus();
}

void TkvSignalEditor::SetFilterStatus(TViewFilterTypeSet Value) {
    fSignalButtonPanel->SetFilterStatus(Value);
}

bool TkvSignalEditor::FilterSupport() const {
    return fSignalButtonPanel->FilterSupport();
}

void TkvSignalEditor::SetFilterSupport(bool Value) {
    fSignalButtonPanel->SetFilterSupport(Value);
}

TFilterChangeEvent TkvSignalEditor::OnFilterChange() const {
    return fSignalButtonPanel->OnFilterChange;
}

void TkvSignalEditor::SetOnFilterChange(TFilterChangeEvent Value) {
    fSignalButtonPanel->OnFilterChange = std::move(Value);
}

void TkvSignalEditor::SetShowHrView(bool Value) {
    fShowHrView = Value;
    fHrView->setVisible(Value);
    UpdateHidePanel();
    LayoutChildren();
}

void TkvSignalEditor::UpdateHidePanel() {
    // The toggle shows IDB_DOWN while the heart-rate view is visible and IDB_UP otherwise.
    fHidePanel->SetImage(KV2Bitmap(fShowHrView ? QStringLiteral("IDB_DOWN") : QStringLiteral("IDB_UP")));
    fHidePanel->update();
}

void TkvSignalEditor::HideHrView() {
    SetShowHrView(!fShowHrView);
}

void TkvSignalEditor::SetElCntrl(bool Value) {
    if (Value == fElCntrl) return;
    fElCntrl = Value;
    fGraphPanel->UpdateView();
    fSignalButtonPanel->SetElCntrl(Value);
}

void TkvSignalEditor::SetFlip(bool Value) {
    if (Value == fFlip) return;
    fFlip = Value;
    fGraphPanel->UpdateView();
    fSignalButtonPanel->SetFlip(Value);
    update();
    if (OnFlipChangeRequest) OnFlipChangeRequest(this);
}

void TkvSignalEditor::SetFlipEnabled(bool Value) {
    fFlipEnabled = Value;
    fSignalButtonPanel->SetFlipEnabled(Value);
}

void TkvSignalEditor::SetFlipVisible(bool Value) {
    fFlipVisible = Value;
    fSignalButtonPanel->SetFlipVisible(Value);
}

bool TkvSignalEditor::Calculation() const {
    return fGraphPanel->Calculation();
}

void TkvSignalEditor::SetCalculation(bool Value) {
    fGraphPanel->SetCalculation(Value);
}

std::int32_t TkvSignalEditor::mvTimeCount() const {
    return fGraphPanel->MvTimeCount();
}

void TkvSignalEditor::SetmvTimeCount(std::int32_t Value) {
    fGraphPanel->SetMvTimeCount(Value);
}

void TkvSignalEditor::HSetScale(double aStep) {
    const double s = ScaleByValue(aStep);
    // The amplitude measure scale follows the new view scale and mm per pixel.
    fViewScale = static_cast<float>(s);
    fGraphPanel->UpdateView();
    fGraphPanel->Measures()->SetAmpScale(fMmPerPixel * 100.0 / s);
}

void TkvSignalEditor::HSetSpeed(double aStep) {
    const double s = ScaleByValue(aStep);
    // The line time goes through SetLineTimeLength, so its change is announced.
    SetLineTimeLength(LineTimeLengthOfStep(aStep));
    fGraphPanel->Measures()->SetSpeedScale(fMmPerPixel * 1000.0 / cStripMmPerSecond / s);
}

void TkvSignalEditor::DoSetAmpRequest(int aPosition, int aValue) {
    // The gain is stored before OnSetAmpRequest runs; an out-of-range position throws in
    // ChannelSlot and the callback is not called.
    SetChannelGain(aPosition, static_cast<float>(aValue));
    if (OnSetAmpRequest) OnSetAmpRequest(this, aPosition, aValue);
}

void TkvSignalEditor::LowerFuncTestStartOffset() {
    // Each call lowers the offset by a tenth of a second of samples, 50 at 500 Hz.
    fFuncTestStartOffset = ClampInt32(static_cast<std::int64_t>(fFuncTestStartOffset) - Rate() / 10);
}

QString TkvSignalEditor::TimeStrByTimeCount(std::int64_t aTimeCount, int aLevel) const {
    // Empty text without a source or with a rate below 1.
    if (!fEcgProcessor || fEcgProcessor->EcgMeasFreq() < 1) return QString();
    const double rate = fEcgProcessor->EcgMeasFreq();
    // Samples become a fraction of a day: 45000 at 500 Hz are 90 s after fStartTime.
    return ConvertDateTime2TimeStrEx(aLevel, fStartTime + static_cast<double>(aTimeCount) / (rate * 86400.0));
}

void TkvSignalEditor::DrawSignalBitmap() {
    const std::int64_t now = fTickCount();
    // The first call starts the counting window.
    if (fTicStart < 0) fTicStart = now;
    ++fTicCount;
    // After more than 5 s the calls per second are published, e.g. 300 calls in 5010 ms give 60,
    // and a new window starts.
    if (const std::int64_t elapsed = now - fTicStart; elapsed > 5000) {
        fFPS1 = QString::number(
            RoundClamped(static_cast<double>(fTicCount) * 1000.0 / static_cast<double>(elapsed)));
        fTicCount = 0;
        fTicStart = now;
    }
    // The text is set on every call, so the last published figure stays shown until the next
    // window ends.
    fGraphPanel->SetOverlayText(fFPS1);
}

void TkvSignalEditor::UpdateView() {
    // Clears the measures, then refreshes the heart-rate view and the traces.
    DeleteMeasures();
    fHrView->UpdateView();
    fGraphPanel->UpdateView();
}

void TkvSignalEditor::FullUpdateView() {
    DeleteMeasures();
    fHrView->UpdateView();
    fGraphPanel->FullUpdateView();
}

void TkvSignalEditor::DeleteMeasures() {
    fGraphPanel->Measures()->Clear();
}

std::size_t TkvSignalEditor::ChannelSlot(int aChannelNo) {
    // Channels are numbered from 1 to cVoltageScaleCount; anything else throws ERangeError.
    if (aChannelNo < 1 || aChannelNo > cVoltageScaleCount) throw ERangeError("Range check error");
    return static_cast<std::size_t>(aChannelNo - 1);
}

float TkvSignalEditor::GetChannelGain(int aChannelNo) const {
    return fVoltageScaleArray[ChannelSlot(aChannelNo)];
}

void TkvSignalEditor::SetChannelGain(int aChannelNo, float Value) {
    fVoltageScaleArray[ChannelSlot(aChannelNo)] = Value;
}

float TkvSignalEditor::GetChannelScale(int aChannelNo) const {
    // The array holds gain values; the scale getter and setter convert through ScaleByValue and
    // ValueByScale.
    return static_cast<float>(ScaleByValue(fVoltageScaleArray[ChannelSlot(aChannelNo)]));
}

void TkvSignalEditor::SetChannelScale(int aChannelNo, float Value) {
    fVoltageScaleArray[ChannelSlot(aChannelNo)] = static_cast<float>(ValueByScale(Value));
}

void TkvSignalEditor::LayoutChildren() {
    const int w = width();
    int bottom = height();
    // The bar has a fixed height and no layout, so its size hint says nothing.
    const int barHeight =
        std::max(fSignalButtonPanel->minimumHeight(), fSignalButtonPanel->sizeHint().height());
    // Children are stacked from the bottom: button bar, time bar, then the heart-rate view when
    // shown.
    bottom -= barHeight;
    fSignalButtonPanel->setGeometry(0, bottom, w, barHeight);
    bottom -= fSignalControl->height();
    fSignalControl->setGeometry(0, bottom, w, fSignalControl->height());
    if (fShowHrView) {
        bottom -= fHrView->height();
        fHrView->setGeometry(0, bottom, w, fHrView->height());
    }
    // The trace panel takes what is left above, never a negative height.
    fGraphPanel->setGeometry(0, 0, w, std::max(bottom, 0));
    // The toggle sits in the panel's bottom-left corner, 12 px high.
    fHidePanel->setGeometry(1, fGraphPanel->height() - 12, 16, 12);
}

void TkvSignalEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The heart-rate view is resized to a quarter of the editor's height before the layout uses
    // its height.
    fHrView->resize(width(), height() / 4);
    LayoutChildren();
    // The line length in samples depends on the width, so listeners are told after each resize.
    if (OnLineLengthInTimeCountChange) OnLineLengthInTimeCountChange(this);
}

} // namespace kestrova
