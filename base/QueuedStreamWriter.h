#pragma once
// Encodes items into bytes and writes them to a stream on a thread of its own, so that
// the caller prepares its next item while the last one is encoded and written. At most
// a fixed number of items wait: Write blocks the caller while the queue is full. A write
// or encoding error stops the writing; it is raised by the next Write and by Finish.
//
// The stream belongs to the writer's thread from construction until Finish returns (or
// the writer is destroyed); the caller must not touch it meanwhile. The destructor
// writes what is queued unless writing failed, then joins the thread.

#include "base/ByteOrder.h"
#include "base/Errors.h"
#include "base/Stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

template <class TItem> class TQueuedStreamWriter {
public:
    // Appends the bytes of an item to aOut (emptied before each item).
    using TEncode = std::function<void(const TItem& aItem, Bytes& aOut)>;

    // Called on the writer's thread after each item is written.
    using TWritten = std::function<void()>;

    TQueuedStreamWriter(TStream& aStream, std::size_t aMaxQueued, TEncode aEncode, TWritten aWritten = {})
        : fStream(aStream), fMaxQueued(std::max<std::size_t>(aMaxQueued, 1)), fEncode(std::move(aEncode)),
          fWritten(std::move(aWritten)), fThread([this] { Run(); }) {}

    ~TQueuedStreamWriter() {
        try {
            Finish();
        } catch (...) {
            // The owner that wants the error calls Finish itself.
        }
    }
    TQueuedStreamWriter(const TQueuedStreamWriter&) = delete;
    TQueuedStreamWriter& operator=(const TQueuedStreamWriter&) = delete;

    // Queues aItem; aUnits is what it holds in the caller's own units (frames, records).
    void Write(TItem aItem, std::int64_t aUnits) {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [&] { return fFailure || fStopping || fQueue.size() < fMaxQueued; });
        RaiseFailure();
        if (fStopping) throw EKestrovaError("Writing has already finished");
        fQueue.push_back(TEntry{std::move(aItem), aUnits});
        fChanged.notify_all();
    }

    // Waits until every queued item is written and joins the thread; raises the error
    // that stopped the writing, if any. Later calls only raise it again.
    void Finish() {
        {
            std::lock_guard lock(fLock);
            fStopping = true;
            fChanged.notify_all();
        }
        if (fThread.joinable()) fThread.join();
        std::lock_guard lock(fLock);
        RaiseFailure();
    }

    // The units of the items written whole so far.
    std::int64_t UnitsWritten() const {
        std::lock_guard lock(fLock);
        return fUnitsWritten;
    }

    // An item written earlier, to fill again without new allocations; a default one when
    // none is left.
    TItem SpareItem() {
        std::lock_guard lock(fLock);
        if (fSpare.empty()) return TItem{};
        TItem item = std::move(fSpare.back());
        fSpare.pop_back();
        return item;
    }

private:
    struct TEntry {
        TItem Item;
        std::int64_t Units = 0;
    };

    void RaiseFailure() const {
        if (fFailure) std::rethrow_exception(fFailure);
    }

    void Run() {
        Bytes out;
        std::unique_lock lock(fLock);
        while (true) {
            fChanged.wait(lock, [&] { return fStopping || !fQueue.empty(); });
            if (fQueue.empty()) return; // stopping, and everything is written
            TEntry entry = std::move(fQueue.front());
            fQueue.pop_front();
            fChanged.notify_all(); // room for the caller's next item
            lock.unlock();
            std::exception_ptr failure;
            try {
                out.clear();
                fEncode(entry.Item, out);
                fStream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
                if (fWritten) fWritten();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                // What is still queued is dropped: the stream ends where writing failed.
                fFailure = failure;
                fQueue.clear();
                fChanged.notify_all();
                return;
            }
            fUnitsWritten += entry.Units;
            if (fSpare.size() <= fMaxQueued) fSpare.push_back(std::move(entry.Item));
        }
    }

    TStream& fStream;
    const std::size_t fMaxQueued;
    const TEncode fEncode;
    const TWritten fWritten;
    mutable std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<TEntry> fQueue;
    std::vector<TItem> fSpare;
    std::int64_t fUnitsWritten = 0;
    std::exception_ptr fFailure;
    bool fStopping = false;
    std::thread fThread; // last: started once the fields above exist
};

} // namespace kestrova
