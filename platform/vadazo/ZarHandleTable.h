#pragma once
// The recordings the companion library has open, by handle. Handles start at 1 and
// are not reused until the counter wraps, so a stale handle finds nothing rather than
// another recording; 0 is never a handle.
//
// Thread-safe: calls on different handles run side by side, calls on one handle one
// at a time (a recording file serves one thread at a time). Removing a handle while
// another thread still uses it frees the recording when that call ends.

#include "signal/BsecRecordFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kestrova {

class TZarHandleTable {
public:
    // The new handle (never 0); 0 when every handle is taken.
    std::int32_t Add(std::unique_ptr<TBsecRecordFile> aFile);
    void Remove(std::int32_t aHandle);
    // Runs aCall(TBsecRecordFile&) under the recording's lock; false for an unknown handle.
    template <typename F> bool With(std::int32_t aHandle, F&& aCall) {
        const std::shared_ptr<TEntry> entry = Find(aHandle);
        if (!entry) return false;
        std::lock_guard lock(entry->Lock);
        aCall(*entry->File);
        return true;
    }
    std::size_t Count() const;

private:
    struct TEntry {
        std::mutex Lock;
        std::unique_ptr<TBsecRecordFile> File;
    };
    std::shared_ptr<TEntry> Find(std::int32_t aHandle) const;

    mutable std::mutex fLock;
    std::unordered_map<std::int32_t, std::shared_ptr<TEntry>> fEntries;
    std::int32_t fLastHandle = 0;
};

} // namespace kestrova
