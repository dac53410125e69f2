#pragma once
// A read-only, seekable stream over one file on a recorder. Missing parts are fetched
// through the communicator's portion download in spans aligned to 32 KiB, and the reading
// thread blocks until they have arrived; the last 3,276,800 bytes received are kept, so
// reading goes forwards or back by less than that. Never read it on the communicator's
// worker thread, which delivers the bytes.
//
// Each request carries a sink of its own stream, so several streams may share one
// communicator: portions only ever reach the stream that asked, and a stream detaches
// only its own sinks. A read waits until its span has arrived, the request failed, Abort
// was called, or nothing was heard of the request (queued, taken up, a portion) for the
// read time-out; the last three raise "Error Read abort".
//
// Destruction order: the destructor detaches the pending sink (waiting for a portion being
// delivered into this stream) before the ring and the event are freed. The communicator
// must outlive the stream's reads.

#include "base/Event.h"
#include "base/Stream.h"
#include "link/QebComRecords.h"
#include "signal/KV2CircularStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova {

class TQEBCommunicator;

class TQebFileStream : public TStream {
public:
    using TClock = std::chrono::steady_clock;

    static constexpr std::int32_t cRingCapacity = 3276800; // 100 spans of 32 KiB
    static constexpr std::int64_t cSpanAlign = 32768;
    // A longer read is served in pieces whose spans the ring holds whole.
    static constexpr std::int64_t cMaxReadPiece = cRingCapacity / 2;

    TQebFileStream(TQEBCommunicator* aRecCom, const TRecFileInfo& aFileInfo);
    ~TQebFileStream() override;

    void SetRecCom(TQEBCommunicator* aValue);
    TQEBCommunicator* RecCom() const { return fRecCom.load(); }
    const TRecFileInfo& FileInfo() const { return fFileInfo; }

    std::int64_t GetSize() override { return fFileInfo.rFileSize; }
    // Raises "Error Read abort" when the bytes could not be fetched; a position before 0
    // or at the end reads nothing and asks for nothing.
    std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
    // Writing is not supported: nothing is written.
    std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
    // No bounds are enforced.
    std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;

    // Bytes held from aPos onwards (0 before the oldest byte held or past the newest).
    std::int64_t Available(std::int64_t aPos);
    // Ends a waiting read with "Error Read abort".
    void Abort();
    // How long a read waits without a sign of its request; unset, twice the
    // communicator's reply time-out.
    void SetReadTimeOut(std::optional<std::chrono::milliseconds> aValue);

private:
    class TSink;
    friend class TSink;

    // On the worker thread, through the sink of the pending request.
    void HFileDataEvent(ByteSpan aData, std::int64_t aPos, std::int64_t aCount);
    void HFileDataErrorEvent();
    void HRequestAlive();

    std::int64_t ReadPiece(std::uint8_t* aBuffer, std::int64_t aCount);
    // Asks for the span and waits for it; raises "Error Read abort".
    void FetchSpan(std::int64_t aStart, std::int64_t aLength);
    void DetachSink();
    std::chrono::milliseconds ReadTimeOut() const;
    static void Msg(const std::string& aText);

    std::atomic<std::int64_t> FPosition{0};
    TRecFileInfo fFileInfo;
    std::atomic<TQEBCommunicator*> fRecCom{nullptr};
    std::mutex fReadLock; // one read at a time

    std::mutex fCriticalSection; // the members below
    TkvCircularStream fCircularStream{cRingCapacity};
    bool fAbort = false;
    std::int64_t fReceivedEnd = 0;  // end of the bytes the pending request delivered
    TClock::time_point fLastSign{}; // the last sign of the pending request
    std::shared_ptr<TSink> fSink;   // the pending request's
    std::optional<std::chrono::milliseconds> fReadTimeOut;

    TEvent fDataEvent; // set on every portion, failure and abort
};

} // namespace kestrova
