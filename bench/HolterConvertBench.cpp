// A long Holter recording (24 hours, 3 channels, 500 Hz by default; set
// KESTROVA_BENCH_HOURS for a shorter one) converted to a Holter data file with the
// baseline, 75 Hz and 50 Hz filters, beside reading the same samples through the same
// filters alone. The conversion reports "filter_ratio": its time over the filtered read
// in the same run, "filter_ratio_goal", the most it should be, and "seconds".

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

void BM_FilteredRead(benchmark::State& state) {
    const auto zar = bench::LongRecording();
    std::int64_t samples = 0;
    const bench::TWallClock clock;
    for (auto _ : state) {
        TVadAzoSignal source(zar);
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
    }
    bench::KeepSeconds("filtered_read", clock.Seconds() / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(samples);
}

void BM_ZarToHds(benchmark::State& state) {
    const auto zar = bench::LongRecording();
    const auto hds = std::filesystem::temp_directory_path() / "kestrova-holter-bench.hds";
    std::int64_t bytes = 0;
    const bench::TWallClock clock;
    for (auto _ : state) {
        TkvZarConverter conv;
        IncludeImportFilters(conv);
        if (!conv.Convert2HDS(zar, hds)) throw std::runtime_error("conversion cancelled");
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(hds));
    }
    const double seconds = clock.Seconds() / static_cast<double>(state.iterations());
    state.counters["seconds"] = seconds;
    if (const double read = bench::KeptSeconds("filtered_read"); read > 0) {
        state.counters["filter_ratio"] = seconds / read;
        state.counters["filter_ratio_goal"] = cFilterRatioGoal;
    }
    state.SetBytesProcessed(bytes);
    std::filesystem::remove(hds);
}

// The filtered read first: the conversion reports its ratio to it.
BENCHMARK(BM_FilteredRead)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ZarToHds)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
