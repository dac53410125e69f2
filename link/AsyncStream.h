#pragma once
// Lets a writer and a reader work on one stream at once: each uses its own view with a
// position of its own, and every positioned read or write is one seek-and-transfer of
// the shared source under the helper's lock. The source is not owned.
//
// Destruction order: the views are freed before the lock; no view may be in use then.

#include "base/Event.h"
#include "base/Stream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kestrova {

class TAsyncStreamHelper;

// One view of a TAsyncStreamHelper's source; one thread uses a view at a time.
class TPostitionStream : public TStream {
public:
    explicit TPostitionStream(TAsyncStreamHelper& aOwnerStream) : fOwnerStream(aOwnerStream) {}

    std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
    std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
    std::int64_t GetSize() override;

private:
    std::int64_t fPosition = 0;
    TAsyncStreamHelper& fOwnerStream;
};

class TAsyncStreamHelper {
public:
    explicit TAsyncStreamHelper(TStream& aSrcStream);
    TAsyncStreamHelper(const TAsyncStreamHelper&) = delete;
    TAsyncStreamHelper& operator=(const TAsyncStreamHelper&) = delete;

    // Under the lock: position the source at aPos and transfer; the count done.
    std::int64_t ReadPos(void* aBuffer, std::int64_t aCount, std::int64_t aPos);
    std::int64_t WritePos(const void* aBuffer, std::int64_t aCount, std::int64_t aPos);
    // Under the lock, as the writer may be growing the source.
    std::int64_t GetSize();
    void Abort();
    bool Aborted() const { return fAbort; }

    TPostitionStream& ReadStream() { return *fReadStream; }
    TPostitionStream& WriteStream() { return *fWriteStream; }

private:
    std::atomic<bool> fAbort{false};
    std::mutex fCriticalSection;
    TStream& fSrcStream;
    TEvent fDataEvent;
    std::unique_ptr<TPostitionStream> fReadStream;
    std::unique_ptr<TPostitionStream> fWriteStream;
};

} // namespace kestrova
