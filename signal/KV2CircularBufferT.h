#pragma once
// Fixed-capacity rings that keep the last N values.
//   TShiftRegisterT<T>   index 0 is the newest value, GetLen()-1 the oldest
//   TCircularBufferT<T>  the same ring addressed by absolute index (first value added is 0)
//   TCircularBufferEx<T> adds a read cursor for a producer/consumer hand-over
// No locking: an instance is used from one thread at a time.

#include "base/Errors.h"
#include "base/Numeric.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

template <typename T> class TShiftRegisterT {
public:
    // A capacity of 0 or less is refused.
    explicit TShiftRegisterT(std::int32_t aSize) {
        if (aSize <= 0) throw ERangeError("Ring capacity must be positive (" + std::to_string(aSize) + ")");
        fCapacity = aSize;
        fList.assign(static_cast<std::size_t>(aSize), T{});
    }
    TShiftRegisterT(const TShiftRegisterT&) = default;
    TShiftRegisterT& operator=(const TShiftRegisterT&) = default;
    virtual ~TShiftRegisterT() = default;

    virtual std::int32_t GetLen() const { return fCurLen; }
    virtual bool GetIsFull() const { return GetLen() == fCapacity; }
    virtual T GetItem(std::int64_t Index) const { return fList[RingSlot(Index)]; }
    // Stores over a value held; the held range is not changed.
    virtual void SetItem(std::int64_t Index, const T& Value) { fList[RingSlot(Index)] = Value; }
    virtual bool IsExist(std::int64_t aIndex) const { return aIndex >= 0 && aIndex < GetLen(); }

    // Appends the newest value, dropping the oldest when full. Returns 0 here; the
    // absolutely indexed ring returns the new value's index.
    virtual std::int64_t Add(const T& aValue) {
        ++fListEnd;
        if (fListEnd >= fCapacity) fListEnd = 0;
        fList[static_cast<std::size_t>(fListEnd)] = aValue;
        if (GetLen() < fCapacity) {
            ++fCurLen;
        } else {
            ++fListStart;
            if (fListStart >= fCapacity) fListStart = 0;
        }
        return 0;
    }

    // Empties the ring; the storage keeps its old values.
    virtual void Clear() {
        fListEnd = -1;
        fListStart = 0;
        fCurLen = 0;
    }

    std::int32_t GetCurLenth() const { return GetLen(); }
    void Fill(const T& aValue) {
        while (!GetIsFull())
            Add(aValue);
    }
    bool IsFull() const { return GetIsFull(); }
    std::int32_t Capacity() const { return fCapacity; }

protected:
    // Slot of the i-th newest value; raises the list error when i is not held.
    std::size_t RingSlot(std::int64_t newestIndex) const {
        std::int64_t slot = static_cast<std::int64_t>(fListEnd) - newestIndex;
        if (slot < 0) slot += fCapacity;
        if (newestIndex < 0 || newestIndex >= fCurLen)
            throw EListError(
                FormatText("List index out of bounds (%d), start %d, end %d",
                           {std::to_string(slot), std::to_string(fListStart), std::to_string(fListEnd)}));
        return static_cast<std::size_t>(slot);
    }

    std::vector<T> fList;
    std::int32_t fListEnd = -1;
    std::int32_t fListStart = 0;
    std::int32_t fCapacity = 0;
    std::int32_t fCurLen = 0;
};

template <typename T> class TCircularBufferT : public TShiftRegisterT<T> {
    using Base = TShiftRegisterT<T>;

public:
    using Base::Base;

    T GetItem(std::int64_t Index) const override { return Base::GetItem(NewestIndex(Index)); }
    void SetItem(std::int64_t Index, const T& Value) override { Base::SetItem(NewestIndex(Index), Value); }
    bool IsExist(std::int64_t aIndex) const override { return Base::IsExist(NewestIndex(aIndex)); }
    std::int64_t Add(const T& aValue) override {
        Base::Add(aValue);
        return ++fEndIndex;
    }
    void Clear() override {
        Base::Clear();
        fEndIndex = -1;
    }

    // Value by newest-first index, bypassing the absolute mapping.
    T GetItemNm(std::int64_t Index) const { return Base::GetItem(Index); }
    std::int64_t GetStartIndex() const { return fEndIndex - this->GetLen() + 1; }
    std::int64_t StartIndex() const { return GetStartIndex(); }
    std::int64_t EndIndex() const { return fEndIndex; }

protected:
    std::int64_t NewestIndex(std::int64_t absolute) const {
        if (absolute > fEndIndex) return -1; // never held; also keeps the subtraction in range
        return CheckedSub(fEndIndex, absolute);
    }

    std::int64_t fEndIndex = -1;
};

template <typename T> class TCircularBufferEx final : public TCircularBufferT<T> {
    using Base = TCircularBufferT<T>;

public:
    using Base::Base;

    void Clear() override {
        Base::Clear();
        fReadPos = 0;
    }

    // Values added and not yet read.
    std::int64_t GetAvailable() const { return this->fEndIndex + 1 - fReadPos; }
    std::int64_t Available() const { return GetAvailable(); }
    std::int64_t ReadPos() const { return fReadPos; }
    void SetReadPos(std::int64_t pos) { fReadPos = CheckedCast<std::int32_t>(pos); }

    // Reads the value at the read position (raising when it was overwritten), moves
    // the position on and returns the index read.
    std::int32_t Get(T& value) {
        const std::int32_t index = CheckedCast<std::int32_t>(fReadPos);
        value = this->GetItem(index);
        fReadPos = CheckedCast<std::int32_t>(fReadPos + 1);
        return index;
    }

private:
    std::int64_t fReadPos = 0;
};

} // namespace kestrova
