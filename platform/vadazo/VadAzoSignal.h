#pragma once
// A recording read through the companion library: a TEcgSignal over one library
// handle. It serves ECG, battery, buttons, beats and electrode quality; respiration is
// not offered through the library, the ECG starts at 0, and one sample read returns at
// most 102,401 values.
//
// Not thread-safe: one thread uses an instance at a time (the library itself may be
// called from several threads).

#include "platform/vadazo/VadAzo.h"

#include "signal/EcgSignal.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

class TVadAzoSignal : public TEcgSignal {
public:
    // ERangeError for an empty name; EFOpenError with a fixed text when the library
    // cannot open the recording.
    explicit TVadAzoSignal(const std::filesystem::path& aFileName);
    ~TVadAzoSignal() override;

    const TFileInfo& Info() const { return *fInfo; }

    std::int32_t GetEcgChannelCount() override { return fInfo->EcgChannelCount(); }
    std::int32_t GetEcgStartTime() override { return 0; }
    std::int32_t GetEcgLength() override { return fInfo->EcgLength(); }
    float GetOneMillivoltValue() override { return fInfo->OneMillivoltValue(); }
    std::int32_t GetEcgMeasFreq() override { return fInfo->EcgMeasFreq(); }
    TEcgLeadSystem GetEcgLeadSystem() override {
        return fInfo->EcgLeadSystem() == 1 ? esMonopolar : esBipolar;
    }
    bool GetRespEnable() override { return false; }
    bool GetFlip() override { return fInfo->Flip(); }
    std::int32_t GetCableCode() override { return fInfo->CableCode(); }
    TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                               std::int32_t aTimeLength) override;
    TIntArray GetRespChannelBuf(std::int32_t, std::int32_t) override { return {}; }
    TIntArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    // Read in windows of at most 32,767 ms, whose offsets the library returns; at most
    // 102,401 presses, as the recording file serves them.
    TIntArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                     std::int32_t aTimeLength) override;
    // Another library handle on the same file.
    TEcgSignalOpener ReaderOpener() override;

    // Stores the flag in the recording; EStreamError when it cannot be written.
    void SetFlip(bool aValue);
    const std::string& GetConclusion() const { return fConclusion; }
    // Keeps the text and stores all of it in the recording; EStreamError when it
    // cannot be written.
    void SetConclusion(const std::string& aValue);

private:
    // The count a library read returned: none for a negative one, ERangeError past the buffer.
    static std::size_t CountOf(std::int32_t aCount, std::int32_t aBufferLength);
    TIntArray Widen(std::size_t aCount) const;
    void LoadConclusion();

    std::filesystem::path fFileName;
    std::int32_t fZarFileHandle = 0;
    std::unique_ptr<TFileInfo> fInfo;
    std::vector<std::int16_t> fBuff;
    std::string fConclusion;
};

} // namespace kestrova
