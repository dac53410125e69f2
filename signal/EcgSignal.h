#pragma once
// The abstract source of one ECG recording or live stream. Readers, filters, the live
// processor, converters and views all meet through this interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

// A source returns this value for positions it holds no signal for; consumers and
// filters pass it through unchanged.
inline constexpr std::int32_t NoSignalValue = 32767;

// Where a real sample is computed (decoded, filtered), one that lands on the no-signal
// value takes its neighbour below, one unit away, so the value means no signal and
// nothing else.
constexpr std::int32_t RealSample(std::int32_t aValue) {
    return aValue - static_cast<std::int32_t>(aValue == NoSignalValue); // no branch in the sample loops
}

enum TEcgLeadSystem : std::uint8_t {
    esBipolar = 0,   // channels Ch1, Ch2, ...
    esMonopolar = 1, // I, II, III, aVR, aVL, aVF, V1..V6
};

struct TBeat {
    std::int32_t Time; // milliseconds from the start of the recording
    std::int32_t Hr;   // beats per minute; 0 marks a gap

    static constexpr TBeat Create(std::int32_t aTime, std::int32_t aHr) { return TBeat{aTime, aHr}; }
    friend constexpr bool operator==(const TBeat&, const TBeat&) = default;
};
static_assert(sizeof(TBeat) == 8);

using TIntArray = std::vector<std::int32_t>;
using TBeatArray = std::vector<TBeat>;
using TBoolArray = std::vector<bool>;

// Cable codes whose bipolar leads follow the seven-electrode monopolar wiring.
inline constexpr std::int32_t cCableCode7AMonopolar = 22;
inline constexpr std::int32_t cCableCode7IMonopolar = 23;

// Electrode-quality channels (0..8) that one ECG channel depends on.
std::vector<int> ElQualityChannelsOfEcgChannel(TEcgLeadSystem leadSystem, std::int32_t cableCode,
                                               std::int32_t ecgChannel);

class TEcgSignal;
// Opens a source's recording once more, with a file handle of its own.
using TEcgSignalOpener = std::function<std::unique_ptr<TEcgSignal>()>;

class TEcgSignal {
public:
    TEcgSignal() = default;
    TEcgSignal(const TEcgSignal&) = delete;
    TEcgSignal& operator=(const TEcgSignal&) = delete;
    virtual ~TEcgSignal() = default;

    virtual std::int32_t GetEcgChannelCount() = 0;
    virtual std::int32_t GetEcgStartTime() = 0; // time count of the first ECG sample
    virtual std::int32_t GetEcgLength() = 0;    // right edge of the ECG in time counts
    virtual float GetOneMillivoltValue() = 0;   // sample units per millivolt
    virtual std::int32_t GetEcgMeasFreq() = 0;  // Hz
    virtual TEcgLeadSystem GetEcgLeadSystem() = 0;
    virtual bool GetRespEnable() = 0;
    virtual bool GetFlip() = 0;
    virtual std::int32_t GetCableCode() { return 0; }

    // Sample channels: the window's values, fewer where the signal ends. Event channels
    // (beats, buttons): the events inside the window. Empty where the source has none.
    // ECG and respiration are in time counts, beats and buttons in ms, electrode
    // quality in seconds, battery in steps of 10 s.
    virtual TIntArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                       std::int32_t aTimeLength);
    virtual TIntArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
    virtual TIntArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
    virtual TIntArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
    virtual TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
    virtual TIntArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                             std::int32_t aTimeLength);
    // Per second: does any electrode the ECG channel depends on have a quality problem.
    virtual TBoolArray GetElQualityChannelBufByEcgChannel(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                          std::int32_t aTimeLength);
    // Opens the recording again with a file handle of its own, on any thread, for a long read
    // (a day's beats) beside this source's use here; the reader serves the channels as stored,
    // unfiltered. Empty for a source without a file to open again (a live stream), which is
    // read where it is used.
    virtual TEcgSignalOpener ReaderOpener() { return {}; }

    std::int32_t EcgChannelCount() { return GetEcgChannelCount(); }
    std::int32_t EcgStartTime() { return GetEcgStartTime(); }
    std::int32_t EcgLength() { return GetEcgLength(); }
    float OneMillivoltValue() { return GetOneMillivoltValue(); }
    std::int32_t EcgMeasFreq() { return GetEcgMeasFreq(); }
    TEcgLeadSystem EcgLeadSystem() { return GetEcgLeadSystem(); }
    bool RespEnable() { return GetRespEnable(); }
    bool Flip() { return GetFlip(); }
    std::int32_t CableCode() { return GetCableCode(); }

    // Rounded ties to even; ERangeError outside 32 bits, EZeroDivide for a rate or
    // millivolt value of 0.
    std::int32_t ConvertTimeCountToMS(std::int32_t aTimeCount);
    std::int32_t Convert_msToTimeCount(std::int32_t aValue);
    float ConvertCodeTo_mV(std::int32_t aChannel, std::int32_t aValue);
};

} // namespace kestrova
