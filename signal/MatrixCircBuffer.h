#pragma once
// The small ring the fixed-coefficient filters keep their history in. Its running index
// is never wrapped (slot = index mod capacity) and survives Clear in the filters that
// keep history across reads, so it is 64 bits wide.

#include "base/Errors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

template <typename T> struct TCircBuffer {
    std::vector<T> fBuff;
    std::int32_t FCapacity = 0;
    std::int64_t fInd = -1;  // running index of the newest item, -1 when empty
    std::int32_t fSlot = -1; // its slot, kept beside it so that no access divides

    TCircBuffer() = default;
    explicit TCircBuffer(std::int32_t aCapacity) { Create(aCapacity); }

    void Create(std::int32_t aCapacity) {
        if (aCapacity <= 0)
            throw ERangeError("Ring capacity must be positive (" + std::to_string(aCapacity) + ")");
        fBuff.assign(static_cast<std::size_t>(aCapacity), T{});
        FCapacity = aCapacity;
        fInd = -1;
        fSlot = -1;
    }

    std::int64_t Add(const T& value) {
        ++fInd;
        fSlot = fSlot + 1 == FCapacity ? 0 : fSlot + 1;
        fBuff[static_cast<std::size_t>(fSlot)] = value;
        return fInd;
    }
    bool IsFull() const { return fInd + 1 >= FCapacity; }
    void Fill(const T& value) {
        while (!IsFull())
            Add(value);
    }
    std::int32_t GetCurLenth() const {
        return static_cast<std::int32_t>(fInd + 1 < FCapacity ? fInd + 1 : FCapacity);
    }
    // Empties the ring; the stored values stay.
    void Clear() {
        fInd = -1;
        fSlot = -1;
    }
    // Moves the running index on (or back) without touching the items.
    void SetRunningIndex(std::int64_t aIndex) {
        fInd = aIndex;
        fSlot = aIndex < 0 ? -1 : static_cast<std::int32_t>(aIndex % FCapacity);
    }

    // The item of a running index; raises when that index is not held.
    const T& Item(std::int64_t runningIndex) const { return Back(fInd - runningIndex); }
    // The item k back from the newest.
    const T& Back(std::int64_t k) const {
        if (k < 0 || k >= FCapacity || k > fInd)
            throw EListError("List index out of bounds (" + std::to_string(fInd - k) + ")");
        return fBuff[Slot(k)];
    }
    // The slot of the item k back from the newest (0 <= k < capacity).
    std::size_t Slot(std::int64_t k) const {
        const std::int64_t slot = fSlot - k;
        return static_cast<std::size_t>(slot < 0 ? slot + FCapacity : slot);
    }
};

extern template struct TCircBuffer<std::int32_t>;
extern template struct TCircBuffer<std::int64_t>;

} // namespace kestrova
