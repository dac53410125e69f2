#pragma once
// A synthetic 12-lead ECG for the beat measurement tests: one complex a second, R peaks
// at whole seconds, each lead the complex times its gain.

#include "support/FakeEcgSignal.h"

#include <array>
#include <cmath>

namespace kestrova::test {

inline double GaussWave(double t, double centre, double sigma, double amp) {
    const double x = (t - centre) / sigma;
    return amp * std::exp(-0.5 * x * x);
}

// One complex in millivolts at t seconds from its R peak: P 0.15 at -160 ms, Q -0.1,
// R 1.5, S -0.3 (R - S = 1.8 mV), T 0.3 at 300 ms.
inline double SyntheticComplex(double t) {
    return GaussWave(t, -0.16, 0.02, 0.15) + GaussWave(t, -0.025, 0.008, -0.1) + GaussWave(t, 0, 0.01, 1.5) +
           GaussWave(t, 0.025, 0.008, -0.3) + GaussWave(t, 0.30, 0.04, 0.3);
}

struct TSyntheticBeats {
    explicit TSyntheticBeats(int aRate, float aMillivolt = 1000.0F) {
        sig.MeasFreq = aRate;
        sig.MillivoltValue = aMillivolt;
        sig.ChannelCount = 12;
        sig.Length = 20 * aRate;
        sig.EcgAt = [this, aRate, aMillivolt](std::int32_t ch, std::int32_t tc) {
            const double t = static_cast<double>(tc) / aRate;
            return static_cast<std::int32_t>(std::nearbyint(SyntheticComplex(t - std::nearbyint(t)) *
                                                            gain[static_cast<std::size_t>(ch)] * aMillivolt));
        };
    }
    TSyntheticBeats(const TSyntheticBeats&) = delete;
    TSyntheticBeats& operator=(const TSyntheticBeats&) = delete;
    TFakeEcgSignal sig;
    std::array<double, 12> gain{1, 1, 1, -1, 1, 1, 1, 1, 1, 1, 1, 1};
};

} // namespace kestrova::test
