// A long Holter recording (24 hours, 3 channels, 500 Hz by default; set
// KESTROVA_BENCH_HOURS for a shorter one) converted to a Holter data file with the
// baseline, 75 Hz and 50 Hz filters, beside reading the same samples through the same
// filters alone.
//
// The conversion is compared with the filtered read of the same recording, the two taken
// in turns (the read, then the conversion; one turn per iteration, only the conversion in
// the benchmark's time). Each turn gives the conversion's time over the read's;
// "filter_ratio_median" is the median of the turns, "filter_ratio_min" and
// "filter_ratio_max" their spread, and "filter_ratio_goal" the most the median should be.
// "seconds" is the conversion's median time.

#include "BenchRatio.h"
#include "BenchRecording.h"
#include "convert/KV2ZarConverter.h"
#include "platform/vadazo/VadAzoSignal.h"
#include "signal/BaselineFilter.h"
#include "signal/EcgSignalFilter.h"
#include "signal/FIRFilter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

using namespace kestrova;

namespace {

constexpr std::int32_t cPortion = 4'096;
// The data blocks are written while the next portion is filtered: the conversion should
// cost little more than the filtering.
constexpr double cFilterRatioGoal = 1.15;

template <class T> void IncludeImportFilters(T& aFilter) {
    aFilter.IncludeFilter(&TBaselineFilter42000::ClassInfo);
    aFilter.IncludeFilter(&TFilter250::ClassInfo);
    aFilter.IncludeFilter(&TFilter50f250::ClassInfo);
}

// Every sample of the recording through the import filters; the samples read.
std::int64_t ReadFiltered(const std::filesystem::path& aZar) {
    std::int64_t samples = 0;
    TVadAzoSignal source(aZar);
    TEcgSignalFilter filter;
    IncludeImportFilters(filter);
    filter.SetEcgSignal(&source);
    const std::int64_t length = EcgSampleCount(source);
    for (std::int64_t pos = 0; pos < length; pos += cPortion)
        for (std::int32_t c = 0; c < source.EcgChannelCount(); ++c) {
            const TIntArray data = filter.GetEcgChannelBuf(c, static_cast<std::int32_t>(pos), cPortion);
            benchmark::DoNotOptimize(data.data());
            samples += static_cast<std::int64_t>(data.size());
        }
    return samples;
}

// The recording converted to aHds; the bytes of the file. A new recording's file is
// new: the caller removes the last one, outside the time taken.
std::int64_t Convert(const std::filesystem::path& aZar, const std::filesystem::path& aHds) {
    TkvZarConverter conv;
    IncludeImportFilters(conv);
    if (!conv.Convert2HDS(aZar, aHds)) throw std::runtime_error("conversion cancelled");
    return static_cast<std::int64_t>(std::filesystem::file_size(aHds));
}

void BM_FilteredRead(benchmark::State& state) {
    const auto zar = bench::LongRecording();
    std::int64_t samples = 0;
    for (auto _ : state)
        samples += ReadFiltered(zar);
    state.SetItemsProcessed(samples);
}

void BM_ZarToHds(benchmark::State& state) {
    const auto zar = bench::LongRecording();
    const auto hds = std::filesystem::temp_directory_path() / "kestrova-holter-bench.hds";
    std::int64_t bytes = 0;
    bench::TTurns turns;
    for (auto _ : state) {
        turns.Take(
            state, [&] { ReadFiltered(zar); }, [&] { bytes += Convert(zar, hds); });
        // A new recording's file is new.
        state.PauseTiming();
        std::filesystem::remove(hds);
        state.ResumeTiming();
    }
    std::filesystem::remove(hds);
    state.counters["seconds"] = turns.MeasuredSeconds().Median;
    bench::ReportSpread(state, "filter_ratio", turns.TimeRatio());
    state.counters["filter_ratio_goal"] = cFilterRatioGoal;
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_FilteredRead)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ZarToHds)->Unit(benchmark::kSecond)->Iterations(bench::cTurns);

} // namespace

BENCHMARK_MAIN();
