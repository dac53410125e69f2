#pragma once
// One channel of live values addressed by absolute sample position, kept in a byte
// ring: the last Capacity values written. Positions are 64-bit.

#include "base/Errors.h"
#include "base/Numeric.h"
#include "signal/KV2CircularStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrova {

template <typename T> class TCircularBuf {
public:
    TCircularBuf() = default;
    TCircularBuf(const TCircularBuf&) = delete;
    TCircularBuf& operator=(const TCircularBuf&) = delete;

    // A new capacity starts an empty ring: the byte ring's new storage holds none of
    // the old values, so keeping its positions would serve zeros (or fail its reads when
    // it shrank). The same capacity keeps everything.
    void SetCapacity(std::int32_t aValue) {
        if (aValue == FCapacity) return;
        fStream.SetCapacity(
            CheckedCast<std::int32_t>(CheckedMul<std::int64_t>(aValue, std::int64_t{sizeof(T)})));
        fStream.Clear();
        FCapacity = aValue;
    }
    std::int32_t Capacity() const { return FCapacity; }
    T OutOfSignal() const { return fOutOfSignal; }
    void SetOutOfSignal(T aValue) { fOutOfSignal = aValue; }

    // The position just after the newest value.
    std::int64_t GetSize() { return fStream.GetSize() / static_cast<std::int64_t>(sizeof(T)); }
    // The position of the oldest value kept.
    std::int64_t StartPos() const { return fStream.StartPos() / static_cast<std::int64_t>(sizeof(T)); }
    void Clear() { fStream.Clear(); }

    // Writes the values at aPos (at the end when aPos is negative) and returns the bytes
    // written. Only what the ring can keep is written: values before the oldest kept one
    // (a late write) and all but the last Capacity values of a long write are left out,
    // so a write never disturbs newer values or raises for its length. Writing beyond
    // the end drops everything kept and restarts the ring there.
    std::int64_t Write(const std::vector<T>& aArray, std::int64_t aPos) {
        return Write(aArray.data(), aArray.size(), aPos);
    }
    std::int64_t Write(const T* aValues, std::size_t aCount, std::int64_t aPos) {
        if (aCount == 0 || FCapacity <= 0) return 0;
        if (aPos < 0) aPos = GetSize();
        std::size_t skip = 0;
        if (aCount > static_cast<std::size_t>(FCapacity)) skip = aCount - static_cast<std::size_t>(FCapacity);
        const std::int64_t size = GetSize();
        if (aPos <= size) {
            // Positions before the oldest kept value, once the ring is full, are gone.
            const std::int64_t oldest = std::max<std::int64_t>(StartPos(), size - FCapacity);
            if (aPos + static_cast<std::int64_t>(skip) < oldest)
                skip = static_cast<std::size_t>(
                    std::min<std::int64_t>(oldest - aPos, static_cast<std::int64_t>(aCount)));
        }
        if (skip >= aCount) return 0;
        fStream.SetPosition((aPos + static_cast<std::int64_t>(skip)) * static_cast<std::int64_t>(sizeof(T)));
        const auto bytes = static_cast<std::int64_t>((aCount - skip) * sizeof(T));
        fStream.WriteBuffer(aValues + skip, bytes);
        return bytes;
    }
    std::int64_t Add(T aValue, std::int64_t aPos) { return Write(&aValue, 1, aPos); }

    // Value k of the answer is position aPos + k: no-signal values for positions no
    // longer kept, then the kept values up to aCount of them; empty when nothing is kept
    // from aPos on.
    std::vector<T> Read(std::int64_t aPos, std::int32_t aCount) {
        std::vector<T> out;
        if (aCount <= 0 || FCapacity <= 0) return out;
        std::int64_t start = aPos;
        std::int64_t pad = 0;
        if (start < StartPos()) {
            pad = StartPos() - aPos;
            start = StartPos();
        }
        const std::int64_t available = std::max<std::int64_t>(0, GetSize() - start);
        const std::int64_t n = std::min<std::int64_t>(aCount, available);
        if (n < 1) return out;
        out.assign(static_cast<std::size_t>(pad + n), fOutOfSignal);
        fStream.SetPosition(start * static_cast<std::int64_t>(sizeof(T)));
        fStream.ReadBuffer(out.data() + pad, n * static_cast<std::int64_t>(sizeof(T)));
        return out;
    }

private:
    T fOutOfSignal{};
    TkvCircularStream fStream;
    std::int32_t FCapacity = 0;
};

} // namespace kestrova
