/*
 * Implements byte rings addressed by absolute position, where position p lives in slot p mod
 * capacity. fSize is the end of the written data and fStartPos its oldest byte still held. Write
 * first moves this held range, then copies in at most two pieces around the wrap. Read refuses
 * positions whose bytes the range no longer covers. TkvCircularStreamEx swaps its two cursors
 * through fPosition.
 */
#include "signal/KV2CircularStream.h"

#include "base/Numeric.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

void TkvCircularStream::CheckCapacitySet() const {
    if (fCapacity <= 0) throw EStreamError("TCircularStream Error Capacity is not set");
}

std::int64_t TkvCircularStream::Write(const void* buffer, std::int64_t count) {
    // This test comes before the capacity check, so with no capacity set any positive count raises
    // this error.
    if (count > fCapacity) throw EStreamError("TCircularStream Error Count > fCapacity");
    CheckCapacitySet();
    // A negative position or count writes nothing and returns 0.
    if (fPosition < 0 || count < 0) return 0;
    const std::int64_t newEnd = CheckedAdd(fPosition, count);
    if (newEnd <= 0) return 0;

    if (fPosition > fSize) {
        // Writing after a hole: the held data restarts here.
        fStartPos = fPosition;
        fSize = newEnd;
    } else if (fPosition < fStartPos && newEnd < fSize) {
        // A write that starts before the held range and ends inside it would land in the
        // ring slots of newer held bytes: restart the held range at the write instead.
        fStartPos = fPosition;
        fSize = newEnd;
    } else if (newEnd > fSize) {
        fSize = newEnd;
        if (fSize - fStartPos > fCapacity) fStartPos = fSize - fCapacity;
    }

    const auto cap = static_cast<std::size_t>(fCapacity);
    // With capacity 100, position 250 and 80 bytes, slots 50..99 take the first 50 bytes and slots
    // 0..29 the rest. The second copy is empty when nothing wraps.
    const auto slot = static_cast<std::size_t>(fPosition % fCapacity);
    const auto n = static_cast<std::size_t>(count);
    const std::size_t first = std::min(n, cap - slot);
    const auto* src = static_cast<const std::uint8_t*>(buffer);
    std::uint8_t* memory = Memory();
    std::memcpy(memory + slot, src, first);
    std::memcpy(memory, src + first, n - first);
    fPosition = newEnd;
    return count;
}

std::int64_t TkvCircularStream::Read(void* buffer, std::int64_t count) {
    CheckCapacitySet();
    // A position more than one capacity behind the end refers to bytes already overwritten.
    if (fSize - fPosition > fCapacity)
        throw EStreamError("TCircularStream Error (fSize - fPosition) > fCapacity");
    if (fPosition < 0 || count < 0) return 0;
    std::int64_t n = fSize - fPosition;
    if (n <= 0) return 0;
    // Before the held range (after a restart) the ring slots hold newer bytes.
    if (fPosition < fStartPos) throw EStreamError("TCircularStream Error fPosition < fStartPos");
    n = std::min(n, count);

    const auto cap = static_cast<std::size_t>(fCapacity);
    const auto slot = static_cast<std::size_t>(fPosition % fCapacity);
    const auto un = static_cast<std::size_t>(n);
    const std::size_t first = std::min(un, cap - slot);
    auto* dst = static_cast<std::uint8_t*>(buffer);
    const std::uint8_t* memory = Memory();
    std::memcpy(dst, memory + slot, first);
    std::memcpy(dst + first, memory, un - first);
    fPosition += n;
    return n;
}

std::int64_t TkvCircularStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    fPosition = SeekPosition(fPosition, offset, origin, [&] { return fSize; });
    return fPosition;
}

std::int64_t TkvCircularStream::Available() const {
    // Returns 0 where Read would raise.
    if (fPosition < fStartPos) return 0;
    return std::max<std::int64_t>(0, fSize - fPosition);
}

void TkvCircularStream::Clear() {
    fStartPos = 0;
    fSize = 0;
    fPosition = 0;
    std::fill(fMemory.begin(), fMemory.end(), std::uint8_t{0});
}

void TkvCircularStream::SetCapacity(std::int32_t aCapacity) {
    if (aCapacity <= 0)
        throw EStreamError("TCircularStream Error invalid capacity " + std::to_string(aCapacity));
    // The memory comes with the first read or write: many rings are never used.
    fMemory.clear();
    fCapacity = aCapacity;
}

std::uint8_t* TkvCircularStream::Memory() {
    if (fMemory.empty()) fMemory.assign(static_cast<std::size_t>(fCapacity), 0);
    return fMemory.data();
}

void TkvCircularStreamEx::SetMode(TCircularStreamMode aMode) {
    if (aMode == fMode) return;
    // Entering write mode saves fPosition as the read cursor and resumes the write cursor. Leaving
    // it does the reverse.
    if (aMode == csWrite) {
        fReadPos = fPosition;
        fPosition = fWritePos;
    } else {
        fWritePos = fPosition;
        fPosition = fReadPos;
    }
    fMode = aMode;
}

} // namespace kestrova
