/*
 * Implements the scripted signal's buffer requests. Each request is first appended to Requests and
 * then answered from what the test filled in. ECG and respiration go through Window, which maps a
 * time count to an array index relative to StartTime and pads positions before StartTime with
 * NoSignalValue. Battery and quality go through Slice, which indexes from 0. Beats and buttons are
 * filtered by time, with both ends of the window included.
 */
#include "FakeEcgSignal.h"

#include <algorithm>

namespace kestrova::test {

TIntArray TFakeEcgSignal::Window(const std::function<std::int32_t(std::int32_t)>& at, std::int32_t aTimeCount,
                                 std::int32_t aTimeLength, std::int64_t dataEnd) const {
    TIntArray out;
    const std::int64_t end =
        std::min({std::int64_t{aTimeCount} + aTimeLength, std::int64_t{Length}, dataEnd});
    for (std::int64_t t = aTimeCount; t < end; ++t) {
        const auto tc = static_cast<std::int32_t>(t);
        out.push_back(tc < StartTime ? NoSignalValue : at(tc));
    }
    return out;
}

// The start is clamped to 0 and the end to data.size(). Example: 5 values and a request (-2, 4)
// give end 2, so the result is data[0] and data[1].
TIntArray TFakeEcgSignal::Slice(const TIntArray& data, std::int32_t aTimeCount, std::int32_t aTimeLength) {
    TIntArray out;
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{aTimeCount} + aTimeLength,
                                                    static_cast<std::int64_t>(data.size()));
    for (std::int64_t t = std::max<std::int64_t>(aTimeCount, 0); t < end; ++t)
        out.push_back(data[static_cast<std::size_t>(t)]);
    return out;
}

TIntArray TFakeEcgSignal::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                           std::int32_t aTimeLength) {
    // The request is logged before any check, so rejected channels still appear in Requests.
    Requests.push_back({"ecg", aChannelIndex, aTimeCount, aTimeLength});
    if (aChannelIndex < 0 || aChannelIndex >= ChannelCount) return {};
    const auto ch = static_cast<std::size_t>(aChannelIndex);
    // An Ecg array wins over EcgAt. Channels at or past Ecg.size() but below ChannelCount fall
    // back to EcgAt, which is bounded only by Length.
    if (ch < Ecg.size())
        return Window([&](std::int32_t t) { return Ecg[ch][static_cast<std::size_t>(t - StartTime)]; },
                      aTimeCount, aTimeLength,
                      std::int64_t{StartTime} + static_cast<std::int64_t>(Ecg[ch].size()));
    if (EcgAt)
        return Window([&](std::int32_t t) { return EcgAt(aChannelIndex, t); }, aTimeCount, aTimeLength,
                      Length);
    return {};
}

TIntArray TFakeEcgSignal::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    Requests.push_back({"resp", 0, aTimeCount, aTimeLength});
    // Respiration is read whatever Resp says; its array size bounds the window.
    return Window([&](std::int32_t t) { return Respiration[static_cast<std::size_t>(t - StartTime)]; },
                  aTimeCount, aTimeLength,
                  std::int64_t{StartTime} + static_cast<std::int64_t>(Respiration.size()));
}

TIntArray TFakeEcgSignal::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    Requests.push_back({"battery", 0, aTimeCount, aTimeLength});
    return Slice(Battery, aTimeCount, aTimeLength);
}

TIntArray TFakeEcgSignal::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    Requests.push_back({"button", 0, aTimeCount, aTimeLength});
    TIntArray out;
    // Both ends are inclusive: a request (100, 50) keeps buttons at 100 and at 150.
    for (const std::int32_t t : Buttons)
        if (t >= aTimeCount && std::int64_t{t} <= std::int64_t{aTimeCount} + aTimeLength) out.push_back(t);
    return out;
}

TBeatArray TFakeEcgSignal::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
    Requests.push_back({"beat", 0, aTimeCount, aTimeLength});
    TBeatArray out;
    out.reserve(Beats.size());
    for (const TBeat& b : Beats)
        if (b.Time >= aTimeCount && std::int64_t{b.Time} <= std::int64_t{aTimeCount} + aTimeLength)
            out.push_back(b);
    return out;
}

TIntArray TFakeEcgSignal::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                 std::int32_t aTimeLength) {
    Requests.push_back({"quality", aChannelIndex, aTimeCount, aTimeLength});
    // Quality channels are checked against Quality.size(), not ChannelCount.
    if (aChannelIndex < 0 || static_cast<std::size_t>(aChannelIndex) >= Quality.size()) return {};
    return Slice(Quality[static_cast<std::size_t>(aChannelIndex)], aTimeCount, aTimeLength);
}

} // namespace kestrova::test
