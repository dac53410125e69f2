/*
 * Returns the path of the long recording fixture, writing it only when no file of that name exists
 * yet, so later calls and later runs with the same hour count reuse it. The file is written under
 * a ".tmp" name inside its own scope and renamed to ".zar" only after that scope ends, so a run
 * stopped halfway leaves nothing the exists check would accept.
 */
#pragma once
// The long recording the benchmarks read: 3 channels at 500 Hz, a beat every 800 ms,
// for bench::Hours() hours, written once into the temporary folder and kept there.

#include "BenchHours.h"
#include "signal/BsecRecordFile.h"

#include <filesystem>
#include <string>

namespace kestrova::bench {

inline constexpr std::int32_t cLongChannels = 3;
inline constexpr std::int32_t cLongRate = 500;
inline constexpr std::int32_t cLongBeatMs = 800;

inline std::filesystem::path LongRecording() {
    const auto dir = std::filesystem::temp_directory_path();
    // The hour count is part of the name, so a shorter KESTROVA_BENCH_HOURS run gets its own file
    // instead of the 24-hour one.
    const auto path = dir / ("kestrova-long-bench-" + std::to_string(Hours()) + "h.zar");
    if (std::filesystem::exists(path)) return path;
    const auto tmp = dir / ("kestrova-long-bench-" + std::to_string(Hours()) + "h.tmp");
    {
        TBsecRecordFile f(tmp, rfmWrite);
        f.SetEcgLeadSystem(esMonopolar);
        f.SetEcgChannelCount(cLongChannels);
        f.SetEcgMeasFreq(cLongRate);
        f.SetOneMillivoltValue(10'000.0F);
        f.SetStartRecordTime(EncodeDateTime({2024, 3, 5, 8, 0, 0, 0}));
        f.SetRecorderModel("KR73100");
        f.SetRecorderSerialNo("1234");
        f.UpdateHeader();
        std::vector<TIntArray> chunk(cLongChannels, TIntArray(cLongRate));
        std::int64_t nextBeat = 300;
        // One second of samples per pass: 24 hours gives 43,200,000 samples in 86,400 passes.
        for (std::int64_t start = 0; start < Hours() * 3600 * cLongRate; start += cLongRate) {
            for (std::int32_t c = 0; c < cLongChannels; ++c)
                for (std::int32_t i = 0; i < cLongRate; ++i)
                    chunk[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                        static_cast<std::int32_t>(((start + i) * (c + 1) % 2000 - 1000) * 50);
            f.AddEcgChannelData(chunk, static_cast<std::int32_t>(start), cLongRate);
            TBeatArray beats;
            // Adds every beat whose millisecond time falls before the end of this second. For
            // start 0 the limit is 1,000 ms, so only the beat at 300 is added; for start 500 the
            // limit is 2,000 ms, adding 1,100 and 1,900.
            for (; nextBeat < (start + cLongRate) * 1000 / cLongRate; nextBeat += cLongBeatMs)
                beats.push_back(TBeat::Create(static_cast<std::int32_t>(nextBeat), 75));
            f.AddBeatsData(beats, static_cast<std::int32_t>(beats.size()));
        }
    }
    std::filesystem::rename(tmp, path);
    return path;
}

} // namespace kestrova::bench
