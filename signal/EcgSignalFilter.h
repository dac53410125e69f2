#pragma once
// A TEcgSignal that wraps another one and returns its ECG channels filtered through a
// per-channel chain, aligned in time with the source: output k of a read at t is
// always time t + k, for filtered and no-signal samples alike.

#include "signal/EcgSignal.h"
#include "signal/Filters.h"

namespace kestrova {

class TEcgSignalFilter : public TEcgSignal {
public:
    TEcgSignalFilter() = default;

    std::int32_t GetEcgChannelCount() override;
    std::int32_t GetEcgStartTime() override;
    std::int32_t GetEcgLength() override;
    float GetOneMillivoltValue() override;
    std::int32_t GetEcgMeasFreq() override;
    TEcgLeadSystem GetEcgLeadSystem() override;
    bool GetRespEnable() override;
    bool GetFlip() override;
    std::int32_t GetCableCode() override;
    // The filtered channel. A source sample of NoSignalValue stands unchanged at its
    // place and is not fed to the filters.
    TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                               std::int32_t aLength) override;
    TIntArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                     std::int32_t aTimeLength) override;
    // The source's: its beats are the ones this filter passes through.
    TEcgSignalOpener ReaderOpener() override;

    // The source's unfiltered ECG channel.
    virtual TIntArray GetSignalEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                             std::int32_t aLength);
    virtual std::int32_t GetSignalEcgChannelCount();
    // Stores the source (not owned, may be null) and rebuilds one chain per channel.
    virtual void SetEcgSignal(TEcgSignal* Value);
    TEcgSignal* EcgSignal() const { return fEcgSignal; }

    void IncludeFilter(TFilterClass aFilterClass) { fFilters.IncludeFilter(aFilterClass); }
    void ExcludeFilter(TFilterClass aFilterClass) { fFilters.ExcludeFilter(aFilterClass); }
    std::int32_t IncludeFilter(std::int32_t aFilterId, TFilterCreateProc aFilterCreateProc,
                               std::int32_t aPriority) {
        return fFilters.IncludeFilter(aFilterId, std::move(aFilterCreateProc), aPriority);
    }
    std::int32_t ExcludeFilter(std::int32_t aFilterId) { return fFilters.ExcludeFilter(aFilterId); }
    TFilters& Filters() { return fFilters; }

private:
    TFilters fFilters;
    TEcgSignal* fEcgSignal = nullptr;
};

} // namespace kestrova
