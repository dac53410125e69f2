/*
 * Synthesises a repeatable ECG from a seed. Beat times are generated lazily into fBeatsMs, each RR
 * interval being a mean plus two sine modulations plus a seeded scatter. Each lead's voltage is
 * the sum of five Gaussian waves around every nearby beat, scaled by that lead's row of
 * amplitudes. Sample indices become milliseconds through the sampling rate. The public queries
 * take fLock before touching the beat list, so Extend and BeatAtOrBefore must only run with it
 * held.
 */
#include "sim/SimEcgWaveform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kestrova::sim {

namespace {

// One wave of the complex: centre in ms from the R peak and width (sigma) in ms.
struct TWave {
    double CentreMs;
    double SigmaMs;
};
// Listed in P, Q, R, S, T order, matching the columns of cAmplitudes.
constexpr std::array<TWave, 5> cWaves{{{-170, 20}, {-30, 8}, {0, 10}, {30, 10}, {280, 45}}};
// What one beat reaches before and after its R peak.
constexpr std::int64_t cReachBeforeMs = 300;
// Both reaches cover about six and a half sigma: P at -170 with sigma 20 ends near -300, and T at
// 280 with sigma 45 ends near 560.
constexpr std::int64_t cReachAfterMs = 560;

// P, Q, R, S and T in millivolts per lead, as an adult's resting ECG shows them.
constexpr std::array<std::array<double, 5>, 8> cAmplitudes{{
    {0.08, -0.05, 0.70, -0.10, 0.20}, // I
    {0.15, -0.08, 1.10, -0.20, 0.30}, // II
    {0.06, 0.00, 0.30, -0.90, -0.05}, // V1
    {0.08, 0.00, 0.60, -1.20, 0.45},  // V2
    {0.10, 0.00, 0.90, -0.80, 0.45},  // V3
    {0.10, -0.05, 1.30, -0.40, 0.40}, // V4
    {0.10, -0.08, 1.20, -0.20, 0.30}, // V5
    {0.10, -0.08, 0.90, -0.10, 0.25}, // V6
}};

// 60000 / 850 gives about 71 beats per minute.
constexpr double cMeanRrMs = 850;
constexpr double cBreathMs = 4000; // respiratory sinus arrhythmia
constexpr double cBreathRrMs = 45;
constexpr double cSlowMs = 11000;
constexpr double cSlowRrMs = 25;
// The scatter lies in -15..+15 ms.
constexpr std::int64_t cScatterMs = 15;

// A pure bit mix, so the same seed and beat index always give the same scatter.
std::uint64_t SplitMix(std::uint64_t aX) {
    aX += 0x9E3779B97F4A7C15ULL;
    aX = (aX ^ (aX >> 30)) * 0xBF58476D1CE4E5B9ULL;
    aX = (aX ^ (aX >> 27)) * 0x94D049BB133111EBULL;
    return aX ^ (aX >> 31);
}

double SampleMs(std::uint32_t aSample, int aRate) {
    // The max guards against a zero or negative rate; sample 500 at 250 Hz gives 2000 ms.
    return static_cast<double>(aSample) * 1000.0 / std::max(aRate, 1);
}

// The sample an R peak at aMs falls on, rounded to the nearest.
std::int64_t SampleOfMs(std::int64_t aMs, int aRate) {
    // For example, 1234 ms at 250 Hz gives (308500 + 500) / 1000 = 309.
    return (aMs * std::max(aRate, 1) + 500) / 1000;
}

} // namespace

TSimEcgWaveform::TSimEcgWaveform(std::uint64_t aSeed) : fSeed(aSeed) {}

// Columns past the end of a layout repeat its last lead. Byte 1 puts Resp in column 8, and byte 3
// puts it in column 3 of the bipolar layout.
TSimLead TSimEcgWaveform::LeadOfColumn(std::uint8_t aSamplingByte, std::size_t aColumn) {
    static constexpr std::array<TSimLead, 8> monopolar{TSimLead::I,  TSimLead::II, TSimLead::V1,
                                                       TSimLead::V2, TSimLead::V3, TSimLead::V4,
                                                       TSimLead::V5, TSimLead::V6};
    static constexpr std::array<TSimLead, 3> bipolar{TSimLead::V5, TSimLead::II, TSimLead::V2};
    switch (aSamplingByte) {
    case 1:
        if (aColumn == 8) return TSimLead::Resp;
        break;
    case 3:
        if (aColumn == 3) return TSimLead::Resp;
        [[fallthrough]];
    case 2:
    case 4:
    case 9:
    case 15:
    case 16:
        return bipolar[std::min(aColumn, bipolar.size() - 1)];
    default:
        break;
    }
    return monopolar[std::min(aColumn, monopolar.size() - 1)];
}

// At 0 ms the wave is 25 * sin(1) ≈ 21.04, giving 871 ms plus a scatter of at most 15 either way.
std::int64_t TSimEcgWaveform::NextRr(std::size_t aBeat, std::int64_t aAtMs) const {
    const double t = static_cast<double>(aAtMs);
    const double wave = cBreathRrMs * std::sin(2 * std::numbers::pi * t / cBreathMs) +
                        cSlowRrMs * std::sin(2 * std::numbers::pi * t / cSlowMs + 1.0);
    const auto scatter =
        static_cast<std::int64_t>(SplitMix(fSeed * 0x100000001B3ULL + aBeat) % (2 * cScatterMs + 1)) -
        cScatterMs;
    return static_cast<std::int64_t>(std::nearbyint(cMeanRrMs + wave)) + scatter;
}

void TSimEcgWaveform::Extend(std::int64_t aMs) const {
    if (fBeatsMs.empty()) fBeatsMs.push_back(cFirstBeatMs);
    // Grows until the last beat lies past aMs + 300, so every beat whose P wave can reach aMs is
    // listed.
    while (fBeatsMs.back() <= aMs + cReachBeforeMs)
        fBeatsMs.push_back(fBeatsMs.back() + NextRr(fBeatsMs.size(), fBeatsMs.back()));
}

std::ptrdiff_t TSimEcgWaveform::BeatAtOrBefore(std::int64_t aMs) const {
    Extend(aMs);
    // Yields the last beat at or before aMs, or -1 when aMs precedes the first beat.
    const auto it = std::upper_bound(fBeatsMs.begin(), fBeatsMs.end(), aMs);
    return (it - fBeatsMs.begin()) - 1;
}

double TSimEcgWaveform::Millivolts(TSimLead aLead, std::uint32_t aSample, int aRate) const {
    const double t = SampleMs(aSample, aRate);
    // Respiration needs no beats, so it returns before taking the lock.
    if (aLead == TSimLead::Resp) return 0.3 * std::sin(2 * std::numbers::pi * t / cBreathMs);
    const auto& amp = cAmplitudes[static_cast<std::size_t>(aLead)];
    std::lock_guard lock(fLock);
    double v = 0;
    // Starts at the last beat up to 300 ms after t, whose P wave can already reach t, and walks
    // back until a beat is more than 560 ms before t.
    for (std::ptrdiff_t b = BeatAtOrBefore(static_cast<std::int64_t>(t) + cReachBeforeMs); b >= 0; --b) {
        const double dt = t - static_cast<double>(fBeatsMs[static_cast<std::size_t>(b)]);
        if (dt > static_cast<double>(cReachAfterMs)) break;
        for (std::size_t w = 0; w < cWaves.size(); ++w) {
            const double d = (dt - cWaves[w].CentreMs) / cWaves[w].SigmaMs;
            v += amp[w] * std::exp(-0.5 * d * d);
        }
    }
    return v;
}

bool TSimEcgWaveform::IsBeat(std::uint32_t aSample, int aRate) const {
    const std::int64_t ms = static_cast<std::int64_t>(SampleMs(aSample, aRate));
    std::lock_guard lock(fLock);
    // The truncated time plus half a sample period plus 1 ms covers beats that round to this
    // sample from slightly later; at 250 Hz that is 3 ms.
    for (std::ptrdiff_t b = BeatAtOrBefore(ms + 500 / std::max(aRate, 1) + 1); b >= 0; --b) {
        const std::int64_t at = SampleOfMs(fBeatsMs[static_cast<std::size_t>(b)], aRate);
        if (at == aSample) return true;
        if (at < aSample) break;
    }
    return false;
}

std::uint16_t TSimEcgWaveform::HeartRate(std::uint32_t aSample, int aRate) const {
    const std::int64_t ms = static_cast<std::int64_t>(SampleMs(aSample, aRate));
    std::lock_guard lock(fLock);
    // Clamped to 1 so there is a previous beat; before the second beat the first interval is used.
    const std::ptrdiff_t b = std::max<std::ptrdiff_t>(BeatAtOrBefore(ms), 1);
    const std::int64_t rr = fBeatsMs[static_cast<std::size_t>(b)] - fBeatsMs[static_cast<std::size_t>(b - 1)];
    // An RR of 850 ms rounds to 71.
    return static_cast<std::uint16_t>(std::nearbyint(60000.0 / static_cast<double>(rr)));
}

std::vector<std::int64_t> TSimEcgWaveform::BeatTimesMs(std::int64_t aFromMs, std::int64_t aToMs) const {
    std::lock_guard lock(fLock);
    Extend(aToMs);
    // The result is the half-open range [aFromMs, aToMs), and Extend has made the list reach past
    // aToMs.
    const auto from = std::lower_bound(fBeatsMs.begin(), fBeatsMs.end(), aFromMs);
    const auto to = std::lower_bound(fBeatsMs.begin(), fBeatsMs.end(), aToMs);
    return {from, to};
}

} // namespace kestrova::sim
