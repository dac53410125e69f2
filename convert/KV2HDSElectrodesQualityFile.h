#pragma once
// The electrode-quality data file (.hde): one 9-byte frame of electrode quality per
// second, beside a Holter data file.

#include "convert/KV2HDSMultiFile.h"

namespace kestrova {

struct TkvEQualityHeaderRec {
    static constexpr std::size_t cOffset = 80;
    std::uint8_t rIsBipolar = 0;
};

class TkvElectrodesQualityDataFile : public TSignedDataFile {
public:
    static const TkvDataClassInfo ClassInfo;
    static constexpr std::int32_t cChannels = 9;

    TkvElectrodesQualityDataFile(const std::filesystem::path& aFileName, TMFMode aMode);
    // Reads a file held in a stream (owned).
    explicit TkvElectrodesQualityDataFile(std::unique_ptr<TStream> aStream);

    TkvDataClass ClassType() const override { return &ClassInfo; }
    bool CheckTypeVersion() override { return fHeaderRec.rTypeVersion <= 1; }
    void UpdateHeader() override;

    bool IsBipolar() const { return fEQHeaderRec.rIsBipolar != 0; }
    void SetIsBipolar(bool aValue) { fEQHeaderRec.rIsBipolar = aValue ? 1 : 0; }

    // Per frame, the largest quality byte of the electrodes ECG lead aChanel uses.
    Bytes GetECGChannelBuf(std::int32_t aChanel, std::int64_t aPosTimeCount, std::int64_t aSizeTimeCount);
    // True when one of the two frames at the base time has a problem on the lead.
    bool CheckECGChannel(std::int32_t aChanel, std::int64_t aTimeCount);
    void SaveSignalSlice(const std::filesystem::path& aFileName, std::int64_t aStartTimeCount,
                         std::int64_t aRangeTimeCount) override;

private:
    void LoadEQualityHeader();
    TkvEQualityHeaderRec fEQHeaderRec;
};

} // namespace kestrova
