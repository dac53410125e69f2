#pragma once
// The phase-graph edition's capture: the first ECG channel of the live data kept in
// memory and saved as a phase-graph file, a 20-line text header followed by the
// channel resampled to 512 Hz as 16-bit samples.

#include "base/DateTime.h"
#include "signal/EcgSignal.h"

#include <filesystem>
#include <span>
#include <vector>

namespace kestrova {

class TMrxRecordFile : public TEcgSignal {
public:
    static constexpr std::int32_t cTargetRate = 512;
    static constexpr std::int32_t cAmpCoef = 50; // live units per stored unit
    // Outputs left off the end, whose following source sample may be missing.
    static constexpr std::int32_t cTailOutputs = 10;

    // The file is not touched until Save.
    TMrxRecordFile(const std::filesystem::path& aFileName, bool aWrite);

    void SetEcgMeasFreq(std::int32_t aValue) { fMeasFreq = aValue; }
    void SetOneMillivoltValue(float aValue) { fOneMillivoltValue = aValue; }
    void SetStartRecordTime(TDateTime aValue) { fStartRecordTime = aValue; }
    TDateTime StartRecordTime() const { return fStartRecordTime; }

    // Appends every value of the first channel; start and length are not used. An empty
    // list or first array raises EKestrovaError.
    void AddEcgChannelData(const std::vector<TIntArray>& aDataList, std::int32_t aTime, std::int32_t aLength);
    // Writes the file (replacing one that exists); a capture of 10 outputs or fewer
    // writes nothing. Raises on file errors.
    void Save();
    // The file's bytes, empty for a capture too short.
    Bytes FileBytes() const;
    std::int64_t CollectedSamples() const { return static_cast<std::int64_t>(fDataStream.size()); }

    // One step of resampling: the values read (up to one second and one more sample) at
    // aSourceRate to aTargetRate, into aOut; returns the outputs written.
    static std::int32_t Resample(std::span<const std::int32_t> aSource, std::int32_t aSourceRate,
                                 std::int32_t aTargetRate, std::span<std::int16_t> aOut);

    // --- TEcgSignal
    std::int32_t GetEcgChannelCount() override { return 1; }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override;
    float GetOneMillivoltValue() override { return fOneMillivoltValue; }
    std::int32_t GetEcgMeasFreq() override { return cTargetRate; }
    TEcgLeadSystem GetEcgLeadSystem() override { return esMonopolar; }
    bool GetRespEnable() override { return false; }
    bool GetFlip() override { return false; }

private:
    std::filesystem::path fFileName;
    std::vector<std::int32_t> fDataStream;
    TDateTime fStartRecordTime = 0;
    float fOneMillivoltValue = 0;
    std::int32_t fMeasFreq = 0;
};

} // namespace kestrova
