#pragma once
// The stream shape every file and format unit works with: read, write, seek, size,
// position, with the raising ReadBuffer/WriteBuffer helpers on top.

#include "base/ByteOrder.h"
#include "base/Numeric.h"

#include <cstdint>

namespace kestrova {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The position a seek leads to from aPosition; aSize() is asked only from the end.
template <class TSizeQuery>
std::int64_t SeekPosition(std::int64_t aPosition, std::int64_t aOffset, TSeekOrigin aOrigin,
                          TSizeQuery aSize) {
    switch (aOrigin) {
    case TSeekOrigin::soBeginning:
        return aOffset;
    case TSeekOrigin::soCurrent:
        return CheckedAdd(aPosition, aOffset);
    case TSeekOrigin::soEnd:
        return CheckedAdd(static_cast<std::int64_t>(aSize()), aOffset);
    }
    return aPosition;
}

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Read and Write move at most count bytes and return how many moved (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Reads at an absolute position; where the stream's position stands afterwards is
    // left open (a file reads without moving it).
    virtual std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t count) {
        Seek(pos, TSeekOrigin::soBeginning);
        return Read(buffer, count);
    }
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Returns the new absolute position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t GetSize();
    // Streams that cannot be resized raise EStreamError.
    virtual void SetSize(std::int64_t newSize);

    std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    std::int64_t Size() { return GetSize(); }
    std::int64_t Position() { return GetPosition(); }

    // Move exactly count bytes or raise "Stream read error" / "Stream write error".
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void ReadBuffer(MutableByteSpan out) { ReadBuffer(out.data(), static_cast<std::int64_t>(out.size())); }
    void WriteBuffer(ByteSpan in) { WriteBuffer(in.data(), static_cast<std::int64_t>(in.size())); }
    // Reads count bytes (fewer at the end of the stream) into a new vector.
    Bytes ReadBytes(std::int64_t count);

    // Copies count bytes from source's current position; count 0 copies the whole
    // source from its beginning. Returns the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

} // namespace kestrova
