// The strip editor in a live view: frame after frame it maps only the samples that arrived,
// draws the channel labels without repainting them, and shows what a full redraw shows.

#include "ui/KV2SigView.h"

#include "support/FakeEcgSignal.h"
#include "support/QtTestApp.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrova;
using test::TFakeEcgSignal;

namespace {

constexpr int cRate = 1000;

// Twelve leads at 1,000 Hz, a beat every 0.8 s.
void LiveLike(TFakeEcgSignal& s, std::int32_t aLength) {
    s.ChannelCount = 12;
    s.LeadSystem = esMonopolar;
    s.MeasFreq = cRate;
    s.MillivoltValue = 204'800;
    s.Length = aLength;
    s.EcgAt = [](std::int32_t c, std::int32_t t) {
        const int phase = t % 800;
        const double qrs = std::exp(-0.5 * std::pow((phase - 200) / 10.0, 2));
        return static_cast<std::int32_t>(204'800 * (qrs * (1 + 0.1 * c) + 0.05 * std::sin(t / 300.0)));
    };
    s.Beats.clear();
    for (std::int32_t ms = 200; ms < 600'000; ms += 800)
        s.Beats.push_back({ms, 75});
}

struct TLiveEditor {
    std::unique_ptr<TkvSignalEditor> Editor = std::make_unique<TkvSignalEditor>();
    explicit TLiveEditor(TEcgSignal& aSource) {
        Editor->resize(1600, 800);
        Editor->show();
        QApplication::processEvents();
        Editor->SetEcgProcessor(&aSource);
        Editor->SetFTMode(true);
        Editor->SetShowBeatMarkers(true);
    }
    TkvSignalGraphPanel& Graph() const { return *Editor->GraphPanel(); }
};

class CountPaints : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

} // namespace

TEST(SigViewLive, FramesMapOnlyNewSamplesKeepTheLabelsAndMatchAFullRedraw) {
    test::EnsureQApplication();
    TFakeEcgSignal source;
    LiveLike(source, 20'000);
    TLiveEditor live(source);
    std::int32_t marker = source.Length - live.Editor->LineLengthInTimeCount();
    live.Editor->SetMarkerTimeCount(marker);
    live.Editor->UpdateView();
    QApplication::processEvents();
    const std::size_t visible = static_cast<std::size_t>(live.Editor->LineLengthInTimeCount());
    EXPECT_EQ(live.Graph().MappedSamples(), 12 * visible);

    CountPaints labelPaints;
    int shown = 0;
    for (int c = 0; c < cChannelKinds; ++c)
        if (TyMoveLabel* label = live.Graph().ChannelsLbs()->GetLabels(static_cast<Tzu12Channel>(c))) {
            label->installEventFilter(&labelPaints);
            shown += label->isVisible() ? 1 : 0;
        }
    EXPECT_EQ(shown, 12);
    // Frames as the idle handler makes them, a few samples on each time.
    for (const std::int32_t step : {17, 16, 17, 1, 33, 16, 17, 250, 16}) {
        source.Length += step;
        marker += step;
        live.Editor->SetMarkerTimeCount(marker);
        live.Editor->UpdateView();
        QApplication::processEvents();
        EXPECT_EQ(live.Graph().MappedSamples(), 12u * static_cast<std::size_t>(step)) << step;
    }
    EXPECT_EQ(labelPaints.Paints, 0);
    const QImage incremental = live.Graph().grab().toImage();

    TLiveEditor full(source);
    full.Editor->SetMarkerTimeCount(marker);
    const QImage redrawn = full.Graph().grab().toImage();
    EXPECT_EQ(full.Graph().MappedSamples(), 12 * visible);
    ASSERT_EQ(incremental.size(), redrawn.size());
    EXPECT_TRUE(incremental == redrawn);
    // The labels are in the picture: a label's face differs from the grid there.
    const TyMoveLabel* first = live.Graph().ChannelsLbs()->GetLabels(chI);
    EXPECT_NE(incremental.pixel(first->geometry().center()),
              live.Graph().BackgroundBitmap().pixel(first->geometry().center()));

    // A label that changes is drawn anew, still without a paint of its own.
    live.Graph().ChannelsLbs()->SetSelChannels(Tzu12Channels{1} << chII);
    QApplication::processEvents();
    EXPECT_EQ(labelPaints.Paints, 0);
    EXPECT_NE(live.Graph().grab().toImage(), incremental);
}
