/*
 * Default bodies for TStream's non-abstract members, built on the virtual Read, Write and Seek.
 * Size is found by seeking, loops turn partial transfers into exact ones, and CopyFrom moves data
 * between streams in chunks.
 */
#include "base/Stream.h"

#include "base/Numeric.h"

#include <algorithm>

namespace kestrova {

// Seeks to the end for the size, then back to the saved position, so the caller's position is
// unchanged.
std::int64_t TStream::GetSize() {
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream does not support SetSize");
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    // Read may move fewer bytes than asked, hence the loop; a return of 0 or less raises before
    // count is reached.
    while (done < count) {
        const std::int64_t n = Read(p + done, count - done);
        if (n <= 0) throw EStreamError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = Write(p + done, count - done);
        if (n <= 0) throw EStreamError("Stream write error");
        done += n;
    }
}

Bytes TStream::ReadBytes(std::int64_t count) {
    if (count < 0) throw ERangeError("Range check error");
    // The vector is sized to what remains. Size 100, position 90 and count 50 give 10 bytes; a
    // position past the end gives none.
    const std::int64_t left = std::max<std::int64_t>(0, GetSize() - GetPosition());
    Bytes out(CheckedCast<std::size_t>(std::min(count, left)));
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(out.size())) {
        const std::int64_t n = Read(out.data() + done, static_cast<std::int64_t>(out.size()) - done);
        if (n <= 0) break;
        done += n;
    }
    out.resize(static_cast<std::size_t>(done));
    return out;
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    constexpr std::int64_t cChunk = 1 << 16;
    // The buffer holds at most one 64 KiB chunk, so count 100000 copies 65536 and then 34464
    // bytes. A short source raises from ReadBuffer after the earlier chunks were already written.
    Bytes buf(static_cast<std::size_t>(std::min(count, cChunk)));
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = std::min(count - done, cChunk);
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

} // namespace kestrova
