#include "convert/NoSignalRuns.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

// Loops over blocks of a fixed length without branches inside, which the compiler
// vectorises.
constexpr std::size_t cBlock = 64;

// Whether any of aCount values is the no-signal value (most portions hold none).
bool AnyNoSignal(const std::int32_t* aIn, std::size_t aCount) {
    std::size_t j = 0;
    for (; j + cBlock <= aCount; j += cBlock) {
        std::int32_t hit = 0;
        for (std::size_t k = 0; k < cBlock; ++k)
            hit |= aIn[j + k] == NoSignalValue ? 1 : 0;
        if (hit != 0) return true;
    }
    for (; j < aCount; ++j)
        if (aIn[j] == NoSignalValue) return true;
    return false;
}

// Sets aWithout[j] for each of aCount values that is the no-signal value.
void MarkNoSignal(const std::int32_t* aIn, std::uint8_t* aWithout, std::size_t aCount) {
    std::size_t j = 0;
    for (; j + cBlock <= aCount; j += cBlock)
        for (std::size_t k = 0; k < cBlock; ++k)
            aWithout[j + k] |= aIn[j + k] == NoSignalValue ? 1 : 0;
    for (; j < aCount; ++j)
        aWithout[j] |= aIn[j] == NoSignalValue ? 1 : 0;
}

} // namespace

void TNoSignalRuns::Add(const std::vector<TIntArray>& aChannels, std::int64_t aFrom, std::int64_t aCount,
                        const TOnRun& aOnRun) {
    if (aCount <= 0) return;
    const auto count = static_cast<std::size_t>(aCount);
    const bool any = std::any_of(aChannels.begin(), aChannels.end(), [&](const TIntArray& aChannel) {
        return AnyNoSignal(aChannel.data() + aFrom, count);
    });
    if (!any) {
        Finish(aOnRun);
        fFrames += aCount;
        return;
    }
    fWithout.assign(count, 0);
    for (const auto& channel : aChannels)
        MarkNoSignal(channel.data() + aFrom, fWithout.data(), count);
    // Jump from one change to the next.
    const std::uint8_t* begin = fWithout.data();
    const std::uint8_t* end = begin + count;
    for (const std::uint8_t* at = begin; at != end;) {
        const bool open = fOpenStart >= 0;
        const void* next = std::memchr(at, open ? 0 : 1, static_cast<std::size_t>(end - at));
        if (next == nullptr) break;
        at = static_cast<const std::uint8_t*>(next);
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
