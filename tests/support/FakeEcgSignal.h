#pragma once
// A scripted TEcgSignal for tests: every header value and channel is set by the test,
// and every buffer request is logged.
//
// ECG and respiration: sample t (a time count) is Ecg[ch][t - StartTime], or EcgAt(ch, t)
// when no array is given, for StartTime <= t < Length; positions before StartTime read
// as NoSignalValue and a window is cut where the signal ends. Battery and quality are
// arrays from position 0. Beats and buttons: the events with StartTime-independent
// times inside the window, both ends included.

#include "signal/EcgSignal.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrova::test {

class TFakeEcgSignal : public TEcgSignal {
public:
    struct Request {
        std::string Kind; // "ecg", "resp", "battery", "button", "beat", "quality"
        std::int32_t Channel;
        std::int32_t TimeCount;
        std::int32_t TimeLength;
    };

    std::int32_t ChannelCount = 1;
    std::int32_t StartTime = 0;
    std::int32_t Length = 0;
    float MillivoltValue = 1000.0F;
    std::int32_t MeasFreq = 250;
    TEcgLeadSystem LeadSystem = esBipolar;
    bool Resp = false;
    bool FlipValue = false;
    std::int32_t Cable = 0;

    std::vector<TIntArray> Ecg;
    std::function<std::int32_t(std::int32_t channel, std::int32_t timeCount)> EcgAt;
    TIntArray Respiration;
    TIntArray Battery;
    std::vector<TIntArray> Quality; // per quality channel, one value per second
    TBeatArray Beats;
    TIntArray Buttons;

    std::vector<Request> Requests;
    // What ReaderOpener returns; empty by default, so the source is read where it is used.
    TEcgSignalOpener Opener;

    std::int32_t GetEcgChannelCount() override { return ChannelCount; }
    std::int32_t GetEcgStartTime() override { return StartTime; }
    std::int32_t GetEcgLength() override { return Length; }
    float GetOneMillivoltValue() override { return MillivoltValue; }
    std::int32_t GetEcgMeasFreq() override { return MeasFreq; }
    TEcgLeadSystem GetEcgLeadSystem() override { return LeadSystem; }
    bool GetRespEnable() override { return Resp; }
    bool GetFlip() override { return FlipValue; }
    std::int32_t GetCableCode() override { return Cable; }

    TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                               std::int32_t aTimeLength) override;
    TIntArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
    TIntArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                     std::int32_t aTimeLength) override;
    TEcgSignalOpener ReaderOpener() override { return Opener; }

private:
    TIntArray Window(const std::function<std::int32_t(std::int32_t)>& at, std::int32_t aTimeCount,
                     std::int32_t aTimeLength, std::int64_t dataEnd) const;
    static TIntArray Slice(const TIntArray& data, std::int32_t aTimeCount, std::int32_t aTimeLength);
};

} // namespace kestrova::test
