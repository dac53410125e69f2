// A long Holter recording (24 hours, 3 channels, 500 Hz, a beat every 800 ms by default;
// set KESTROVA_BENCH_HOURS for a shorter one) exported to EDF+, beside EDFlib writing the
// same samples and "QRS" annotations read from the same recording in the same portions.
// The export reports "edflib_ratio": its time over EDFlib's in the same run. The writer
// fed the same length directly, with a 2 s stretch without signal every 60 s or every
// 5 s (two in most records), reports "no_stretch_ratio": its time over the same feed
// without any.

#include "BenchRatio.h"
#include "base/FileStream.h"
#include "convert/EdfPlusRecordFile.h"
#include "convert/KV2BaseConverter.h"
#include "convert/KV2EcgToEdf.h"
#include "signal/BsecRecordFile.h"

#include "BenchRecording.h"

#include <benchmark/benchmark.h>
#include <edflib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace kestrova;

namespace {

constexpr std::int32_t cChannels = bench::cLongChannels;
constexpr std::int32_t cRate = bench::cLongRate;
constexpr std::int32_t cPortion = 10'000;
constexpr std::int32_t cRecordSeconds = 9; // what our writer chooses for 3 x 500 Hz

std::filesystem::path Fixture() {
    return bench::LongRecording();
}

void BM_EcgToEdf(benchmark::State& state) {
    const auto zar = Fixture();
    const auto edf = std::filesystem::temp_directory_path() / "kestrova-edf-bench-ours.edf";
    std::int64_t bytes = 0;
    const bench::TWallClock clock;
    for (auto _ : state) {
        TBsecRecordFile src(zar, rfmRead);
        if (!EcgToEdf(src, edf, 0, {}, static_cast<std::int32_t>(EcgSampleCount(src))))
            throw std::runtime_error("export cancelled");
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(edf));
    }
    const double seconds = clock.Seconds() / static_cast<double>(state.iterations());
    if (const double edflib = bench::KeptSeconds("edflib"); edflib > 0)
        state.counters["edflib_ratio"] = seconds / edflib;
    state.SetBytesProcessed(bytes);
    std::filesystem::remove(edf);
}

void Check(int aResult, const char* aWhat) {
    if (aResult != 0) throw std::runtime_error(std::string("EDFlib: ") + aWhat);
}

void BM_EdfLibWrite(benchmark::State& state) {
    const auto zar = Fixture();
    const auto edf = std::filesystem::temp_directory_path() / "kestrova-edf-bench-edflib.edf";
    std::int64_t bytes = 0;
    const bench::TWallClock clock;
    for (auto _ : state) {
        TBsecRecordFile src(zar, rfmRead);
        const int h = edfopen_file_writeonly(edf.c_str(), EDFLIB_FILETYPE_EDFPLUS, cChannels);
        if (h < 0) throw std::runtime_error("EDFlib: cannot open the file");
        Check(edf_set_datarecord_duration(h, cRecordSeconds * 100'000), "duration");
        // The whole 16-bit range, as our writer declares it.
        const double uv = 1000.0 / src.GetOneMillivoltValue();
        for (int c = 0; c < cChannels; ++c) {
            Check(edf_set_samplefrequency(h, c, cRate * cRecordSeconds), "rate");
            Check(edf_set_digital_maximum(h, c, 32'767), "digital maximum");
            Check(edf_set_digital_minimum(h, c, -32'768), "digital minimum");
            Check(edf_set_physical_maximum(h, c, 32'767 * uv), "physical maximum");
            Check(edf_set_physical_minimum(h, c, -32'768 * uv), "physical minimum");
            Check(edf_set_physical_dimension(h, c, "uV"), "dimension");
            Check(edf_set_label(h, c, ("ECG " + std::to_string(c + 1)).c_str()), "label");
        }
        // Samples are passed on a record at a time, as EDFlib takes them.
        const std::int32_t perRecord = cRate * cRecordSeconds;
        std::vector<std::vector<short>> pending(cChannels);
        const auto length = static_cast<std::int32_t>(EcgSampleCount(src));
        for (std::int32_t pos = 0; pos < length; pos += cPortion) {
            const std::int32_t n = std::min(cPortion, length - pos);
            const auto fromMs = static_cast<std::int32_t>(static_cast<std::int64_t>(pos) * 1000 / cRate);
            const auto toMs = static_cast<std::int32_t>(static_cast<std::int64_t>(pos + n) * 1000 / cRate);
            for (const TBeat& b : src.GetBeatChannelBuf(fromMs, toMs - fromMs))
                edfwrite_annotation_latin1(h, b.Time * 10LL, -1, "QRS");
            for (int c = 0; c < cChannels; ++c)
                for (const std::int32_t v : src.GetEcgChannelBuf(c, pos, n))
                    pending[static_cast<std::size_t>(c)].push_back(static_cast<short>(v));
            while (static_cast<std::int32_t>(pending[0].size()) >= perRecord) {
                for (int c = 0; c < cChannels; ++c) {
                    auto& p = pending[static_cast<std::size_t>(c)];
                    Check(edfwrite_digital_short_samples(h, p.data()), "samples");
                    p.erase(p.begin(), p.begin() + perRecord);
                }
            }
        }
        Check(edfclose_file(h), "close");
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(edf));
    }
    bench::KeepSeconds("edflib", clock.Seconds() / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(bytes);
    std::filesystem::remove(edf);
}

void BM_EdfWriterStretches(benchmark::State& state) {
    const std::int64_t period = state.range(0) * cRate;
    const auto edf = std::filesystem::temp_directory_path() / "kestrova-edf-bench-stretches.edf";
    // A minute of signal, in portions: the saw and the stretches both repeat within it.
    constexpr std::int64_t cCycle = 60 * cRate;
    std::vector<std::vector<TIntArray>> cycle(cCycle / cPortion,
                                              std::vector<TIntArray>(cChannels, TIntArray(cPortion)));
    for (std::int64_t i = 0; i < cCycle; ++i)
        for (std::int32_t c = 0; c < cChannels; ++c)
            cycle[static_cast<std::size_t>(i / cPortion)][static_cast<std::size_t>(c)]
                 [static_cast<std::size_t>(i % cPortion)] =
                     period > 0 && i % period < 2 * cRate
                         ? NoSignalValue
                         : static_cast<std::int32_t>(i * (c + 1) % 2000 - 1000);
    const std::int64_t samples = bench::Hours() * 3600 * cRate;
    std::int64_t bytes = 0;
    const bench::TWallClock clock;
    for (auto _ : state) {
        {
            TFileStream out(edf, fmCreate);
            TEdfPlusRecordFile writer(out, true);
            writer.SetEcgMeasFreq(cRate);
            writer.SetOneMillivoltValue(10'000.0F);
            writer.SetEcgChannelCount(cChannels);
            for (std::int64_t pos = 0; pos < samples; pos += cPortion)
                writer.AddEcgChannelData(cycle[static_cast<std::size_t>(pos % cCycle / cPortion)],
                                         static_cast<std::int32_t>(pos), cPortion);
            writer.Finish();
        }
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(edf));
    }
    const double seconds = clock.Seconds() / static_cast<double>(state.iterations());
    if (period == 0)
        bench::KeepSeconds("no stretches", seconds);
    else if (const double none = bench::KeptSeconds("no stretches"); none > 0)
        state.counters["no_stretch_ratio"] = seconds / none;
    state.SetBytesProcessed(bytes);
    std::filesystem::remove(edf);
}

// EDFlib first: the export reports its ratio to it.
BENCHMARK(BM_EdfLibWrite)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_EcgToEdf)->Unit(benchmark::kSecond)->Iterations(3);
// Without stretches first: the others report their ratio to it.
BENCHMARK(BM_EdfWriterStretches)->Arg(0)->Arg(60)->Arg(5)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
