#include "convert/NoSignalRuns.h"

#include <algorithm>

namespace kestrova {

void TNoSignalRuns::Add(const std::vector<TIntArray>& aChannels, std::int64_t aFrom, std::int64_t aCount,
                        const TOnRun& aOnRun) {
    if (aCount <= 0) return;
    // Most portions hold no gap: a test without branches, so it vectorises, comes first.
    bool any = false;
    for (const auto& channel : aChannels) {
        const std::int32_t* in = channel.data() + aFrom;
        bool without = false;
        for (std::int64_t j = 0; j < aCount; ++j)
            without |= in[j] == NoSignalValue;
        any |= without;
    }
    if (!any) {
        Finish(aOnRun);
        fFrames += aCount;
        return;
    }
    const auto count = static_cast<std::size_t>(aCount);
    fWithout.assign(count, 0);
    for (const auto& channel : aChannels) {
        const std::int32_t* in = channel.data() + aFrom;
        for (std::size_t j = 0; j < count; ++j)
            fWithout[j] |= static_cast<std::uint8_t>(in[j] == NoSignalValue);
    }
    // Jump from one change to the next.
    const auto begin = fWithout.begin();
    auto at = begin;
    while (at != fWithout.end()) {
        const bool open = fOpenStart >= 0;
        at = std::find(at, fWithout.end(), open ? 0 : 1);
        if (at == fWithout.end()) break;
        const std::int64_t frame = fFrames + (at - begin);
        if (open) {
            aOnRun(fOpenStart, frame - fOpenStart);
            fOpenStart = -1;
        } else {
            fOpenStart = frame;
        }
    }
    fFrames += aCount;
}

void TNoSignalRuns::Finish(const TOnRun& aOnRun) {
    if (fOpenStart < 0) return;
    const std::int64_t first = fOpenStart;
    fOpenStart = -1;
    aOnRun(first, fFrames - first);
}

} // namespace kestrova
