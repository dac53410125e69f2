/*
 * Builds a reference frame for the strip editor and times drawing it. The constructor reads the
 * samples the editor shows for each drawn channel, starting at the editor's marker time, and maps
 * them to points once, so later calls pay only for drawing. DrawMs then fills a white image of the
 * graph panel's size and draws one polyline per channel, returning the elapsed milliseconds.
 * Points reports how many points those lines hold in all.
 */
#pragma once
// The reference a strip frame is measured against: one plain QPainter::drawPolyline per
// drawn channel through every sample of the editor's view, mapped as the editor maps them,
// on a white image of the trace area's size.

#include "ui/KV2SigView.h"

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <vector>

namespace kestrova::bench {

class TPlainPolylines {
public:
    TPlainPolylines(TkvSignalEditor& aEditor, TEcgSignal& aSource) {
        TkvSignalGraphPanel& graph = *aEditor.GraphPanel();
        fSize = graph.size();
        const std::int32_t rate = aSource.EcgMeasFreq();
        // p is pixels per sample and n is how many samples fill the panel's width: a width of 1600
        // with p = 0.5 reads 3,200 samples.
        const double p = PixelsPerSample(cStripMmPerSecond * 1000.0 / aEditor.LineTimeLength(), rate);
        const double u = PixelsPerUnit(cMmPerMillivolt * aEditor.ViewScale(), aSource.OneMillivoltValue());
        const std::int32_t s = aEditor.MarkerTimeCount();
        const auto n = static_cast<std::int32_t>(std::nearbyint(fSize.width() / p));
        for (const auto& d : graph.Drawn()) {
            // The respiration channel has its own buffer; every other drawn channel is read by the
            // index its lead system and channel count give it.
            const TIntArray samples =
                d.Channel == chResp
                    ? aSource.GetRespChannelBuf(s, n)
                    : aSource.GetEcgChannelBuf(
                          IndexByChannel(d.Channel, aSource.EcgLeadSystem(), aSource.EcgChannelCount()), s,
                          n);
            // Each channel's baseline is the top of its label, and y is that baseline minus the
            // scaled sample, so positive values are drawn upward.
            const int base = graph.ChannelsLbs()->GetLabels(d.Channel)->GetTop();
            fLines.emplace_back();
            // No-signal samples are left out rather than breaking the line, so the polyline joins
            // straight across any gap.
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (!IsNoSignal(samples[i]))
                    fLines.back().emplace_back(ClampTrunc(static_cast<double>(i) * p),
                                               base - ClampTrunc(samples[i] * u));
        }
    }
    std::size_t Points() const {
        std::size_t points = 0;
        for (const auto& l : fLines)
            points += l.size();
        return points;
    }
    // Milliseconds of one drawing.
    double DrawMs() {
        // The image is allocated before the clock starts, while its fill to white is timed
        // together with the drawing.
        QImage image(fSize, QImage::Format_RGB32);
        const auto t0 = std::chrono::steady_clock::now();
        image.fill(Qt::white);
        QPainter painter(&image);
        // A pen width of 0 is Qt's cosmetic one-pixel pen.
        painter.setPen(QPen(Qt::black, 0));
        for (const auto& l : fLines)
            painter.drawPolyline(l.data(), static_cast<int>(l.size()));
        painter.end();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    QSize fSize;
    std::vector<std::vector<QPoint>> fLines;
};

} // namespace kestrova::bench
