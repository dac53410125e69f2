/*
 * Serves reads of one recorder file from a ring buffer that portion requests to the communicator
 * fill. ReadPiece checks under the lock what the ring holds and whether the pending chain of spans
 * will bring the rest. It then waits, extends the chain at its end, or starts a fresh chain at the
 * span holding the first missing byte. Portions arrive on another thread through a sink whose
 * callbacks write them into the ring and set the event. Any failure to fetch detaches the chain
 * and raises.
 */
#include "link/QebFileStream.h"

#include "base/Debug.h"
#include "base/Errors.h"
#include "link/QebCom.h"

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace kestrova {

// Hands the portions of one request to its stream until the stream detaches it; a
// delivery in progress finishes before Detach returns.
class TQebFileStream::TSink : public IFilePortionSink {
public:
    explicit TSink(TQebFileStream& aOwner) : fOwner(&aOwner) {}

    void PortionStarted() override {
        std::lock_guard lock(fLock);
        if (fOwner) fOwner->HRequestAlive();
    }
    void PortionData(ByteSpan aData, std::int64_t aPos, std::int64_t aCount) override {
        std::lock_guard lock(fLock);
        if (fOwner) fOwner->HFileDataEvent(aData, aPos, aCount);
    }
    void PortionFailed() override {
        std::lock_guard lock(fLock);
        if (fOwner) fOwner->HFileDataErrorEvent();
    }
    void Detach() {
        std::lock_guard lock(fLock);
        fOwner = nullptr;
    }

private:
    std::mutex fLock;
    // Null after Detach; every callback checks it under fLock, so portions of a detached request
    // are dropped.
    TQebFileStream* fOwner;
};

TQebFileStream::TQebFileStream(TQEBCommunicator* aRecCom, const TRecFileInfo& aFileInfo)
    : fFileInfo(aFileInfo) {
    SetRecCom(aRecCom);
}

TQebFileStream::~TQebFileStream() {
    ResetChain();
}

void TQebFileStream::SetRecCom(TQEBCommunicator* aValue) {
    fRecCom = aValue;
}

void TQebFileStream::SetReadTimeOut(std::optional<std::chrono::milliseconds> aValue) {
    std::lock_guard lock(fCriticalSection);
    fReadTimeOut = aValue;
}

// Without an override this is twice the reply time-out: a 3000 ms reply time-out gives 6000 ms.
// With no communicator, the base class default is doubled.
std::chrono::milliseconds TQebFileStream::ReadTimeOut() const {
    if (fReadTimeOut) return *fReadTimeOut;
    const TQEBCommunicator* com = fRecCom.load();
    const std::uint32_t reply = com ? com->GetReplyTimeOut() : TBaseCommunicator::cReplyTimeOut;
    return std::chrono::milliseconds(2 * static_cast<std::int64_t>(reply));
}

void TQebFileStream::Msg(const std::string& aText) {
    DebugMsg(std::to_string(static_cast<long>(gettid())) + " " + aText);
}

std::int64_t TQebFileStream::Write(const void*, std::int64_t) {
    return 0;
}

std::int64_t TQebFileStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    FPosition = SeekPosition(FPosition, aOffset, aOrigin, [this] { return fFileInfo.rFileSize; });
    return FPosition;
}

// StartPos is the oldest byte the ring holds and GetSize its end in file positions. A ring holding
// 100000..200000 gives 50000 for aPos 150000.
std::int64_t TQebFileStream::HeldFrom(std::int64_t aPos) {
    if (aPos < fCircularStream.StartPos() || aPos >= fCircularStream.GetSize()) return 0;
    return fCircularStream.GetSize() - aPos;
}

std::int64_t TQebFileStream::Available(std::int64_t aPos) {
    std::int64_t count = 0;
    {
        std::lock_guard lock(fCriticalSection);
        count = HeldFrom(aPos);
    }
    Msg("Available " + std::to_string(aPos) + "/" + std::to_string(count));
    return count;
}

void TQebFileStream::Abort() {
    {
        std::lock_guard lock(fCriticalSection);
        fAbort = true;
    }
    fDataEvent.Set();
}

void TQebFileStream::HFileDataEvent(ByteSpan aData, std::int64_t aPos, std::int64_t aCount) {
    std::int64_t start = 0;
    bool wake = false;
    {
        std::lock_guard lock(fCriticalSection);
        // The chain's spans are served in order; a portion anywhere but at the end of
        // what arrived means one of them was cut short.
        if (fChainFailed || aPos != fReceivedEnd) {
            // Once set, every later portion is dropped until ResetChain clears the flag.
            fChainFailed = true;
            wake = true;
        } else {
            // Never writes more than was actually delivered, even when aCount claims more.
            const auto count = std::min<std::int64_t>(aCount, static_cast<std::int64_t>(aData.size()));
            fCircularStream.Seek(aPos, TSeekOrigin::soBeginning);
            fCircularStream.Write(aData.data(), count);
            fReceivedEnd = aPos + count;
            fLastSign = TClock::now();
            wake = fReceivedEnd >= fWaitTarget;
        }
        start = fCircularStream.StartPos();
    }
    Msg("W " + std::to_string(aPos) + "/" + std::to_string(aCount) + " s" + std::to_string(start));
    // The reader only needs waking once its bytes are there; its deadline is taken from
    // the last sign each time it wakes, so a portion without a wake-up still moves it.
    if (wake) fDataEvent.Set();
}

void TQebFileStream::HFileDataErrorEvent() {
    {
        std::lock_guard lock(fCriticalSection);
        fChainFailed = true;
    }
    fDataEvent.Set();
}

void TQebFileStream::HRequestAlive() {
    std::lock_guard lock(fCriticalSection);
    fLastSign = TClock::now();
}

// Sinks are detached after the lock is released. Detach waits for a delivery in progress, and that
// delivery takes fCriticalSection, so detaching under it would deadlock.
void TQebFileStream::ResetChain() {
    std::vector<std::shared_ptr<TSink>> chain;
    {
        std::lock_guard lock(fCriticalSection);
        chain.swap(fChain);
        fChainFailed = false;
    }
    for (auto& sink : chain)
        sink->Detach();
}

// Pieces stop at the first short one. For example, 4,000,000 bytes go as 1,638,400, 1,638,400 and
// 723,200.
std::int64_t TQebFileStream::Read(void* aBuffer, std::int64_t aCount) {
    std::lock_guard readLock(fReadLock);
    auto* out = static_cast<std::uint8_t*>(aBuffer);
    std::int64_t done = 0;
    while (done < aCount) {
        const std::int64_t piece = std::min(aCount - done, cMaxReadPiece);
        const std::int64_t n = ReadPiece(out + done, piece);
        done += std::max<std::int64_t>(n, 0);
        if (n < piece) break;
    }
    return done;
}

std::int64_t TQebFileStream::ReadPiece(std::uint8_t* aBuffer, std::int64_t aCount) {
    {
        std::lock_guard lock(fCriticalSection);
        // Clearing here means an Abort made before this piece began does not end its wait.
        fAbort = false;
    }
    const std::int64_t p = FPosition;
    const std::int64_t size = fFileInfo.rFileSize;
    Msg("Read " + std::to_string(p) + "/" + std::to_string(aCount));
    if (aCount <= 0 || p < 0 || p >= size) return 0;
    const std::int64_t need = std::min(aCount, size - p);
    // What is held and whether the chain brings the rest, seen at one moment: portions
    // keep arriving meanwhile.
    std::int64_t a = 0;
    std::int64_t chainEnd = 0;
    bool follows = false;
    {
        std::lock_guard lock(fCriticalSection);
        a = HeldFrom(p);
        const std::int64_t missing = p + a; // the first byte not held
        // The chain brings the gap only while it is healthy and the first missing byte lies
        // between what arrived and the chain's end. A byte before fReceivedEnd came and has left
        // the ring.
        follows = !fChain.empty() && !fChainFailed && missing >= fReceivedEnd && missing <= fChainEnd;
        chainEnd = fChainEnd;
    }
    Msg("Available " + std::to_string(p) + "/" + std::to_string(a));
    bool streaming = false;
    if (a < need) {
        const std::int64_t missing = p + a;
        // Rounds the read's end up past the next span boundary, capped at the size. For p 40000
        // and aCount 1000, (41000/32768+1)*32768 gives 65536.
        const std::int64_t end = std::min(((p + aCount) / cSpanAlign + 1) * cSpanAlign, size);
        if (follows && p + need <= chainEnd) {
            WaitFor(p + need); // asked for already
        } else if (follows) {
            AskFor(chainEnd, end - chainEnd, false);
            WaitFor(end);
        } else {
            // A fresh chain starts at the boundary at or before the first missing byte. It is at
            // least one span long but never runs past the file: a missing byte at 70000 gives s
            // 65536.
            const std::int64_t s = missing / cSpanAlign * cSpanAlign;
            const std::int64_t length = std::min(std::max(end - s, cSpanAlign), size - s);
            AskFor(s, length, true);
            WaitFor(s + length);
        }
        // Read-ahead follows only reads that continued a chain.
        streaming = follows;
    }
    std::int64_t n = 0;
    {
        std::lock_guard lock(fCriticalSection);
        fCircularStream.Seek(p, TSeekOrigin::soBeginning);
        n = fCircularStream.Read(aBuffer, need);
        // Read-ahead starts from the chain's current end. After a piece ending at 65536 with
        // chainEnd 65536, it asks for 64 KiB at 65536 and 131072, stopping at 196608, 128 KiB past
        // the read.
        chainEnd = fChainEnd;
        streaming = streaming && !fChainFailed;
    }
    FPosition = p + n;
    // A reader going through the file in order finds the next span on its way already.
    for (; streaming && chainEnd < size && chainEnd - (p + n) < cReadAheadDepth; chainEnd += cReadAhead)
        AskFor(chainEnd, std::min(cReadAhead, size - chainEnd), false);
    return n;
}

void TQebFileStream::AskFor(std::int64_t aStart, std::int64_t aLength, bool aFresh) {
    TQEBCommunicator* com = fRecCom.load();
    // A missing communicator raises the same error as a lost request.
    if (!com) throw EStreamError("Error Read abort");
    // Runs before the lock is taken, since ResetChain takes it itself and must detach outside it.
    if (aFresh) ResetChain();
    auto sink = std::make_shared<TSink>(*this);
    {
        std::lock_guard lock(fCriticalSection);
        // A fresh chain counts arrivals from its own start. A continued one keeps its received
        // end, so its portions fit only in order.
        if (aFresh) fReceivedEnd = aStart;
        fChain.push_back(sink);
        fChainEnd = aStart + aLength;
        // Counts the time-out from this request, not from an older sign.
        fLastSign = TClock::now();
    }
    // Sent after the sink joins the chain, so even the first portion finds fReceivedEnd and
    // fChainEnd in place.
    com->GetFilePortion(fFileInfo.rName, aStart, aLength, sink);
    Msg("R " + std::to_string(aStart) + "/" + std::to_string(aLength));
}

void TQebFileStream::WaitFor(std::int64_t aEnd) {
    std::chrono::milliseconds limit{};
    {
        std::lock_guard lock(fCriticalSection);
        // HFileDataEvent compares arrivals with this to decide when to wake the reader.
        fWaitTarget = aEnd;
        limit = ReadTimeOut();
    }
    for (;;) {
        TClock::time_point deadline;
        {
            std::lock_guard lock(fCriticalSection);
            // Abort and failure are checked before arrival, so either raises even when the bytes
            // are already there.
            if (fAbort || fChainFailed) break;
            if (fReceivedEnd >= aEnd) return;
            // Each portion or alive signal moves fLastSign, so the wait lasts as long as the
            // requests show progress.
            deadline = fLastSign + limit;
        }
        if (TClock::now() >= deadline) {
            Msg("Read time-out " + std::to_string(aEnd));
            break;
        }
        // The event stays set until waited on, so a portion arriving after the check
        // above ends this wait at once.
        fDataEvent.WaitAndResetUntil(deadline);
    }
    // What the chain may still deliver goes nowhere; the next read asks afresh.
    ResetChain();
    throw EStreamError("Error Read abort");
}

} // namespace kestrova
