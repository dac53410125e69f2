/*
 * Collects every beat of a time window from readers that return at most one page per call. The
 * buffer-filling reader is wrapped as a list reader that reuses one lazily allocated buffer. The
 * list-reader overload then walks the window page by page, restarting each full page at the time
 * of its last beat and skipping the beats of that time it already holds. ReadBeatWindows instead
 * cuts the window into fixed time windows and checks for cancellation before the first read and
 * after each one.
 */
#include "signal/BeatPaging.h"

#include "base/Errors.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace kestrova {

TBeatArray ReadBeatPages(const TBeatPageReader& aRead, std::int32_t aTimeCount, std::int32_t aTimeLength,
                         std::int32_t aPageSize) {
    // Not cleared: only the beats a read returns are looked at.
    std::unique_ptr<TBeat[]> buffer;
    const auto readPage = [&](std::int32_t aPos, std::int32_t aLength, std::int32_t aSize) {
        // The list overload passes aPageSize to every call, so a buffer sized on the first call
        // fits the later ones too.
        if (!buffer) buffer = std::make_unique_for_overwrite<TBeat[]>(static_cast<std::size_t>(aSize));
        const std::int32_t got = aRead(aPos, aLength, buffer.get(), aSize);
        // The count is checked before it bounds the copy out of the buffer.
        if (got < 0 || got > aSize) throw ERangeError("Beat count out of range");
        return TBeatArray(buffer.get(), buffer.get() + got);
    };
    return ReadBeatPages(TBeatPageListReader(readPage), aTimeCount, aTimeLength, aPageSize);
}

TBeatArray ReadBeatPages(const TBeatPageListReader& aRead, std::int32_t aTimeCount, std::int32_t aTimeLength,
                         std::int32_t aPageSize) {
    TBeatArray result;
    // A negative length or a page size of zero or less gives an empty result without calling the
    // reader.
    if (aTimeLength < 0 || aPageSize <= 0) return result;
    const std::int64_t end = std::int64_t{aTimeCount} + aTimeLength;
    std::int64_t pos = aTimeCount;
    std::size_t carried = 0; // beats at pos that an earlier page already returned
    while (pos <= end) {
        // pos is the window start or a beat's time, and end - pos never exceeds aTimeLength.
        TBeatArray page =
            aRead(static_cast<std::int32_t>(pos), static_cast<std::int32_t>(end - pos), aPageSize);
        if (page.size() > static_cast<std::size_t>(aPageSize)) throw ERangeError("Beat count out of range");
        const std::size_t n = page.size();
        std::size_t skip = 0;
        // Only leading beats at pos are skipped, and no more than carried. For example, a full
        // page of 4 ending with two beats at time 50 gives carried 2, and the next page, read from
        // 50, drops its first two beats at time 50.
        while (skip < n && skip < carried && page[skip].Time == pos)
            ++skip;
        const bool full = n == static_cast<std::size_t>(aPageSize);
        std::int64_t last = pos;
        std::size_t atLast = 0;
        if (full) {
            for (std::size_t i = 0; i < n; ++i)
                last = std::max<std::int64_t>(last, page[i].Time);
            atLast = static_cast<std::size_t>(
                std::count_if(page.begin(), page.end(), [&](const TBeat& b) { return b.Time == last; }));
        }
        // The first page is moved rather than copied.
        if (result.empty() && skip == 0) {
            result = std::move(page);
        } else {
            result.insert(result.end(), page.begin() + static_cast<std::ptrdiff_t>(skip), page.end());
        }
        if (!full) break;
        if (last > pos) {
            carried = atLast;
            pos = last;
        } else {
            // A full page whose beats all sit at pos cannot restart there, so reading moves on to
            // the next time.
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
    // A negative length or a window of zero or less is read in one piece.
    if (aTimeLength < 0 || aWindowMs <= 0) return aSource.GetBeatChannelBuf(aTimeCount, aTimeLength);
    // Windows are time-disjoint and both ends of each are included, so their beats follow one
    // another as one read returns them. No beat lies past the 32-bit times.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{aTimeCount} + aTimeLength,
                                                    std::numeric_limits<std::int32_t>::max());
    TBeatArray result;
    for (std::int64_t pos = aTimeCount; pos <= end; pos += aWindowMs) {
        // Both ends are included, so a window covers aWindowMs - 1 past pos. With 1000, the first
        // window is 0..999 and the next starts at 1000; the last one is cut at end.
        const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(aWindowMs - 1, end - pos));
        const TBeatArray window = aSource.GetBeatChannelBuf(static_cast<std::int32_t>(pos), length);
        // The read in progress still finishes; its beats are dropped along with everything
        // gathered so far.
        if (aCancelled()) return std::nullopt;
        result.insert(result.end(), window.begin(), window.end());
    }
    return result;
}

} // namespace kestrova
