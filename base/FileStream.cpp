/*
 * Wraps a POSIX file descriptor as a stream and adds whole-file helpers: advisory flock locking
 * and probing, no-replace renaming, bounded reading of regular files and atomic replacement. Every
 * blocking system call is retried on EINTR. Read, ReadAt and Write report failure as a count of 0,
 * while open, seek, resize and flush failures raise EStreamError subclasses carrying the strerror
 * text. The constructor owns the descriptor, which the destructor closes.
 */
#include "base/FileStream.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kestrova {

namespace {

std::string SysError(int err) {
    return std::strerror(err);
}

} // namespace

TFileStream::TFileStream(const std::filesystem::path& path, TFileOpenMode mode) : fPath(path) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmOpenRead:
        flags |= O_RDONLY;
        break;
    case fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case fmCreate:
        // fmCreate truncates an existing file to zero length and otherwise creates it with mode
        // 0666 less the process umask.
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    do {
        fFd = ::open(path.c_str(), flags, 0666);
    } while (fFd < 0 && errno == EINTR);
    if (fFd < 0) {
        const int err = errno;
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file \"" + path.string() + "\". " + SysError(err));
        throw EFOpenError("Cannot open file \"" + path.string() + "\". " + SysError(err));
    }
    struct stat st {};
    // A read-only open of a directory succeeds, so the descriptor's type is checked and a
    // directory is refused as EISDIR; a failing fstat is let through.
    if (::fstat(fFd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fFd);
        fFd = -1;
        throw EFOpenError("Cannot open file \"" + path.string() + "\". " + SysError(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (fFd >= 0) ::close(fFd);
}

bool TFileStream::TryLockExclusive() {
    int rc = 0;
    do {
        rc = ::flock(fFd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void TFileStream::Unlock() {
    ::flock(fFd, LOCK_UN);
}

bool FileWriteLocked(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // Only EWOULDBLOCK counts as locked, since a shared lock conflicts with an exclusive one
    // alone; any other failure reports false.
    const bool locked = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases the probe's own lock
    return locked;
}

int RenameNoReplace(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) {
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting. EINVAL or ENOSYS mean the kernel
    // or file system lacks the flag, and only then is the link fallback used.
    if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link fails with EEXIST when aTo exists, so the fallback cannot overwrite either; once
    // linked, the old name is removed.
    if (::link(aFrom.c_str(), aTo.c_str()) != 0) return errno;
    ::unlink(aFrom.c_str());
    return 0;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Counts beyond ssize_t are clipped, so a call may return fewer bytes than asked; 0 means end
    // of file or an error.
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(count, std::numeric_limits<ssize_t>::max()));
    ssize_t n;
    do {
        n = ::read(fFd, buffer, want);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : n;
}

std::int64_t TFileStream::ReadAt(std::int64_t pos, void* buffer, std::int64_t count) {
    // pread leaves the stream position unchanged, so ReadAt can be mixed with sequential reads.
    if (count <= 0 || pos < 0) return 0;
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(count, std::numeric_limits<ssize_t>::max()));
    ssize_t n;
    do {
        n = ::pread(fFd, buffer, want, pos);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : n;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(count, std::numeric_limits<ssize_t>::max()));
    ssize_t n;
    do {
        n = ::write(fFd, buffer, want);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : n;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(fFd, offset, whence);
    if (r < 0) throw EStreamError("Stream seek error: " + SysError(errno));
    return r;
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (newSize < 0 || ::ftruncate(fFd, newSize) != 0) throw EStreamError("Stream write error");
    // A position past the new end is pulled back to it, e.g. position 100 after SetSize(40)
    // becomes 40; ftruncate itself leaves the offset alone.
    if (GetPosition() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

void TFileStream::Flush() {
    if (::fsync(fFd) != 0) throw EStreamError("Stream flush error: " + SysError(errno));
}

void TFileStream::StartWriteBack(std::int64_t aOffset, std::int64_t aCount) {
    // Only a hint: a file system that cannot do it still writes everything at Flush.
    (void)::sync_file_range(fFd, aOffset, aCount, SYNC_FILE_RANGE_WRITE);
}

std::optional<Bytes> ReadRegularFile(const std::filesystem::path& aPath, std::uint64_t aMaxSize) {
    // Non-blocking, so opening a FIFO returns at once; a regular file reads as usual.
    int fd;
    do {
        fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A missing file, or a path through a non-folder, reads as absent; every other open
        // failure raises.
        if (err == ENOENT || err == ENOTDIR) return std::nullopt;
        throw EFOpenError("Cannot open file \"" + aPath.string() + "\". " + SysError(err));
    }
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw EFOpenError("Cannot open file \"" + aPath.string() + "\". " + SysError(errno));
    if (!S_ISREG(st.st_mode)) throw EFOpenError("Not a regular file: \"" + aPath.string() + "\"");
    const auto tooLarge = [&] { return EStreamError("File too large: \"" + aPath.string() + "\""); };
    if (static_cast<std::uint64_t>(st.st_size) > aMaxSize) throw tooLarge();
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        // One byte beyond the bound tells a file that grew meanwhile.
        if (have == data.size()) {
            if (have > aMaxSize) throw tooLarge();
            // Growth doubles the buffer, to at least 4096 bytes, but never past aMaxSize + 1. For
            // example, with aMaxSize 10000 and 8192 bytes held, the buffer grows to 10001, so a
            // read that fills that last byte proves the file too large.
            data.resize(std::min<std::uint64_t>(aMaxSize + 1, std::max<std::uint64_t>(have * 2, 4096)));
        }
        ssize_t n;
        do {
            n = ::read(fd, data.data() + have, data.size() - have);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw EStreamError("Read error: \"" + aPath.string() + "\". " + SysError(errno));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > aMaxSize) throw tooLarge();
    data.resize(have);
    return data;
}

void WriteFileAtomically(const std::filesystem::path& path, ByteSpan data) {
    std::filesystem::path tmp = path;
    // Unique per process and call, so two writers of one path never share a temporary.
    static std::atomic<std::uint64_t> counter{0};
    tmp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    try {
        TFileStream f(tmp, fmCreate);
        f.WriteBuffer(data);
        // Flushes before the rename, so the data reaches the disk before the final name points at
        // it.
        f.Flush();
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw;
    }
    std::error_code ec;
    // On POSIX, std::filesystem::rename replaces an existing path in one step, so readers see
    // either the old file or the new one.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw EFCreateError("Cannot create file \"" + path.string() + "\". " + ec.message());
    }
}

} // namespace kestrova
