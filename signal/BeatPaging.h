#pragma once
// Reading a window of beats through a reader that returns at most one page at a time.

#include "signal/EcgSignal.h"

#include <functional>
#include <optional>

namespace kestrova {

// Stores the beats of [aTimeCount, aTimeCount + aTimeLength] (both ends included), in
// time order and at most aBufferLength of them, into aBuffer; returns their count.
using TBeatPageReader = std::function<std::int32_t(std::int32_t aTimeCount, std::int32_t aTimeLength,
                                                   TBeat* aBuffer, std::int32_t aBufferLength)>;

// The same window as an array of at most aPageSize beats, for a reader that sizes each
// page by what it holds.
using TBeatPageListReader =
    std::function<TBeatArray(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int32_t aPageSize)>;

// Every beat of the window, each once. A full page is followed by one from the time of
// its last beat, leaving out the beats of that time already returned; a full page that
// stays at one time moves on past it, so every page makes progress. A count outside
// 0..aPageSize raises ERangeError.
TBeatArray ReadBeatPages(const TBeatPageReader& aRead, std::int32_t aTimeCount, std::int32_t aTimeLength,
                         std::int32_t aPageSize);
TBeatArray ReadBeatPages(const TBeatPageListReader& aRead, std::int32_t aTimeCount, std::int32_t aTimeLength,
                         std::int32_t aPageSize);

// The beats of aSource.GetBeatChannelBuf(aTimeCount, aTimeLength), read as consecutive
// windows of aWindowMs (> 0) so that a long read can stop between two of them: nothing
// once aCancelled() is true.
std::optional<TBeatArray> ReadBeatWindows(TEcgSignal& aSource, std::int32_t aTimeCount,
                                          std::int32_t aTimeLength, std::int32_t aWindowMs,
                                          const std::function<bool()>& aCancelled);

} // namespace kestrova
