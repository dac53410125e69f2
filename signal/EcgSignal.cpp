/*
 * Maps an ECG channel to the electrode-quality channels it depends on, and gives TEcgSignal its
 * default behaviour. Every channel read returns empty unless a derived source overrides it.
 * GetElQualityChannelBufByEcgChannel combines the overridden quality reads through that map, using
 * the source's lead system and cable code. The conversions scale by the rate and millivolt value
 * the derived getters report.
 */
#include "signal/EcgSignal.h"

#include "base/Numeric.h"

#include <algorithm>

namespace kestrova {

std::vector<int> ElQualityChannelsOfEcgChannel(TEcgLeadSystem leadSystem, std::int32_t cableCode,
                                               std::int32_t ecgChannel) {
    if (leadSystem == esMonopolar) {
        switch (ecgChannel) {
        case 0:
            return {0, 1};
        case 1:
            return {1, 2};
        case 2:
        case 3:
        case 4:
        case 5:
            return {0, 1, 2};
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            // Channels 6 to 11 add one quality channel each, three below the ECG index, so channel
            // 6 gives {0, 1, 2, 3}.
            return {0, 1, 2, ecgChannel - 3};
        default:
            return {};
        }
    }
    // Outside the monopolar layout only channels 0 to 2 have quality channels, and channel 2 has
    // them only with the two seven-electrode cables.
    const bool sevenElectrode = cableCode == cCableCode7AMonopolar || cableCode == cCableCode7IMonopolar;
    switch (ecgChannel) {
    case 0:
        return {1, 2};
    case 1:
        return sevenElectrode ? std::vector<int>{1, 3} : std::vector<int>{0, 3};
    case 2:
        return sevenElectrode ? std::vector<int>{0, 1} : std::vector<int>{};
    default:
        return {};
    }
}

TIntArray TEcgSignal::GetEcgChannelBuf(std::int32_t, std::int32_t, std::int32_t) {
    return {};
}
TIntArray TEcgSignal::GetRespChannelBuf(std::int32_t, std::int32_t) {
    return {};
}
TIntArray TEcgSignal::GetBatteryChannelBuf(std::int32_t, std::int32_t) {
    return {};
}
TIntArray TEcgSignal::GetButtonChannelBuf(std::int32_t, std::int32_t) {
    return {};
}
TBeatArray TEcgSignal::GetBeatChannelBuf(std::int32_t, std::int32_t) {
    return {};
}
TIntArray TEcgSignal::GetElQualityChannelBuf(std::int32_t, std::int32_t, std::int32_t) {
    return {};
}

TBoolArray TEcgSignal::GetElQualityChannelBufByEcgChannel(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                          std::int32_t aTimeLength) {
    // There is one flag per requested second, all false to start. A negative length gives an empty
    // result, and a channel outside the map keeps every flag false.
    TBoolArray result(static_cast<std::size_t>(std::max(aTimeLength, 0)), false);
    for (const int q : ElQualityChannelsOfEcgChannel(GetEcgLeadSystem(), GetCableCode(), aChannelIndex)) {
        const TIntArray quality = GetElQualityChannelBuf(q, aTimeCount, aTimeLength);
        // Values beyond the requested window have no place in the result.
        const std::size_t n = std::min(quality.size(), result.size());
        for (std::size_t j = 0; j < n; ++j)
            if (quality[j] != NoSignalValue && quality[j] > 0) result[j] = true;
    }
    return result;
}

std::int32_t TEcgSignal::ConvertTimeCountToMS(std::int32_t aTimeCount) {
    const double freq = GetEcgMeasFreq();
    // At 500 Hz, 250 counts give 0.5 s, so 500 ms.
    return RoundToInt32(CheckedFDiv(aTimeCount, freq) * 1000.0);
}

std::int32_t TEcgSignal::Convert_msToTimeCount(std::int32_t aValue) {
    const double freq = GetEcgMeasFreq();
    // At 500 Hz, 500 ms gives 500 * 0.5 = 250 counts.
    return RoundToInt32(freq * (aValue / 1000.0));
}

float TEcgSignal::ConvertCodeTo_mV(std::int32_t, std::int32_t aValue) {
    return static_cast<float>(CheckedFDiv(aValue, GetOneMillivoltValue()));
}

} // namespace kestrova
