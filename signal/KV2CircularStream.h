#pragma once
// Byte rings with absolute 64-bit positions. TkvCircularStream keeps the last bytes
// written, up to its capacity, and fails a read of bytes already overwritten;
// TkvCircularStreamEx keeps separate read and write cursors for a producer and a
// consumer. No locking: an instance is used from one thread at a time.

#include "base/Stream.h"

namespace kestrova {

class TkvCircularStream : public TStream {
public:
    TkvCircularStream() = default;
    explicit TkvCircularStream(std::int32_t aCapacity) { SetCapacity(aCapacity); }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return fSize; }

    // Bytes readable from the current position (0 when it lies before the held range).
    std::int64_t Available() const;
    void Clear();
    // (Re)sizes the ring, zero-filled, without touching the positions; 0 or less is refused.
    void SetCapacity(std::int32_t aCapacity);

    std::int32_t Capacity() const { return fCapacity; }
    std::int64_t StartPos() const { return fStartPos; }

protected:
    void CheckCapacitySet() const;
    // The ring's bytes, allocated zero-filled on first use.
    std::uint8_t* Memory();

    Bytes fMemory;
    std::int64_t fSize = 0;
    std::int64_t fPosition = 0;
    std::int32_t fCapacity = 0;
    std::int64_t fStartPos = 0;
};

enum TCircularStreamMode { csWrite = 0, csRead = 1 };

class TkvCircularStreamEx : public TkvCircularStream {
public:
    using TkvCircularStream::TkvCircularStream;

    // Saves the current position as the cursor of the mode left and resumes the
    // cursor of the mode entered.
    void SetMode(TCircularStreamMode aMode);
    TCircularStreamMode Mode() const { return fMode; }

private:
    std::int64_t fWritePos = 0;
    std::int64_t fReadPos = 0;
    TCircularStreamMode fMode = csWrite;
};

} // namespace kestrova
