// The strip report of a 12-channel, 1,000 Hz, 120 s recording at the slowest (6.25 mm/s)
// and the fastest (200 mm/s) speed: the time from preparing the pages to the first page
// painted, and the size of the whole report as a PDF. Each is reported beside the same
// pages drawn with traces only (no paper), measured just before in the same run
// (counters "ratio" and "size_ratio").

#include "BenchRatio.h"
#include "QtBenchMain.h"
#include "support/FakeEcgSignal.h"
#include "ui/Report.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace kestrova;

constexpr int cDotsPerInch = 600;

test::TFakeEcgSignal& Recording() {
    static test::TFakeEcgSignal s;
    static const bool filled = [] {
        s.ChannelCount = 12;
        s.MeasFreq = 1000;
        s.Length = 120 * 1000;
        s.MillivoltValue = 1000;
        s.LeadSystem = esMonopolar;
        s.EcgAt = [](std::int32_t aChannel, std::int32_t t) {
            // A beat a second on a slow wave: a sharp spike and a rounded tail.
            const std::int32_t phase = t % 1000;
            const double spike = phase < 40 ? 1200.0 * std::sin(phase * 3.14159265 / 40) : 0.0;
            return static_cast<std::int32_t>(spike + 150 * std::sin(t * 0.006 + aChannel));
        };
        return true;
    }();
    (void)filled;
    return s;
}

void Writer(QPdfWriter& aWriter) {
    aWriter.setResolution(cDotsPerInch);
    aWriter.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
}

// Range 0: speed index; range 1: 1 with paper, 0 traces only.
void BM_ReportFirstPage(benchmark::State& state) {
    const int speedIndex = static_cast<int>(state.range(0));
    const bool paper = state.range(1) != 0;
    TReportForm form;
    form.SetPaintPaper(paper);
    form.SweepSpeedComboBox()->setCurrentIndex(speedIndex);
    form.SetEcgProcessor(&Recording());
    const std::string speed = form.SweepSpeedComboBox()->currentText().toStdString();

    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const bench::TWallClock clock;
        form.ShowPreview();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        Writer(writer);
        QPainter canvas(&writer);
        form.PaintPage(canvas, 0, cDotsPerInch / 25.4);
        canvas.end();
        total += clock.Seconds();
        ++runs;
    }
    const double seconds = total / static_cast<double>(std::max<std::int64_t>(runs, 1));

    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&whole);
        Writer(writer);
        form.PaintReport(writer);
    }
    const auto bytes = static_cast<double>(whole.size());

    state.SetLabel(speed + " mm/s, " + (paper ? "paper and traces" : "traces only"));
    state.counters["pages"] = form.TotalPages();
    state.counters["s_first_page"] = seconds;
    state.counters["pdf_MB"] = bytes / 1e6;
    if (!paper) {
        bench::KeepSeconds("traces " + speed, seconds);
        bench::KeepSeconds("traces bytes " + speed, bytes);
    } else {
        if (const double t = bench::KeptSeconds("traces " + speed); t > 0)
            state.counters["ratio"] = seconds / t;
        if (const double b = bench::KeptSeconds("traces bytes " + speed); b > 0)
            state.counters["size_ratio"] = bytes / b;
    }
}

// Slowest and fastest speed, traces only before paper.
BENCHMARK(BM_ReportFirstPage)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
