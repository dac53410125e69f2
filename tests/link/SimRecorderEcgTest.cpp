// The simulated recorder's ECG as the program receives it: the gain it was told, a P-QRS-T
// of about a millivolt, and a sinus rhythm that breathes. Read from the raw replies, so the
// program's own decoding is not what is checked here.

#include "SimRequests.h"
#include "sim/SimRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrova::sim {
namespace {

constexpr std::uint8_t cTwelveLeads = 0; // sampling byte of eight columns: I, II, V1..V6
constexpr double cProgramUnitsPerMv = 204'800;

struct TStream {
    int Rate = 250;
    std::vector<std::vector<std::uint16_t>> Columns; // raw words per column
    std::vector<std::uint32_t> Beats;                // R-peak samples reported
    std::vector<std::uint16_t> HeartRates;           // of each block
};

// aSamples of a fresh recorder, as the live loop asks for them.
TStream Record(std::size_t aSamples, std::uint8_t aGainCode = 1, int aRate = 250,
               TSimRecorderOptions aOptions = {}) {
    aOptions.samplesPerBlock = 1000;
    TSimRecorder recorder(aOptions);
    const std::uint8_t rateCode = aRate == 1000 ? 4 : aRate == 500 ? 3 : 2;
    ModuleReply(recorder, SetupRecord(cTwelveLeads, aGainCode, rateCode));
    ModuleReply(recorder, {2, 1, 0, 0});
    TStream s;
    s.Rate = aRate;
    s.Columns.resize(8);
    std::uint32_t next = 0;
    while (next < aSamples) {
        const TSimBlock b = ReadDataBlock(recorder, next, 8);
        if (b.Count == 0) break;
        for (const auto& frame : b.Frames)
            for (std::size_t c = 0; c < 8; ++c)
                s.Columns[c].push_back(frame[c]);
        for (const std::int16_t offset : b.Beats)
            s.Beats.push_back(b.Start + static_cast<std::uint32_t>(offset));
        s.HeartRates.push_back(b.HeartRate);
        next = b.Start + b.Count;
    }
    return s;
}

// Millivolts of a raw word as the program scales it: 100 / gain, 204,800 a millivolt.
double Mv(std::uint16_t aRaw, int aGain) {
    return (static_cast<double>(aRaw) - 0x8000) * (100.0 / aGain) / cProgramUnitsPerMv;
}

// The extreme of column aColumn between aFromMs and aToMs around sample aAt.
double Extreme(const TStream& aS, std::size_t aColumn, std::uint32_t aAt, int aFromMs, int aToMs, bool aMax) {
    double best = aMax ? -1e9 : 1e9;
    const auto& col = aS.Columns[aColumn];
    for (std::int64_t p = aAt + std::int64_t{aFromMs} * aS.Rate / 1000;
         p <= aAt + std::int64_t{aToMs} * aS.Rate / 1000; ++p) {
        if (p < 0 || p >= static_cast<std::int64_t>(col.size())) continue;
        const double v = Mv(col[static_cast<std::size_t>(p)], 2);
        best = aMax ? std::max(best, v) : std::min(best, v);
    }
    return best;
}

// The gain code is applied as the recorder's amplifier does: a higher gain gives more raw
// counts a millivolt, so the program, which divides by the gain, sees the same millivolts.
TEST(SimRecorderEcg, GainCodesAmplifyTheSignalTheProgramDividesBack) {
    const std::size_t n = 5 * 250;
    const TStream reference = Record(n, 1);
    double peak = 0;
    for (const std::uint16_t raw : reference.Columns[1])
        peak = std::max(peak, Mv(raw, 2));
    EXPECT_GT(peak, 0.8); // lead II's R wave
    struct TCase {
        std::uint8_t code;
        int gain;
    };
    for (const TCase c : {TCase{0, 1}, TCase{3, 4}, TCase{5, 8}, TCase{6, 12}}) {
        const TStream s = Record(n, c.code);
        for (std::size_t col = 0; col < 8; ++col) {
            ASSERT_EQ(s.Columns[col].size(), reference.Columns[col].size());
            for (std::size_t i = 0; i < n; ++i)
                // Each rounded to a whole count of its own gain: half a count at gain 1 apart at most.
                ASSERT_NEAR(Mv(s.Columns[col][i], c.gain), Mv(reference.Columns[col][i], 2),
                            0.5 * 100.0 / cProgramUnitsPerMv * (0.5 + 1.0 / c.gain))
                    << "gain code " << int{c.code} << " column " << col << " sample " << i;
        }
    }
}

// Each beat is a P wave, a QRS of about a millivolt and a T wave, on every lead as an adult's
// resting ECG shows them: upright in II and V5, a deep S in V1.
TEST(SimRecorderEcg, EveryBeatIsAPQrsTOfAboutAMillivolt) {
    const TStream s = Record(30 * 500, 1, 500);
    ASSERT_GE(s.Beats.size(), 30u);
    for (std::size_t k = 1; k + 1 < s.Beats.size(); ++k) {
        const std::uint32_t r = s.Beats[k];
        const double rII = Extreme(s, 1, r, -4, 4, true);
        EXPECT_GT(rII, 0.8) << k;
        EXPECT_LT(rII, 1.5) << k;
        // The reported beat is the R peak, to a sample.
        EXPECT_NEAR(Mv(s.Columns[1][r], 2), rII, 0.02) << k;
        const double p = Extreme(s, 1, r, -250, -100, true);
        EXPECT_GT(p, 0.05) << k;
        EXPECT_LT(p, 0.3) << k;
        const double t = Extreme(s, 1, r, 150, 400, true);
        EXPECT_GT(t, 0.15) << k;
        EXPECT_LT(t, 0.6) << k;
        EXPECT_GT(Extreme(s, 6, r, -4, 4, true), 0.8) << k;     // V5
        EXPECT_LT(Extreme(s, 2, r, -10, 60, false), -0.5) << k; // V1's S
        // Between T and the next P the line rests near zero.
        EXPECT_LT(std::abs(Mv(s.Columns[1][r + 260], 2)), 0.05) << k; // 520 ms on
    }
}

// A sinus rhythm of 60 to 80 a minute whose intervals vary with breathing, so that heart-rate
// variability has something to measure; the same seed gives the same patient.
TEST(SimRecorderEcg, RrIntervalsVaryAroundSeventyBeatsAMinute) {
    const TStream s = Record(120 * 250);
    ASSERT_GE(s.Beats.size(), 120u);
    std::vector<double> rr;
    for (std::size_t k = 1; k < s.Beats.size(); ++k)
        rr.push_back((s.Beats[k] - s.Beats[k - 1]) * 1000.0 / s.Rate);
    const double mean = std::accumulate(rr.begin(), rr.end(), 0.0) / static_cast<double>(rr.size());
    double var = 0;
    for (const double x : rr)
        var += (x - mean) * (x - mean);
    const double sd = std::sqrt(var / static_cast<double>(rr.size()));
    EXPECT_GE(*std::min_element(rr.begin(), rr.end()), 750);
    EXPECT_LE(*std::max_element(rr.begin(), rr.end()), 1000);
    EXPECT_GT(sd, 15);
    EXPECT_GT(*std::max_element(rr.begin(), rr.end()) - *std::min_element(rr.begin(), rr.end()), 60);
    for (const std::uint16_t hr : s.HeartRates) {
        EXPECT_GE(hr, 60);
        EXPECT_LE(hr, 80);
    }
}

TEST(SimRecorderEcg, TheSeedChoosesThePatient) {
    const std::size_t n = 30 * 250;
    const TStream a = Record(n, 1, 250, {.ecgSeed = 7});
    EXPECT_EQ(Record(n, 1, 250, {.ecgSeed = 7}).Columns, a.Columns);
    EXPECT_NE(Record(n, 1, 250, {.ecgSeed = 8}).Beats, a.Beats);
}

// Every model reports a cable of its own in its ECG and Holter parameters.
TEST(SimRecorderEcg, ParametersNameACableOfTheModel) {
    struct TCase {
        std::uint16_t model;
        std::uint8_t cable;
    };
    for (const TCase c : {TCase{41040, 9}, TCase{41070, 22}, TCase{41060, 13}, TCase{41034, 11},
                          TCase{41033, 14}, TCase{41090, 5}}) {
        TSimRecorder recorder({.model = c.model});
        EXPECT_EQ(recorder.Record(0xC1).at(2), c.cable) << c.model;
        EXPECT_EQ(recorder.Record(0xCA).at(2), c.cable) << c.model;
    }
    TSimRecorder chosen({.model = 41070, .cableCode = 9});
    EXPECT_EQ(chosen.Record(0xCA).at(2), 9);
}

} // namespace
} // namespace kestrova::sim
