// A long Holter recording (24 hours, 3 channels, 500 Hz by default; set
// KESTROVA_BENCH_HOURS for a shorter one): time to open it, reading every sample in
// 10-second windows beside reading its raw bytes (with their ratio and the blocks
// held), and the latency of one random 10-second window with and without a cue index.

#include "base/Debug.h"
#include "base/FileStream.h"
#include "signal/BsecRecordFile.h"

#include "BenchHours.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace kestrova;

// Every fixture and benchmark below is built from these three values; cWindow is 10 seconds of
// samples, 5,000 at 500 Hz.
constexpr std::int32_t cRate = 500;
constexpr std::int32_t cChannels = 3;
constexpr std::int32_t cWindow = 10 * cRate;

// Samples per channel for the whole recording: 24 hours gives 24 × 3,600 × 500 = 43,200,000.
std::int64_t Samples() {
    return bench::Hours() * 3600 * cRate;
}

// Builds the recording once per hour count in the temporary folder and reuses it across runs. It
// is written to a .tmp name and renamed only when complete, so an interrupted write never leaves a
// partial .zar that the exists check would accept.
std::filesystem::path Fixture(bool withIndex) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto name = "kestrova-bench-" + std::to_string(bench::Hours()) + "h";
    const auto path = dir / (name + ".zar");
    const auto stripped = dir / (name + "-noindex.zar");
    if (!std::filesystem::exists(path)) {
        const auto tmp = dir / (name + ".tmp");
        {
            TBsecRecordFile f(tmp, rfmWrite);
            f.SetEcgLeadSystem(esBipolar);
            f.SetEcgChannelCount(cChannels);
            f.SetEcgMeasFreq(cRate);
            f.UpdateHeader();
            std::vector<TIntArray> chunk(cChannels, TIntArray(cRate));
            // Each pass writes one second (cRate samples) to every channel. A sample is
            // ((start+i)·(c+1) mod 2000 − 1000)·50, a sawtooth between −50,000 and 49,950 whose
            // slope grows with the channel number.
            for (std::int64_t start = 0; start < Samples(); start += cRate) {
                for (std::int32_t c = 0; c < cChannels; ++c)
                    for (std::int32_t i = 0; i < cRate; ++i)
                        chunk[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                            static_cast<std::int32_t>(((start + i) * (c + 1) % 2000 - 1000) * 50);
                f.AddEcgChannelData(chunk, static_cast<std::int32_t>(start), cRate);
                // One beat per minute of signal, placed at start·2: the pass at start 30,000 adds
                // a beat at 60,000.
                if (start % (cRate * 60) == 0)
                    f.AddBeatsData({TBeat::Create(static_cast<std::int32_t>(start * 2), 70)}, 1);
            }
        }
        std::filesystem::rename(tmp, path);
        // A freshly written recording drops any older cut-down copy, so that copy is always remade
        // from the current file.
        std::filesystem::remove(stripped);
    }
    // The variant without the index is the indexed file cut back to a whole multiple of 10,240
    // bytes. For example, 1,000,500 bytes becomes 97 × 10,240 = 993,280.
    if (!withIndex && !std::filesystem::exists(stripped)) {
        std::filesystem::copy_file(path, stripped);
        std::filesystem::resize_file(stripped, std::filesystem::file_size(path) / 10'240 * 10'240);
    }
    return withIndex ? path : stripped;
}

// Range 0 picks the file: 1 for the indexed recording, 0 for the cut-down copy.
void BM_Open(benchmark::State& state) {
    const auto path = Fixture(state.range(0) != 0);
    for (auto _ : state) {
        TBsecRecordFile f(path, rfmRead);
        benchmark::DoNotOptimize(f.EcgLength());
    }
}

// Reads the file's bytes in 64 KiB reads; returns the bytes read.
std::int64_t ReadRaw(const std::filesystem::path& aPath) {
    std::int64_t bytes = 0;
    Bytes buf(1 << 16);
    TFileStream f(aPath, fmOpenRead);
    // Reads until Read returns zero or less, so the count is whatever the stream delivered.
    for (;;) {
        const std::int64_t n = f.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
        if (n <= 0) break;
        benchmark::DoNotOptimize(buf.data());
        bytes += n;
    }
    return bytes;
}

double Seconds(std::chrono::steady_clock::duration aDuration) {
    return std::chrono::duration<double>(aDuration).count();
}

// Every sample of every channel through TEcgSignal. Each iteration also reads the raw
// file once, untimed, so that raw_ratio compares both under the same load of the
// machine; peak_blocks is the most ECG blocks holding samples at once.
void BM_ReadEverySample(benchmark::State& state) {
    const auto path = Fixture(true);
    std::int64_t bytes = 0;
    double sampleSeconds = 0;
    double rawSeconds = 0;
    std::int32_t peakBlocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto rawStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadRaw(path));
        rawSeconds += Seconds(std::chrono::steady_clock::now() - rawStart);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        TBsecRecordFile f(path, rfmRead);
        // The + 1 makes a length that falls exactly on a window boundary read one more window.
        // With 10,000 samples, t takes 0, 5,000 and 10,000.
        const std::int32_t end = f.EcgLength() + 1;
        for (std::int32_t t = 0; t < end; t += cWindow)
            for (std::int32_t c = 0; c < cChannels; ++c) {
                const TIntArray v = f.GetEcgChannelBuf(c, t, cWindow);
                benchmark::DoNotOptimize(v.data());
                // Counts two bytes per sample actually returned, so a short or empty last window
                // adds only what it held.
                bytes += static_cast<std::int64_t>(v.size()) * 2;
            }
        sampleSeconds += Seconds(std::chrono::steady_clock::now() - start);
        // Keeps the highest block count seen over all iterations, not the last one.
        peakBlocks = std::max(peakBlocks, f.EcgSignalTable().PeakHeldBlockCount());
    }
    state.SetBytesProcessed(bytes);
    // A ratio above 1 means the sample path took longer than the raw read; for example, 3 s
    // against 1.5 s gives 2. It stays 0 if no raw time was recorded.
    state.counters["raw_ratio"] = rawSeconds > 0 ? sampleSeconds / rawSeconds : 0;
    state.counters["peak_blocks"] = peakBlocks;
}

void BM_ReadRawBytes(benchmark::State& state) {
    const auto path = Fixture(true);
    std::int64_t bytes = 0;
    for (auto _ : state)
        bytes += ReadRaw(path);
    state.SetBytesProcessed(bytes);
}

// The fixed seed gives the same sequence of start times on every run, for the indexed and the
// cut-down file alike. Only the three channel reads are timed; opening and closing the file stay
// outside the timed region.
void BM_RandomWindow(benchmark::State& state) {
    const auto path = Fixture(state.range(0) != 0);
    std::mt19937 gen(7);
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<TBsecRecordFile>(path, rfmRead);
        // The upper bound keeps the whole window inside the recording; a recording shorter than
        // one window always starts at 0.
        std::uniform_int_distribution<std::int32_t> pick(0, std::max(0, f->EcgLength() - cWindow));
        const std::int32_t t = pick(gen);
        state.ResumeTiming();
        for (std::int32_t c = 0; c < cChannels; ++c)
            benchmark::DoNotOptimize(f->GetEcgChannelBuf(c, t, cWindow).data());
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}

// Each two-file benchmark runs the indexed file (Arg 1) before the cut-down one (Arg 0). The
// random-window benchmark has a fixed 200 iterations, so both files get the same 200 start times.
BENCHMARK(BM_Open)->ArgName("index")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEverySample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRawBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomWindow)->ArgName("index")->Arg(1)->Arg(0)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Silences debug output for the whole run so it does not mix with the timings.
    kestrova::SetDebugSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
