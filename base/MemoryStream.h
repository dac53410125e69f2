#pragma once
// A growable in-memory stream.

#include "base/Stream.h"

#include <filesystem>

namespace kestrova {

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(Bytes data) : fData(std::move(data)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(fData.size()); }
    void SetSize(std::int64_t newSize) override;

    void Clear();
    std::uint8_t* Memory() { return fData.data(); }
    const Bytes& Data() const { return fData; }
    Bytes Take(); // moves the bytes out and leaves the stream empty

    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::filesystem::path& path);
    void SaveToStream(TStream& target) const;
    // Written to a temporary name and renamed, so a failed save leaves no partial file.
    void SaveToFile(const std::filesystem::path& path) const;

private:
    Bytes fData;
    std::int64_t fPosition = 0;
};

} // namespace kestrova
