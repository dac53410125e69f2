/*
 * Implements the communicator engine. RxData appends bytes from any thread to the ring under
 * fCriticalSection and wakes the worker once the pending read can be served. ProcQueue, on the
 * worker, takes queued modes one at a time and runs them through the virtual SetMode, whose code
 * reads replies with DoRead. fCurrenPos is an absolute stream offset checked against the ring's
 * StartPos and GetSize; falling behind StartPos means bytes were overwritten, which
 * RecoverOverflow reports and skips. An aborting error makes a blocked read return 0, after which
 * ProcQueue resets both abort flags and goes idle.
 */
#include "link/QebBaseCom.h"

#include "base/Errors.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

namespace kestrova {

// fIn_Buffer is sized so DoReadComm can take a whole frame of up to cMaxFrameLength bytes;
// fProcThread, declared last, starts only after every other member is built.
TBaseCommunicator::TBaseCommunicator(IMainThreadDispatcher& aDispatcher)
    : fIn_Buffer(static_cast<std::size_t>(cMaxFrameLength)), fGuard(aDispatcher),
      fProcThread(std::make_unique<TProcThread>([this] { ProcQueue(); })) {}

TBaseCommunicator::~TBaseCommunicator() {
    Shutdown();
}

void TBaseCommunicator::Shutdown() {
    // The exchange lets this run once, however many destructors in the hierarchy call it.
    if (fShutdownDone.exchange(true)) return;
    fDestroying = true;
    fAbort = true;
    fShutdownEvent.Set();
    fProcThread->QueueData(); // a waiting read sees the flags and returns 0 at once
    fProcThread->FinishThread();
    // Comes after the join, so events posted by the last mode are among those cancelled.
    fGuard.Cancel();
}

void TBaseCommunicator::RunOnUiThread(std::function<void()> aCall) {
    fGuard.Post(std::move(aCall));
}

void TBaseCommunicator::RxData(const void* aData, std::int64_t aSize) {
    LogMessage(2, FormatText("RxData %d", {std::to_string(aSize)}));
    if (aSize <= 0 || aData == nullptr) return;
    const auto* bytes = static_cast<const std::uint8_t*>(aData);
    bool enough = false;
    {
        std::lock_guard lock(fCriticalSection);
        fCircularStream.SetMode(csWrite);
        // The ring takes at most its capacity per write; a larger delivery keeps its tail.
        for (std::int64_t done = 0; done < aSize;) {
            const std::int64_t n = std::min<std::int64_t>(aSize - done, cRingCapacity);
            fCircularStream.Seek(0, TSeekOrigin::soEnd);
            fCircularStream.Write(bytes + done, n);
            done += n;
        }
        // Wakes the worker only when the length the current DoRead waits for is available;
        // otherwise its deadline ends the wait.
        enough = fCircularStream.GetSize() - fCurrenPos >= fBytesToRead;
    }
    if (enough) fProcThread->QueueData();
}

void TBaseCommunicator::SendPacket(ByteSpan) {}

void TBaseCommunicator::QueueWork(std::int32_t aMode) {
    {
        std::lock_guard lock(fModesLock);
        fModesList.push_back(aMode);
    }
    fProcThread->QueueWork();
}

void TBaseCommunicator::DoPurgeComm() {
    std::lock_guard lock(fCriticalSection);
    // Skips everything received so far by moving the read position to the end; the ring itself is
    // not cleared.
    fCurrenPos = fCircularStream.GetSize();
}

void TBaseCommunicator::DoSeek(std::int64_t aDelta) {
    std::lock_guard lock(fCriticalSection);
    // No check here: a position moved before StartPos is caught by RecoverOverflow on the next
    // read or peek.
    fCurrenPos += aDelta;
}

std::int64_t TBaseCommunicator::ReadPosition() {
    std::lock_guard lock(fCriticalSection);
    return fCurrenPos;
}

std::int64_t TBaseCommunicator::ReceivedEnd() {
    std::lock_guard lock(fCriticalSection);
    return fCircularStream.GetSize();
}

std::int64_t TBaseCommunicator::Unread() {
    std::lock_guard lock(fCriticalSection);
    // The max counts a lost stretch from the oldest byte held: with fCurrenPos 100, StartPos 500
    // and size 16,884, unread is 16,384.
    return fCircularStream.GetSize() - std::max(fCurrenPos, fCircularStream.StartPos());
}

bool TBaseCommunicator::RecoverOverflow() {
    std::int64_t lost = 0;
    {
        std::lock_guard lock(fCriticalSection);
        if (fCurrenPos >= fCircularStream.StartPos()) return false;
        lost = fCircularStream.StartPos() - fCurrenPos;
        fCurrenPos = fCircularStream.StartPos();
    }
    // Not a time-out, so this also sets fAbortByOther, and the running mode's read returns 0.
    Error(qcErrorUnknown, true, "ErrorRxOverflow " + std::to_string(lost));
    return true;
}

std::int64_t TBaseCommunicator::PeekUnread(void* aBuffer, std::int64_t n) {
    RecoverOverflow();
    std::lock_guard lock(fCriticalSection);
    // Checked again under the lock, as RxData may overwrite bytes between RecoverOverflow and this
    // point.
    if (fCurrenPos < fCircularStream.StartPos()) return 0;
    fCircularStream.SetMode(csRead);
    fCircularStream.Seek(fCurrenPos, TSeekOrigin::soBeginning);
    return fCircularStream.Read(aBuffer, n);
}

std::int64_t TBaseCommunicator::DoRead(void* aBuffer, std::int64_t n) {
    LogMessage(2, FormatText("DoRead1 %d %d", {std::to_string(Unread()), std::to_string(n)}));
    {
        std::lock_guard lock(fCriticalSection);
        // Recorded so RxData wakes this read once n bytes are unread.
        fBytesToRead = n;
    }
    for (;;) {
        if (RecoverOverflow()) return 0;
        if (Unread() >= n) break;
        // Once aborted or destroying, a read that would have to wait gives up at once.
        if (fAbort || fDestroying) {
            LogMessage(1, "DoRead fAbort");
            return 0;
        }
        TClock::time_point deadline;
        {
            std::lock_guard lock(fCriticalSection);
            deadline = fDeadline;
        }
        if (deadline == TClock::time_point::max())
            fProcThread->DataEvent().WaitAndReset();
        else if (!fProcThread->DataEvent().WaitAndResetUntil(deadline)) {
            // The worker's own deadline: the time-out works while the main thread is busy.
            ResetTimeOut();
            // Sets fAbort through Error; the next pass still returns the data if n bytes arrived
            // meanwhile, otherwise it returns 0.
            WaiteTimeOut();
        }
        if (Unread() < n)
            LogMessage(2, FormatText("DoRead1 %d %d", {std::to_string(Unread()), std::to_string(n)}));
    }
    LogMessage(2, "DoRead2");
    std::int64_t got = 0;
    {
        std::lock_guard lock(fCriticalSection);
        // Bytes overwritten since the check above fail this read instead of the ring.
        if (fCurrenPos < fCircularStream.StartPos()) return 0;
        fCircularStream.SetMode(csRead);
        fCircularStream.Seek(fCurrenPos, TSeekOrigin::soBeginning);
        got = fCircularStream.Read(aBuffer, n);
        // Advances only by what the ring gave back.
        fCurrenPos += got;
    }
    LogMessage(3, ">");
    LogMessageRaw(3, ByteSpan(static_cast<const std::uint8_t*>(aBuffer), static_cast<std::size_t>(got)));
    return got;
}

std::int64_t TBaseCommunicator::DoReadComm(std::int64_t n) {
    // A length outside 0 to the buffer's 16,384 bytes returns 0 without waiting.
    if (n < 0 || n > static_cast<std::int64_t>(fIn_Buffer.size())) return 0;
    return DoRead(fIn_Buffer.data(), n);
}

void TBaseCommunicator::DoTxData(ByteSpan aData) {
    LogMessage(3, "<");
    LogMessageRaw(3, aData);
    // A throwing handler becomes an aborting error instead of escaping into the worker.
    try {
        if (auto handler = fOnTxData.Get()) handler(*this, aData);
    } catch (const std::exception& e) {
        Error(qcErrorUnknown, true, std::string("ErrorOnTxData :") + e.what());
    } catch (...) {
        Error(qcErrorUnknown, true, "ErrorOnTxData :");
    }
}

void TBaseCommunicator::DoRecvPacket(ByteSpan aData) {
    if (auto handler = fOnRecvPacket.Get()) handler(*this, aData);
}

void TBaseCommunicator::Error(TQebComError aError, bool aAbort, const std::string& aMessage) {
    if (aAbort) {
        // A time-out sets only fAbort, so ClearTimeOutAbort can undo it for a retry; any other
        // aborting error marks fAbortByOther too.
        if (aError != qcErrorTimeout) fAbortByOther = true;
        fAbort = true;
    }
    DoError(aError, aMessage);
}

void TBaseCommunicator::DoError(TQebComError aError, const std::string& aMessage) {
    LogMessage(1, aMessage);
    RunOnUiThread([this, aError, aMessage] {
        if (fOnError) fOnError(*this, aError, aMessage);
    });
}

std::string TBaseCommunicator::FormatLogTime(std::chrono::system_clock::time_point aTime) {
    const std::time_t t = std::chrono::system_clock::to_time_t(aTime);
    std::tm local{};
    localtime_r(&t, &local);
    // The millisecond part comes from the epoch count, so 12:03:04 and 250 ms give "12:03:04.250".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count() % 1000;
    // Sixteen bytes hold the twelve characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

void TBaseCommunicator::LogMessage(std::int32_t aLevel, const std::string& aMessage) {
    if (aLevel > fLogLevel) return;
    std::string line = FormatLogTime(std::chrono::system_clock::now()) + " " + aMessage;
    RunOnUiThread([this, line = std::move(line)] {
        if (fOnLog) fOnLog(*this, line);
    });
}

std::string TBaseCommunicator::HexDump(ByteSpan aData) {
    static constexpr char cHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(8 + aData.size() * 4);
    const auto offset = [&](std::size_t at) {
        // The offset is four hex digits, so row 2 starts "0010:".
        for (int shift = 12; shift >= 0; shift -= 4)
            text += cHex[(at >> shift) & 0xF];
        text += ':';
    };
    offset(0);
    for (std::size_t i = 0; i < aData.size(); ++i) {
        text += ' ';
        text += cHex[aData[i] >> 4];
        text += cHex[aData[i] & 0xF];
        if ((i + 1) % 16 == 0) {
            text += "\r\n";
            offset(i + 1);
        }
    }
    return text;
}

void TBaseCommunicator::LogMessageRaw(std::int32_t aLevel, ByteSpan aData) {
    // Checked before the dump is built, so a filtered-out level costs no formatting.
    if (aLevel > fLogLevel) return;
    LogMessage(aLevel, HexDump(aData));
}

void TBaseCommunicator::SetMode(std::int32_t aMode) {
    // Virtual: ProcQueue calls through it, so a descendant's version runs the mode.
    fMode = aMode;
}

void TBaseCommunicator::SetIdle() {
    // Clears the deadline, marks no mode running and wakes the worker so ProcQueue takes the next
    // queued mode.
    ResetTimeOut();
    fMode = 0;
    fProcThread->QueueWork();
}

void TBaseCommunicator::ProcQueue() {
    if (fDestroying) return;
    // A mode still running leaves the queue untouched until SetIdle.
    if (fMode == 0) {
        std::int32_t next = 0;
        bool have = false;
        {
            std::lock_guard lock(fModesLock);
            if (!fModesList.empty()) {
                next = fModesList.front();
                fModesList.pop_front();
                fMode = next; // seen running from the moment it leaves the queue
                have = true;
            }
        }
        // Run outside the lock so that a mode may queue further modes.
        if (have) {
            try {
                SetMode(next);
            } catch (...) {
                fAbortByOther = true;
                fAbort = true;
            }
        }
    }
    // Not while destroying, so the abort Shutdown set stays and keeps reads failing.
    if (fAbort && !fDestroying) {
        fAbortByOther = false;
        fAbort = false;
        SetIdle();
    }
}

void TBaseCommunicator::ClearTimeOutAbort() {
    if (!fDestroying && !fAbortByOther) fAbort = false;
}

void TBaseCommunicator::ClearAbort() {
    if (fDestroying) return;
    fAbortByOther = false;
    fAbort = false;
}

bool TBaseCommunicator::DoWait(std::chrono::milliseconds aTime) {
    if (fDestroying) return false;
    // Shutdown's event ends the wait early; the wait's result is ignored and only the destroying
    // flag decides the answer.
    fShutdownEvent.WaitAndResetUntil(TClock::now() + aTime);
    return !fDestroying;
}

bool TBaseCommunicator::ModeActive(std::initializer_list<std::int32_t> aModes) {
    std::lock_guard lock(fModesLock);
    // Same lock as the hand-over at the queue's head, so a mode is never between the queue and
    // fMode unseen.
    for (std::int32_t mode : aModes)
        if (fMode == mode || std::find(fModesList.begin(), fModesList.end(), mode) != fModesList.end())
            return true;
    return false;
}

bool TBaseCommunicator::ModeQueued(std::int32_t aMode) {
    std::lock_guard lock(fModesLock);
    return std::find(fModesList.begin(), fModesList.end(), aMode) != fModesList.end();
}

void TBaseCommunicator::SetTimeOut(std::uint32_t aMilliseconds) {
    std::lock_guard lock(fCriticalSection);
    // DoRead reads this deadline on each pass, so a new time-out applies to a read already
    // waiting.
    fDeadline = TClock::now() + std::chrono::milliseconds(aMilliseconds);
}

void TBaseCommunicator::ResetTimeOut() {
    std::lock_guard lock(fCriticalSection);
    fDeadline = TClock::time_point::max();
}

void TBaseCommunicator::WaiteTimeOut() {
    Error(qcErrorTimeout, true, "ErrorTimeout");
    // Also wakes the data event, so a read waiting on it sees the abort.
    fProcThread->QueueData();
}

} // namespace kestrova
