#include "signal/BeatPaging.h"

#include "base/Errors.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace kestrova {

TBeatArray ReadBeatPages(const TBeatPageReader& aRead, std::int32_t aTimeCount, std::int32_t aTimeLength,
                         std::int32_t aPageSize) {
    TBeatArray result;
    if (aTimeLength < 0 || aPageSize <= 0) return result;
    // Not cleared: only the beats a read returns are looked at.
    const auto buffer = std::make_unique_for_overwrite<TBeat[]>(static_cast<std::size_t>(aPageSize));
    const std::span<TBeat> page(buffer.get(), static_cast<std::size_t>(aPageSize));
    const std::int64_t end = std::int64_t{aTimeCount} + aTimeLength;
    std::int64_t pos = aTimeCount;
    std::size_t carried = 0; // beats at pos that an earlier page already returned
    while (pos <= end) {
        // pos is the window start or a beat's time, and end - pos never exceeds aTimeLength.
        const std::int32_t got = aRead(static_cast<std::int32_t>(pos), static_cast<std::int32_t>(end - pos),
                                       page.data(), aPageSize);
        if (got < 0 || got > aPageSize) throw ERangeError("Beat count out of range");
        const auto n = static_cast<std::size_t>(got);
        std::size_t skip = 0;
        while (skip < n && skip < carried && page[skip].Time == pos)
            ++skip;
        result.insert(result.end(), page.begin() + static_cast<std::ptrdiff_t>(skip),
                      page.begin() + static_cast<std::ptrdiff_t>(n));
        if (got < aPageSize) break;
        std::int64_t last = pos;
        for (std::size_t i = 0; i < n; ++i)
            last = std::max<std::int64_t>(last, page[i].Time);
        if (last > pos) {
            carried = static_cast<std::size_t>(
                std::count_if(page.begin(), page.end(), [&](const TBeat& b) { return b.Time == last; }));
            pos = last;
        } else {
            pos = last + 1;
            carried = 0;
        }
    }
    return result;
}

std::optional<TBeatArray> ReadBeatWindows(TEcgSignal& aSource, std::int32_t aTimeCount,
                                          std::int32_t aTimeLength, std::int32_t aWindowMs,
                                          const std::function<bool()>& aCancelled) {
    if (aCancelled()) return std::nullopt;
    if (aTimeLength < 0 || aWindowMs <= 0) return aSource.GetBeatChannelBuf(aTimeCount, aTimeLength);
    // Windows are time-disjoint and both ends of each are included, so their beats follow one
    // another as one read returns them. No beat lies past the 32-bit times.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{aTimeCount} + aTimeLength,
                                                    std::numeric_limits<std::int32_t>::max());
    TBeatArray result;
    for (std::int64_t pos = aTimeCount; pos <= end; pos += aWindowMs) {
        const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(aWindowMs - 1, end - pos));
        const TBeatArray window = aSource.GetBeatChannelBuf(static_cast<std::int32_t>(pos), length);
        if (aCancelled()) return std::nullopt;
        result.insert(result.end(), window.begin(), window.end());
    }
    return result;
}

} // namespace kestrova
