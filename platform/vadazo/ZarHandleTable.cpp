/*
 * Maps int32 handles to shared entries, each holding a recording and its own mutex. fLock guards
 * only the map and the counter. Find hands out a copy of the entry's shared_ptr, so a call that is
 * already running keeps the recording alive after Remove drops it from the map.
 */
#include "platform/vadazo/ZarHandleTable.h"

#include <limits>

namespace kestrova {

std::int32_t TZarHandleTable::Add(std::unique_ptr<TBsecRecordFile> aFile) {
    auto entry = std::make_shared<TEntry>();
    entry->File = std::move(aFile);
    std::lock_guard lock(fLock);
    constexpr std::int32_t cLast = std::numeric_limits<std::int32_t>::max();
    // Stops before the loop below could search forever for a free handle.
    if (fEntries.size() >= static_cast<std::size_t>(cLast)) return 0;
    do {
        // Wraps from INT32_MAX back to 1, so 0 is skipped. Handles still open are passed over.
        fLastHandle = fLastHandle == cLast ? 1 : fLastHandle + 1;
    } while (fEntries.contains(fLastHandle));
    fEntries.emplace(fLastHandle, std::move(entry));
    return fLastHandle;
}

void TZarHandleTable::Remove(std::int32_t aHandle) {
    std::shared_ptr<TEntry> entry;
    {
        std::lock_guard lock(fLock);
        const auto it = fEntries.find(aHandle);
        if (it == fEntries.end()) return;
        // Moving the entry out means its destructor runs after the lock is released, when this
        // local goes out of scope.
        entry = std::move(it->second);
        fEntries.erase(it);
    }
    // The recording is closed outside the table's lock; a call still running on it
    // keeps it alive until it ends.
}

std::shared_ptr<TZarHandleTable::TEntry> TZarHandleTable::Find(std::int32_t aHandle) const {
    std::lock_guard lock(fLock);
    const auto it = fEntries.find(aHandle);
    return it == fEntries.end() ? nullptr : it->second;
}

std::size_t TZarHandleTable::Count() const {
    std::lock_guard lock(fLock);
    return fEntries.size();
}

} // namespace kestrova
