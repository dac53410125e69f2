#pragma once
// Reads every beat of a recording on a thread of its own, through a reader with its own
// file handle, so that the heart-rate strip can paint before a day's beats are in. One read
// runs at a time; a newer read, or a cancel, ends the one running at its next window and
// its beats are never handed over.
//
// Destruction order: Stop (also run by the destructor) cancels the read and joins the
// thread, so the done handler is never called once Stop has returned.

#include "signal/EcgSignal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova {

class THrBeatReader {
public:
    // Milliseconds of beats read between two looks at a cancel.
    static constexpr std::int32_t cWindowMs = 10 * 60 * 1000;

    // Called on the reader's thread with the ticket of a read that was not cancelled and its
    // beats, or nothing when the recording could not be opened or read there.
    using TDone = std::function<void(std::uint64_t aTicket, std::optional<TBeatArray> aBeats)>;

    explicit THrBeatReader(TDone aDone);
    ~THrBeatReader();
    THrBeatReader(const THrBeatReader&) = delete;
    THrBeatReader& operator=(const THrBeatReader&) = delete;

    // Cancels the read running or waiting and queues the beats of [0, aTimeLength] of what
    // aOpen opens; returns the read's ticket (never 0). Ignored (0) once Stop has begun.
    std::uint64_t Start(TEcgSignalOpener aOpen, std::int32_t aTimeLength);
    // Cancels the read running or waiting; with aWait, returns once its reader is closed.
    void Cancel(bool aWait);
    // Cancels and joins the thread. Idempotent.
    void Stop();
    // A read is queued or running.
    bool Busy() const;

private:
    struct TJob {
        std::uint64_t Ticket = 0;
        TEcgSignalOpener Open;
        std::int32_t TimeLength = 0;
    };

    void Execute();
    std::optional<TBeatArray> Read(const TJob& aJob) const;

    TDone fDone;
    mutable std::mutex fLock;
    std::condition_variable fWake; // a job or the stop for the thread
    std::condition_variable fIdle; // the thread let go of a job
    std::optional<TJob> fPending;
    bool fRunning = false;  // the thread holds a job
    bool fStopping = false; // Stop has begun
    std::uint64_t fLastTicket = 0;
    // The ticket whose beats are still wanted; 0 for none. The running read looks at it.
    std::atomic<std::uint64_t> fWanted{0};
    std::thread fThread;
};

} // namespace kestrova
