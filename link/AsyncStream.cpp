/*
 * Each view keeps only its own position and forwards every transfer to the helper. The helper
 * seeks the shared source and transfers under one lock, so neither view can move the source
 * between the other's seek and transfer.
 */
#include "link/AsyncStream.h"

namespace kestrova {

std::int64_t TPostitionStream::Read(void* aBuffer, std::int64_t aCount) {
    const std::int64_t n = fOwnerStream.ReadPos(aBuffer, aCount, fPosition);
    // A failed or empty transfer leaves the position where it was.
    if (n > 0) fPosition += n;
    return n;
}

std::int64_t TPostitionStream::Write(const void* aBuffer, std::int64_t aCount) {
    const std::int64_t n = fOwnerStream.WritePos(aBuffer, aCount, fPosition);
    if (n > 0) fPosition += n;
    return n;
}

std::int64_t TPostitionStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    // The size, when the origin needs it, comes through the helper under its lock.
    fPosition = SeekPosition(fPosition, aOffset, aOrigin, [this] { return fOwnerStream.GetSize(); });
    return fPosition;
}

std::int64_t TPostitionStream::GetSize() {
    return fOwnerStream.GetSize();
}

TAsyncStreamHelper::TAsyncStreamHelper(TStream& aSrcStream)
    : fSrcStream(aSrcStream), fReadStream(std::make_unique<TPostitionStream>(*this)),
      fWriteStream(std::make_unique<TPostitionStream>(*this)) {}

std::int64_t TAsyncStreamHelper::ReadPos(void* aBuffer, std::int64_t aCount, std::int64_t aPos) {
    std::lock_guard lock(fCriticalSection);
    fSrcStream.Seek(aPos, TSeekOrigin::soBeginning);
    return fSrcStream.Read(aBuffer, aCount);
}

std::int64_t TAsyncStreamHelper::WritePos(const void* aBuffer, std::int64_t aCount, std::int64_t aPos) {
    std::lock_guard lock(fCriticalSection);
    fSrcStream.Seek(aPos, TSeekOrigin::soBeginning);
    return fSrcStream.Write(aBuffer, aCount);
}

std::int64_t TAsyncStreamHelper::GetSize() {
    std::lock_guard lock(fCriticalSection);
    return fSrcStream.GetSize();
}

void TAsyncStreamHelper::Abort() {
    // The flag is set before the event, so a waiter the event wakes sees Aborted() as true.
    fAbort = true;
    fDataEvent.Set();
}

} // namespace kestrova
