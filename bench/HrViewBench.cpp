// The heart-rate trend of a 7-day Holter recording (about 800,000 beats from the fake signal):
// the strip's whole rebuild and paint, beside a plain pass that only buckets the same beats
// into per-pixel mean, minimum and maximum. The rebuild reports its time as a ratio of the
// plain pass measured in the same run (counter "ratio") and in milliseconds ("ms").
//
// And the strip over the long recording file: opening a reader of its own, reading every
// beat in one call and in the reader's windows, and the strip from a new source to its first
// paint and on to its trend painted once the beats are in.

#include "BenchRatio.h"
#include "BenchRecording.h"
#include "QtBenchMain.h"
#include "signal/BeatPaging.h"
#include "support/FakeEcgSignal.h"
#include "ui/HrView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace {

using namespace kestrova;

constexpr std::int32_t cRate = 250;
constexpr std::int64_t cWeekMs = 7LL * 24 * 3600 * 1000;
constexpr int cWidth = 1600;
constexpr int cHeight = 200;

test::TFakeEcgSignal& Holter() {
    static test::TFakeEcgSignal s;
    static const bool filled = [] {
        s.MeasFreq = cRate;
        s.Length = static_cast<std::int32_t>(cWeekMs / 1000 * cRate);
        std::int64_t t = 0;
        std::uint32_t seed = 12345;
        while (t < cWeekMs) {
            seed = seed * 1664525u + 1013904223u;
            // Rates wander between 50 and 130 over the day, with a gap now and then.
            const auto dayPart = static_cast<std::int32_t>((t / 60000) % 1440);
            const std::int32_t hr =
                55 + (dayPart < 720 ? dayPart : 1440 - dayPart) / 20 + static_cast<std::int32_t>(seed % 9);
            s.Beats.push_back(TBeat::Create(static_cast<std::int32_t>(t), seed % 997 == 0 ? 0 : hr));
            t += 60000 / hr;
        }
        return true;
    }();
    (void)filled;
    return s;
}

struct TBucket {
    std::int64_t Sum = 0;
    std::int32_t Min = std::numeric_limits<std::int32_t>::max();
    std::int32_t Max = std::numeric_limits<std::int32_t>::min();
    std::int32_t Count = 0;
};

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_PlainBuckets(benchmark::State& state) {
    const TBeatArray& beats = Holter().Beats;
    const double coef = static_cast<double>(cWidth) / static_cast<double>(cWeekMs);
    std::vector<TBucket> buckets(cWidth);
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::fill(buckets.begin(), buckets.end(), TBucket{});
        for (const TBeat& b : beats) {
            if (b.Hr == 0) continue;
            const auto x = std::min(static_cast<std::size_t>(b.Time * coef), buckets.size() - 1);
            TBucket& k = buckets[x];
            k.Sum += b.Hr;
            k.Min = std::min(k.Min, b.Hr);
            k.Max = std::max(k.Max, b.Hr);
            ++k.Count;
        }
        benchmark::DoNotOptimize(buckets.data());
        total += Ms(std::chrono::steady_clock::now() - t0);
        ++runs;
    }
    const double ms = total / static_cast<double>(std::max<std::int64_t>(runs, 1));
    bench::KeepSeconds("plain", ms / 1000);
    state.counters["beats"] = static_cast<double>(beats.size());
    state.counters["ms"] = ms;
}

void BM_TrendRebuildAndPaint(benchmark::State& state) {
    THrView view;
    view.SetPixelsPerMm(96 / 25.4);
    view.resize(cWidth, cHeight);
    view.SetStartTime(0.4);
    view.SetEcgProcessor(&Holter());
    QImage target(cWidth, cHeight, QImage::Format_RGB32);
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        view.UpdateView();
        view.render(&target);
        total += Ms(std::chrono::steady_clock::now() - t0);
        ++runs;
        Holter().Requests.clear();
    }
    const double ms = total / static_cast<double>(std::max<std::int64_t>(runs, 1));
    state.counters["ms"] = ms;
    if (const double plain = bench::KeptSeconds("plain"); plain > 0)
        state.counters["ratio"] = ms / 1000 / plain;
}

// 0: open a reader; 1: open it and read every beat in one call; 2: the same in the reader's windows.
void BM_RecordingBeats(benchmark::State& state) {
    const std::filesystem::path path = bench::LongRecording();
    std::int32_t length = 0;
    {
        TBsecRecordFile file(path, rfmRead);
        length = static_cast<std::int32_t>(std::int64_t{file.EcgLength()} * 1000 / file.EcgMeasFreq());
    }
    std::size_t beats = 0;
    for (auto _ : state) {
        TBsecRecordFile file(path, rfmRead);
        if (state.range(0) == 1) beats = file.GetBeatChannelBuf(0, length).size();
        if (state.range(0) == 2)
            beats = ReadBeatWindows(file, 0, length, THrBeatReader::cWindowMs, [] { return false; })->size();
    }
    state.counters["beats"] = static_cast<double>(beats);
}

void BM_RecordingStrip(benchmark::State& state) {
    const std::filesystem::path path = bench::LongRecording();
    THrView view;
    view.SetPixelsPerMm(96 / 25.4);
    view.resize(cWidth, cHeight);
    view.SetStartTime(0.4);
    QImage target(cWidth, cHeight, QImage::Format_RGB32);
    double firstPaint = 0, trend = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        TBsecRecordFile file(path, rfmRead);
        view.SetEcgProcessor(&file);
        view.render(&target);
        const auto t1 = std::chrono::steady_clock::now();
        while (view.BeatsPending())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        view.render(&target);
        const auto t2 = std::chrono::steady_clock::now();
        view.SetEcgProcessor(nullptr);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        firstPaint += Ms(t1 - t0);
        trend += Ms(t2 - t0);
        ++runs;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(runs, 1));
    state.counters["first_paint_ms"] = firstPaint / n;
    state.counters["trend_ms"] = trend / n;
}

BENCHMARK(BM_PlainBuckets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendRebuildAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingBeats)->Arg(0)->Arg(1)->Arg(2)->ArgName("read")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingStrip)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return kestrova::bench::RunQtBenchmarks(argc, argv);
}
