#pragma once
// The simulated patient's ECG: sinus rhythm at 64 to 78 beats a minute whose RR intervals
// follow breathing (a 4 s cycle), a slower 11 s wave and a seeded beat-to-beat scatter, and a
// P-QRS-T of about 1 mV built from Gaussian waves with an amplitude table per lead. Beats
// are kept in whole milliseconds from the start, so every sampling rate sees the same
// patient. Thread-safe: the beat times grow on demand under a lock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrova::sim {

// The leads a data column can carry.
enum class TSimLead { I, II, V1, V2, V3, V4, V5, V6, Resp };

class TSimEcgWaveform {
public:
    explicit TSimEcgWaveform(std::uint64_t aSeed = 1);

    // The lead of a data column for a sampling byte of the configuration record: the
    // monopolar layouts carry I, II, V1..V6, the bipolar ones chest-like leads; the
    // respiration column of the layouts that have one carries breathing.
    static TSimLead LeadOfColumn(std::uint8_t aSamplingByte, std::size_t aColumn);

    // Millivolts of a lead at a sample of the rate.
    double Millivolts(TSimLead aLead, std::uint32_t aSample, int aRate) const;
    // Whether an R peak falls on this sample.
    bool IsBeat(std::uint32_t aSample, int aRate) const;
    // Beats a minute of the last RR interval ending at or before the sample (of the first
    // one before the first beat).
    std::uint16_t HeartRate(std::uint32_t aSample, int aRate) const;
    // R-peak times in ms of the beats in [aFromMs, aToMs).
    std::vector<std::int64_t> BeatTimesMs(std::int64_t aFromMs, std::int64_t aToMs) const;

    static constexpr std::int64_t cFirstBeatMs = 250;

private:
    // Beat times are known at least up to aMs + a beat's reach.
    void Extend(std::int64_t aMs) const;
    std::int64_t NextRr(std::size_t aBeat, std::int64_t aAtMs) const;
    // Index of the last beat at or before aMs; -1 when none.
    std::ptrdiff_t BeatAtOrBefore(std::int64_t aMs) const;

    std::uint64_t fSeed;
    mutable std::mutex fLock;
    mutable std::vector<std::int64_t> fBeatsMs;
};

} // namespace kestrova::sim
