/*
 * TStripView prints a signal excerpt as a strip on millimetre paper. GetData reads the first
 * sample from the data-set callback or the expression and copies each channel's samples into
 * fChannels. Draw then scales the millimetre layout (Left, Top, Width, Height, margins, slice
 * sizes) to device dots once in a TDevice, and paints the paper, traces, calibration pulse and a
 * caption line. GetData has to run before Draw, because Draw paints only the optional paper unless
 * fChannels holds channels. SetEcgProcessor also sets Height from the channel count.
 */
#include "ui/StripViewReport.h"

#include "ui/StripGeometry.h"
#include "ui/UserFormats.h"
#include "ui/yLocl.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

// The frame is one report unit wide, 96 units to the inch.
constexpr double cUnitsPerMm = 96.0 / 25.4;
// Used for the paper when the dot half-size rounds to 0, which happens at low resolutions.
const QColor cGrey(0x80, 0x80, 0x80);

QFont StripFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(7);
    return font;
}

} // namespace

void TChannels::SetEcgLeadSystem(TEcgLeadSystem aValue) {
    fEcgLeadSystem = aValue;
    fChannelsCaptions.clear();
    // Bipolar gives captions Ch1 to Ch14; any other system gives the twelve standard lead names.
    if (aValue == esBipolar) {
        for (int i = 1; i <= 14; ++i)
            fChannelsCaptions.append(QStringLiteral("Ch%1").arg(i));
    } else {
        fChannelsCaptions = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    }
}

TStripView::TStripView() {
    fChannels.SetEcgLeadSystem(esBipolar);
}

// fChannels and fFirstSample are not copied, so the copy has no traces until its own GetData.
void TStripView::Assign(const TStripView& aSource) {
    fEcgProcessor = aSource.fEcgProcessor;
    fStartTimeCount = aSource.fStartTimeCount;
    FExpression = aSource.FExpression;
    fDataSet = aSource.fDataSet;
    fDataField = aSource.fDataField;
    fPrintParam = aSource.fPrintParam;
    fSliceHeight = aSource.fSliceHeight;
    fSliceWidth = aSource.fSliceWidth;
    fMarginLeft = aSource.fMarginLeft;
    fMarginTop = aSource.fMarginTop;
    fStartRecordTime = aSource.fStartRecordTime;
    Left = aSource.Left;
    Top = aSource.Top;
    Width = aSource.Width;
    Height = aSource.Height;
    PaintPaper = aSource.PaintPaper;
}

void TStripView::SetEcgProcessor(TEcgSignal* aValue) {
    fEcgProcessor = aValue;
    const int channels = fEcgProcessor ? std::max(fEcgProcessor->EcgChannelCount(), 0) : 0;
    // One slice per channel plus one, plus the top margin; for example, 3 channels with a 20 mm
    // slice and a 10 mm margin give 90 mm.
    Height = (channels + 1) * fSliceHeight + fMarginTop;
}

void TStripView::GetData() {
    fFirstSample = 0;
    if (fDataSet) {
        const QVariant value = fDataSet(fDataField);
        bool ok = false;
        const qlonglong first = value.toLongLong(&ok);
        // A value that is not an integer gives 0, and one outside the int32 range is clamped.
        fFirstSample = ok ? static_cast<std::int32_t>(std::clamp<qlonglong>(first, INT32_MIN, INT32_MAX)) : 0;
    } else if (!FExpression.isEmpty()) {
        // Text that does not parse as an integer also gives 0.
        fFirstSample = FExpression.trimmed().toInt();
    }
    fChannels.Clear();
    if (!fEcgProcessor) return;
    fChannels.SetOneMillivoltValue(fEcgProcessor->OneMillivoltValue());
    fChannels.SetEcgMeasFreq(fEcgProcessor->EcgMeasFreq());
    fChannels.SetEcgLeadSystem(fEcgProcessor->EcgLeadSystem());
    fChannels.SetFlip(fEcgProcessor->Flip());
    const double speed = fPrintParam.SweepSpeed();
    const double samples =
        fChannels.EcgMeasFreq() > 0 && speed > 0 ? fChannels.EcgMeasFreq() * fSliceWidth / speed : 0;
    // Never more than the signal holds from the first sample, whatever its header says.
    const double held = std::max(0.0, static_cast<double>(fEcgProcessor->EcgLength()) - fFirstSample + 1);
    // Example: 500 Hz, a 200 mm slice width and 25 mm/s give 4000 samples, cut to what remains
    // after the first sample.
    const auto count = static_cast<std::int32_t>(std::clamp(std::nearbyint(samples), 0.0, held));
    // Each channel is added, with empty buffers when count is 0, so fChannels keeps the
    // processor's channel count.
    for (std::int32_t ch = 0; ch < fEcgProcessor->EcgChannelCount(); ++ch)
        fChannels.Add(count > 0 ? fEcgProcessor->GetEcgChannelBuf(ch, fFirstSample, count) : TIntArray{});
}

struct TStripView::TDevice {
    double S; // dots per mm
    int Fw;   // frame width in dots
    int D;    // half the side of a paper dot
    // Strip bounds in dots.
    double Left, Top, Right, Bottom;
    // Corner of the paper inside the margins, where traces and grid start.
    double X0, Y0;
};

void TStripView::Draw(QPainter& aCanvas, double aDotsPerMm) const {
    TDevice dev{};
    dev.S = aDotsPerMm;
    // One frame unit in dots, at least 1; for example, 600 dpi is about 23.6 dots per mm, giving
    // Fw = 6 and D = 1, while a 96 dpi screen gives Fw = 1 and D = 0.
    dev.Fw = std::max(1, static_cast<int>(aDotsPerMm / cUnitsPerMm));
    dev.D = dev.Fw / 6;
    dev.Left = Left * aDotsPerMm;
    dev.Top = Top * aDotsPerMm;
    dev.Right = (Left + Width) * aDotsPerMm;
    dev.Bottom = (Top + Height) * aDotsPerMm;
    dev.X0 = dev.Left + fMarginLeft * aDotsPerMm;
    dev.Y0 = dev.Top + fMarginTop * aDotsPerMm;
    aCanvas.save();
    aCanvas.setRenderHint(QPainter::Antialiasing, false);
    if (PaintPaper) BuildBackgroundBitmap(aCanvas, dev);
    if (fChannels.Count() > 0) {
        BuildSignalBitmap(aCanvas, dev);
        DrawMv(aCanvas, dev);
        DrawInfo(aCanvas, dev);
    }
    aCanvas.restore();
}

void TStripView::BuildBackgroundBitmap(QPainter& aCanvas, const TDevice& aDev) const {
    // The paper spans from the margin corner to the strip's right and bottom edges.
    const double widthMm = (aDev.Right - aDev.X0) / aDev.S;
    const double heightMm = (aDev.Bottom - aDev.Y0) / aDev.S;
    if (!(widthMm > 0) || !(heightMm > 0)) return;
    const TStripGridMm grid = StripGridMm(widthMm, heightMm);

    // The dots of each row are one dashed line, one dash a millimetre, so the paper is
    // one path however many dots it has.
    const double dot = aDev.D > 0 ? 2.0 * aDev.D : 1.0;
    const double period = aDev.S;
    if (period > dot) {
        QPainterPath rows;
        for (const double r : grid.DotRows) {
            rows.moveTo(aDev.X0 - dot / 2, aDev.Y0 + r * aDev.S);
            rows.lineTo(aDev.Right, aDev.Y0 + r * aDev.S);
        }
        QPen pen(aDev.D > 0 ? QColor(Qt::black) : cGrey);
        pen.setWidthF(dot);
        pen.setCapStyle(Qt::FlatCap);
        // Qt dash lengths are in pen widths, so each millimetre holds one dot-wide dash and a gap;
        // starting dot/2 early centres a dot on every whole millimetre. For example, S = 23.6 and
        // dot = 2 give {1, 10.8}.
        pen.setDashPattern({1.0, (period - dot) / dot});
        aCanvas.strokePath(rows, pen);
    }

    QPainterPath lines;
    for (const TGridLineMm& c : grid.Columns) {
        lines.moveTo(aDev.X0 + c.Pos * aDev.S, aDev.Y0);
        lines.lineTo(aDev.X0 + c.Pos * aDev.S, aDev.Bottom);
    }
    for (const TGridLineMm& r : grid.Rows) {
        lines.moveTo(aDev.X0, aDev.Y0 + r.Pos * aDev.S);
        lines.lineTo(aDev.Right, aDev.Y0 + r.Pos * aDev.S);
    }
    QPen pen(aDev.D > 0 ? QColor(Qt::black) : cGrey);
    // Grid lines are half the frame width, and at least one dot.
    pen.setWidth(std::max(aDev.Fw / 2, 1));
    aCanvas.strokePath(lines, pen);
}

void TStripView::BuildSignalBitmap(QPainter& aCanvas, const TDevice& aDev) const {
    QPen pen(Qt::black);
    pen.setWidth(aDev.Fw);
    aCanvas.setPen(pen);
    aCanvas.setBrush(Qt::NoBrush);
    aCanvas.drawRect(QRectF(QPointF(aDev.X0, aDev.Y0), QPointF(aDev.Right, aDev.Bottom)));
    aCanvas.setFont(StripFont());

    const double mmPerDot = 1.0 / aDev.S;
    TTraceGeometry geo;
    geo.PixelsPerSample = PixelsPerSample(fPrintParam.SweepSpeed(), fChannels.EcgMeasFreq(), mmPerDot);
    geo.PixelsPerUnit = PixelsPerUnit(fPrintParam.Sensitivity(), fChannels.OneMillivoltValue(), mmPerDot);
    geo.Left = ClampTrunc(aDev.X0);
    geo.Flip = fChannels.Flip();
    geo.Rate = std::max(fChannels.EcgMeasFreq(), 1);
    const QStringList& captions = fChannels.ChannelsCaptions();
    for (int i = 0; i < fChannels.Count(); ++i) {
        const double baseLine = aDev.Y0 + (i + 1) * fSliceHeight * aDev.S;
        if (i < captions.size()) aCanvas.drawText(QPointF(aDev.X0 + 3 * aDev.S, baseLine), captions[i]);
        geo.BaseLine = ClampTrunc(baseLine);
        // No quality flags are passed, so runs split only at no-signal samples; single-point runs
        // are drawn as dots.
        for (const TTraceRun& run : BuildTraceRuns(fChannels.Channel(i), {}, geo)) {
            if (run.Points.size() == 1)
                aCanvas.drawPoint(run.Points.front());
            else
                aCanvas.drawPolyline(run.Points.data(), static_cast<int>(run.Points.size()));
        }
    }
}

void TStripView::DrawMv(QPainter& aCanvas, const TDevice& aDev) const {
    QPen pen(Qt::black);
    pen.setWidth(aDev.Fw);
    aCanvas.setPen(pen);
    aCanvas.setBrush(Qt::NoBrush);
    // For example, a sensitivity of 10 mm at 23.6 dots per mm gives a 236-dot pulse.
    const double h = std::nearbyint(fPrintParam.Sensitivity() * aDev.S);
    // On the middle channel's base line: with 3 channels, 3 / 2 + 1 selects the second slice, and
    // the pulse is centred vertically on it.
    const double baseLine = aDev.Y0 + (fChannels.Count() / 2 + 1) * fSliceHeight * aDev.S;
    const double foot = baseLine + h / 2;
    const double x = aDev.Left + 9 * aDev.S;
    const double mm = aDev.S;
    // A 1 mm foot, a 3 mm-wide step of height h, and a 1 mm foot, centred 9 mm from the strip's
    // left edge.
    const QPointF pulse[] = {{x - 2.5 * mm, foot},     {x - 1.5 * mm, foot}, {x - 1.5 * mm, foot - h},
                             {x + 1.5 * mm, foot - h}, {x + 1.5 * mm, foot}, {x + 2.5 * mm, foot}};
    aCanvas.drawPolyline(pulse, 6);
}

void TStripView::DrawInfo(QPainter& aCanvas, const TDevice& aDev) const {
    aCanvas.setPen(Qt::black);
    aCanvas.setFont(StripFont());
    const std::int32_t rate = fChannels.EcgMeasFreq();
    const QDateTime start = DateTimeToQDateTime(fStartRecordTime);
    // Whole seconds only; for example, sample 2750 at 500 Hz adds 5 s.
    const QDateTime at = start.addSecs(rate > 0 ? fFirstSample / rate : 0);
    aCanvas.drawText(QPointF(aDev.Left + 3 * aDev.S, aDev.Y0), UserTimeText(at));

    // Caption pieces come from ConstList rows, with "%s" replaced by the formatted number.
    const auto row = [](int aRow) { return ConstList().GetItems(aRow); };
    QString scale = row(2140);
    scale.replace(QLatin1String("%s"), UserNumberText(fPrintParam.Sensitivity()));
    QString speed = row(2141);
    speed.replace(QLatin1String("%s"), UserNumberText(fPrintParam.SweepSpeed()));
    const QString text = row(3) + ' ' + scale + ' ' + row(4) + ' ' + speed;
    // Above the paper at the strip's right end, where no grid line crosses it.
    const QFontMetricsF metrics(StripFont(), aCanvas.device());
    // Right-aligned to the paper's right end; raising the baseline by the descent keeps descenders
    // above Y0.
    aCanvas.drawText(QPointF(aDev.Right - metrics.horizontalAdvance(text), aDev.Y0 - metrics.descent()),
                     text);
}

} // namespace kestrova
