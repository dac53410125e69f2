// A 10-second strip of 12 channels at 1,000 Hz read through the archive view's chain
// (drift remover, 50 Hz notch, low-pass). The figure is the time per strip; a redraw
// has 16 ms, the aim is under 2 ms.

#include "signal/BaselineFilter.h"
#include "signal/EcgSignalFilter.h"
#include "signal/FIRFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace kestrova;

constexpr std::int32_t cChannels = 12;
constexpr std::int32_t cRate = 1000;
constexpr std::int32_t cStrip = 10 * cRate;
// A minute of signal, from which 10-second strips are read.
constexpr std::int32_t cRecording = 60 * cRate;

// A recording held in memory, as a decoded file serves it.
class TMemorySignal final : public TEcgSignal {
public:
    // Each channel sums a 1.1 Hz wave of amplitude 1,200, shifted by the channel index in radians,
    // a 150-unit 50 Hz wave and a 300-unit 0.2 Hz drift, so the notch and drift filters have
    // something to remove.
    TMemorySignal() {
        for (std::int32_t c = 0; c < cChannels; ++c) {
            TIntArray& ch = fData.emplace_back();
            for (std::int32_t n = 0; n < cRecording; ++n) {
                const double t = static_cast<double>(n) / cRate;
                ch.push_back(static_cast<std::int32_t>(
                    std::lround(1200 * std::sin(2 * std::numbers::pi * 1.1 * t + c) +
                                150 * std::sin(2 * std::numbers::pi * 50 * t) +
                                300 * std::sin(2 * std::numbers::pi * 0.2 * t))));
            }
        }
    }
    std::int32_t GetEcgChannelCount() override { return cChannels; }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override { return cRecording; }
    // At 1,000 units per millivolt, the 1,200-unit wave is 1.2 mV.
    float GetOneMillivoltValue() override { return 1000.0F; }
    std::int32_t GetEcgMeasFreq() override { return cRate; }
    TEcgLeadSystem GetEcgLeadSystem() override { return esMonopolar; }
    bool GetRespEnable() override { return false; }
    bool GetFlip() override { return false; }
    // The request is clipped to the recording, and no overlap gives an empty array: start -500
    // with length 1,000 returns samples 0 to 499. The end is summed in 64 bits so a large length
    // cannot overflow.
    TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                               std::int32_t aTimeLength) override {
        const TIntArray& ch = fData[static_cast<std::size_t>(aChannelIndex)];
        const std::int64_t from = std::max(aTimeCount, 0);
        const std::int64_t to = std::min<std::int64_t>(std::int64_t{aTimeCount} + aTimeLength, cRecording);
        if (to <= from) return {};
        return TIntArray(ch.begin() + from, ch.begin() + to);
    }

private:
    std::vector<TIntArray> fData;
};

void ReadStrips(benchmark::State& state, bool filtered) {
    TMemorySignal source;
    TEcgSignalFilter view;
    view.SetEcgSignal(&source);
    if (filtered) {
        view.IncludeFilter(&TBaselineFilter42000::ClassInfo);
        view.IncludeFilter(&TFilter250::ClassInfo);
        view.IncludeFilter(&TFilter50f250::ClassInfo);
    }
    std::int32_t start = 0;
    for (auto _ : state) {
        for (std::int32_t c = 0; c < cChannels; ++c)
            benchmark::DoNotOptimize(view.GetEcgChannelBuf(c, start, cStrip));
        // Strips start 1,000 samples apart and wrap at 50,000, so the last start is 49,000 and its
        // strip ends at 59,000, inside the recording.
        start = (start + 1000) % (cRecording - cStrip);
    }
    // Items are samples: 12 channels of 10,000 each per iteration.
    state.SetItemsProcessed(state.iterations() * cChannels * cStrip);
    state.SetLabel("per 10 s strip of 12 channels");
}

void BM_ArchiveViewStrip(benchmark::State& state) {
    ReadStrips(state, true);
}
// The same reads with no filters, as the baseline the filtered time is set against.
void BM_UnfilteredStrip(benchmark::State& state) {
    ReadStrips(state, false);
}

BENCHMARK(BM_ArchiveViewStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnfilteredStrip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
