/*
 * Implements the byte-vector stream: a position indexes into the vector, writes past the end grow
 * it, and reads stop at its end. Loading from a file goes through TFileStream, and saving goes
 * through WriteFileAtomically.
 */
#include "base/MemoryStream.h"

#include "base/FileStream.h"
#include "base/Numeric.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(fData.size());
    if (count <= 0 || fPosition < 0 || fPosition >= size) return 0;
    const std::int64_t n = std::min(count, size - fPosition);
    std::memcpy(buffer, fData.data() + fPosition, static_cast<std::size_t>(n));
    fPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0 || fPosition < 0) return 0;
    // The end is computed with an overflow check, so a huge count raises ERangeError before any
    // resize. For example, writing 2 bytes at position 10 of a 4-byte stream grows the data to 12
    // bytes.
    const std::int64_t end = CheckedAdd(fPosition, count);
    if (end > static_cast<std::int64_t>(fData.size())) fData.resize(CheckedCast<std::size_t>(end));
    std::memcpy(fData.data() + fPosition, buffer, static_cast<std::size_t>(count));
    fPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    fPosition =
        SeekPosition(fPosition, offset, origin, [&] { return static_cast<std::int64_t>(fData.size()); });
    return fPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EStreamError("Stream write error");
    fData.resize(CheckedCast<std::size_t>(newSize));
    // The position is clamped to the new size, e.g. position 100 after SetSize(40) becomes 40.
    fPosition = std::min(fPosition, newSize);
}

void TMemoryStream::Clear() {
    fData.clear();
    fPosition = 0;
}

Bytes TMemoryStream::Take() {
    // The Clear call then resets the position and leaves the moved-from vector empty.
    Bytes out = std::move(fData);
    Clear();
    return out;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // Rewinds the source first, so all of it is loaded whatever its position was.
    source.SetPosition(0);
    Bytes data = source.ReadBytes(source.GetSize());
    fData = std::move(data);
    fPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& path) {
    TFileStream f(path, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& target) const {
    target.WriteBuffer(fData.data(), static_cast<std::int64_t>(fData.size()));
}

void TMemoryStream::SaveToFile(const std::filesystem::path& path) const {
    WriteFileAtomically(path, fData);
}

} // namespace kestrova
