#pragma once
// A stream over an operating-system file.

#include "base/Stream.h"

#include <filesystem>
#include <optional>

namespace kestrova {

enum TFileOpenMode {
    fmOpenRead,      // existing file, read only
    fmOpenWrite,     // existing file, write only
    fmOpenReadWrite, // existing file, read and write
    fmCreate,        // create or truncate, read and write
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError ("Cannot open file ...") or EFCreateError ("Cannot create file ...").
    TFileStream(const std::filesystem::path& path, TFileOpenMode mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t ReadAt(std::int64_t pos, void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

    // Pushes written bytes to the disk; raises EStreamError on failure.
    void Flush();
    // Starts writing the bytes written so far (aCount bytes from aOffset; 0: to the end) to
    // the disk without waiting for it, so that a later Flush of a long file has little left
    // to wait for.
    void StartWriteBack(std::int64_t aOffset = 0, std::int64_t aCount = 0);
    const std::filesystem::path& FileName() const { return fPath; }
    int Handle() const { return fFd; }

    // The advisory whole-file lock (flock) a writer holds while its file is incomplete;
    // programs that honour it leave such a file alone. False when another open of the
    // file holds a lock in the way. Closing the stream releases it.
    bool TryLockExclusive();
    void Unlock();

private:
    std::filesystem::path fPath;
    int fFd = -1;
};

// True while another open of the file holds the exclusive advisory lock (a writer at
// work); false when it holds none or the file cannot be opened.
bool FileWriteLocked(const std::filesystem::path& path);

// Renames aFrom to aTo unless a file has that name, also on a file system without
// RENAME_NOREPLACE (through a hard link, which cannot replace either). 0 when renamed,
// else the errno: EEXIST when aTo exists, ENOENT when aFrom is gone.
int RenameNoReplace(const std::filesystem::path& aFrom, const std::filesystem::path& aTo);

// Reads a whole regular file (links followed) of at most aMaxSize bytes; nothing when it
// does not exist. A FIFO, device or folder is refused without waiting on it, as is a file
// that is or grows larger. Raises EFOpenError or EStreamError with the reason.
std::optional<Bytes> ReadRegularFile(const std::filesystem::path& aPath, std::uint64_t aMaxSize);

// Writes data to a temporary file beside path and renames it over path, so readers
// never see a half-written file. Raises EFCreateError or EStreamError.
void WriteFileAtomically(const std::filesystem::path& path, ByteSpan data);

} // namespace kestrova
