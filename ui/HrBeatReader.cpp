/*
 * Runs beat reads on one worker thread that is fed through a single pending slot. Start fills the
 * slot under fLock and wakes the thread; Execute takes the job, reads outside the lock and reports
 * through fDone. fWanted holds the ticket whose beats are still wanted: Start sets it to the new
 * ticket, Cancel and Stop set it to 0, and Read checks it between windows, so an outdated read
 * stops early. fRunning and fIdle let Cancel(true) wait until the worker lets go of its job, and
 * fStopping ends the loop before Stop joins the thread.
 */
#include "ui/HrBeatReader.h"

#include "base/Debug.h"
#include "signal/BeatPaging.h"

#include <exception>
#include <memory>
#include <string>

namespace kestrova {

THrBeatReader::THrBeatReader(TDone aDone) : fDone(std::move(aDone)) {}

THrBeatReader::~THrBeatReader() {
    Stop();
}

std::uint64_t THrBeatReader::Start(TEcgSignalOpener aOpen, std::int32_t aTimeLength) {
    std::lock_guard lock(fLock);
    if (fStopping) return 0;
    // Tickets start at 1, so 0 stays free to mean none.
    const std::uint64_t ticket = ++fLastTicket;
    fWanted = ticket;
    fPending = TJob{ticket, std::move(aOpen), aTimeLength};
    // The thread starts with the first read: a strip that never shows a recording has none.
    if (!fThread.joinable()) fThread = std::thread([this] { Execute(); });
    fWake.notify_one();
    return ticket;
}

void THrBeatReader::Cancel(bool aWait) {
    std::unique_lock lock(fLock);
    fWanted = 0;
    fPending.reset();
    // fRunning turns false only once Execute loops back, after Read's local reader has been
    // destroyed and any fDone call has returned.
    if (aWait) fIdle.wait(lock, [this] { return !fRunning; });
}

void THrBeatReader::Stop() {
    {
        std::lock_guard lock(fLock);
        fStopping = true;
        fWanted = 0;
        fPending.reset();
        fWake.notify_one();
    }
    // The join happens outside the lock, because the worker needs fLock to see fStopping.
    if (fThread.joinable()) fThread.join();
}

bool THrBeatReader::Busy() const {
    std::lock_guard lock(fLock);
    return fRunning || fPending.has_value();
}

void THrBeatReader::Execute() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(fLock);
            // The top of each turn marks the thread idle, both on the first turn and after each
            // finished job.
            fRunning = false;
            fIdle.notify_all();
            fWake.wait(lock, [this] { return fStopping || fPending.has_value(); });
            if (fStopping) return;
            job = std::move(*fPending);
            fPending.reset();
            fRunning = true;
        }
        std::optional<TBeatArray> beats = Read(job);
        // A cancel after this look still finds the ticket changed on the main thread.
        if (fWanted == job.Ticket) fDone(job.Ticket, std::move(beats));
    }
}

std::optional<TBeatArray> THrBeatReader::Read(const TJob& aJob) const {
    const auto cancelled = [this, ticket = aJob.Ticket] { return fWanted != ticket; };
    try {
        if (cancelled() || !aJob.Open) return std::nullopt;
        const std::unique_ptr<TEcgSignal> reader = aJob.Open();
        if (!reader) return std::nullopt;
        return ReadBeatWindows(*reader, 0, aJob.TimeLength, cWindowMs, cancelled);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Reading the beats failed: ") + e.what());
    } catch (...) {
        DebugMsg("Reading the beats failed");
    }
    return std::nullopt;
}

} // namespace kestrova
