#pragma once
// Holter data file conversion of a recording that may still be growing, as when the
// investigation reader converts a recording while it downloads it: the converter
// waits for data that has not arrived yet, and writes an electrode-quality file
// (.hde) beside the .hds file.

#include "convert/InvestigationInfo.h"
#include "convert/KV2BaseConverter.h"
#include "convert/KV2HDSElectrodesQualityFile.h"
#include "signal/EcgSignalFilter.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kestrova {

class TBsecRecordFile;

class TEcgHdsConverter : public TkvBaseConverter {
public:
    using TSleep = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds cWait{100};
    static constexpr std::int32_t cWaitsPerPortion = 101;
    static constexpr std::int64_t cSkipTail = 10'000; // samples a reader may fail to give at the end
    static constexpr std::int64_t cBatteryLag = 120;  // battery values (20 minutes) left for later
    static constexpr std::int64_t cQualityLag = 10;   // seconds of electrode quality left for later

    TEcgHdsConverter();
    ~TEcgHdsConverter() override;

    std::string GetExtensions() override { return ".zar|"; }

    // The recording to convert (not owned) and its description, set before each conversion.
    TBsecRecordFile* EcgSignal() const { return fInputSignal; }
    void SetEcgSignal(TBsecRecordFile* aValue) { fInputSignal = aValue; }
    const TInvInfo& InvInfo() const { return fInvInfo; }
    void SetInvInfo(const TInvInfo& aValue) { fInvInfo = aValue; }

    void IncludeFilter(TFilterClass aFilterClass) { fEcgSignalFilter.IncludeFilter(aFilterClass); }
    void ExcludeFilter(TFilterClass aFilterClass) { fEcgSignalFilter.ExcludeFilter(aFilterClass); }
    std::int32_t IncludeFilter(std::int32_t aFilterId, TFilterCreateProc aFilterCreateProc,
                               std::int32_t aPriority) {
        return fEcgSignalFilter.IncludeFilter(aFilterId, std::move(aFilterCreateProc), aPriority);
    }
    std::int32_t ExcludeFilter(std::int32_t aFilterId) { return fEcgSignalFilter.ExcludeFilter(aFilterId); }

    // How a wait for more data is spent; a plain sleep on the converting thread by default.
    void SetSleep(TSleep aSleep) { fSleep = std::move(aSleep); }

protected:
    void DecodePortion() override;
    std::int64_t Prepare() override;
    void Complete() override;
    void PublishSideFiles() override;

    // The signal read and how it is refreshed from its stream: the recording set by
    // SetEcgSignal.
    virtual TEcgSignal* Source();
    virtual void SourceUpdated();
    virtual std::int64_t SourceFwVersionCode();

private:
    void ConvertBatteryPortion(bool aFinal);
    void ConvertElQualityPortion();
    void Wait();

    std::int64_t fEcgStartTimeCount = 0;
    std::int64_t fBatteryStartTimeCount = 0;
    std::int64_t fElQualityStartTimeCount = 0;
    TBsecRecordFile* fInputSignal = nullptr;
    TEcgSignalFilter fEcgSignalFilter;
    TEcgSignal* fEcgSignal = &fEcgSignalFilter;
    TInvInfo fInvInfo;
    std::unique_ptr<TkvElectrodesQualityDataFile> fEQualityDataFile;
    // The electrode-quality file's name; it is written under its temporary name until
    // the conversion succeeds.
    std::filesystem::path fEQualityFileName;
    bool fPrepared = false;
    TSleep fSleep;
};

} // namespace kestrova
