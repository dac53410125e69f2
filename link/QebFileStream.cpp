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
    TQebFileStream* fOwner;
};

TQebFileStream::TQebFileStream(TQEBCommunicator* aRecCom, const TRecFileInfo& aFileInfo)
    : fFileInfo(aFileInfo) {
    SetRecCom(aRecCom);
}

TQebFileStream::~TQebFileStream() {
    DetachSink();
}

void TQebFileStream::SetRecCom(TQEBCommunicator* aValue) {
    fRecCom = aValue;
}

void TQebFileStream::SetReadTimeOut(std::optional<std::chrono::milliseconds> aValue) {
    std::lock_guard lock(fCriticalSection);
    fReadTimeOut = aValue;
}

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

std::int64_t TQebFileStream::Available(std::int64_t aPos) {
    std::int64_t count = 0;
    {
        std::lock_guard lock(fCriticalSection);
        if (aPos >= fCircularStream.StartPos() && aPos < fCircularStream.GetSize())
            count = fCircularStream.GetSize() - aPos;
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
    {
        std::lock_guard lock(fCriticalSection);
        const auto count = std::min<std::int64_t>(aCount, static_cast<std::int64_t>(aData.size()));
        fCircularStream.Seek(aPos, TSeekOrigin::soBeginning);
        fCircularStream.Write(aData.data(), count);
        fReceivedEnd = std::max(fReceivedEnd, aPos + count);
        fLastSign = TClock::now();
        start = fCircularStream.StartPos();
    }
    Msg("W " + std::to_string(aPos) + "/" + std::to_string(aCount) + " s" + std::to_string(start));
    fDataEvent.Set();
}

void TQebFileStream::HFileDataErrorEvent() {
    Abort();
}

void TQebFileStream::HRequestAlive() {
    {
        std::lock_guard lock(fCriticalSection);
        fLastSign = TClock::now();
    }
    fDataEvent.Set();
}

void TQebFileStream::DetachSink() {
    std::shared_ptr<TSink> sink;
    {
        std::lock_guard lock(fCriticalSection);
        sink = std::move(fSink);
    }
    if (sink) sink->Detach();
}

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
        fAbort = false;
    }
    const std::int64_t p = FPosition;
    const std::int64_t size = fFileInfo.rFileSize;
    Msg("Read " + std::to_string(p) + "/" + std::to_string(aCount));
    if (aCount <= 0 || p < 0 || p >= size) return 0;
    const std::int64_t need = std::min(aCount, size - p);
    const std::int64_t a = Available(p);
    if (a < need) {
        const std::int64_t s = (p + a) / cSpanAlign * cSpanAlign;
        const std::int64_t end = ((p + aCount) / cSpanAlign + 1) * cSpanAlign;
        const std::int64_t length = std::min(std::max(end - s, cSpanAlign), size - s);
        FetchSpan(s, length);
    }
    std::lock_guard lock(fCriticalSection);
    fCircularStream.Seek(p, TSeekOrigin::soBeginning);
    const std::int64_t n = fCircularStream.Read(aBuffer, need);
    FPosition = p + n;
    return n;
}

void TQebFileStream::FetchSpan(std::int64_t aStart, std::int64_t aLength) {
    TQEBCommunicator* com = fRecCom.load();
    if (!com) throw EStreamError("Error Read abort");
    auto sink = std::make_shared<TSink>(*this);
    std::shared_ptr<TSink> previous;
    std::chrono::milliseconds limit{};
    {
        std::lock_guard lock(fCriticalSection);
        previous = std::exchange(fSink, sink);
        fReceivedEnd = aStart;
        fLastSign = TClock::now();
        limit = ReadTimeOut();
    }
    if (previous) previous->Detach();
    com->GetFilePortion(fFileInfo.rName, aStart, aLength, sink);
    Msg("R " + std::to_string(aStart) + "/" + std::to_string(aLength));

    const std::int64_t target = aStart + aLength;
    for (;;) {
        TClock::time_point deadline;
        {
            std::lock_guard lock(fCriticalSection);
            if (fAbort) break;
            if (fReceivedEnd >= target) return;
            deadline = fLastSign + limit;
        }
        if (TClock::now() >= deadline) {
            Msg("Read time-out " + std::to_string(aStart) + "/" + std::to_string(aLength));
            break;
        }
        // The event stays set until waited on, so a portion arriving after the check
        // above ends this wait at once.
        fDataEvent.WaitAndResetUntil(deadline);
    }
    // What the request may still deliver goes nowhere.
    DetachSink();
    throw EStreamError("Error Read abort");
}

} // namespace kestrova
