#pragma once
// A read-only, seekable stream over one file on a recorder. Missing parts are fetched
// through the communicator's portion download in spans aligned to 32 KiB, and the reading
// thread blocks until they have arrived; the last 3,276,800 bytes received are kept, so
// reading goes forwards or back by less than that. Never read it on the communicator's
// worker thread, which delivers the bytes.
//
// Each request carries a sink of its own stream, so several streams may share one
// communicator: portions only ever reach the stream that asked, and a stream detaches
// only its own sinks. A read waits until its span has arrived, a request failed, Abort
// was called, or nothing was heard of the requests (queued, taken up, a portion) for the
// read time-out; the last three raise "Error Read abort". A reader going forwards through
// the file finds the next span asked for already.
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
#include <vector>

namespace kestrova {

class TQEBCommunicator;

class TQebFileStream : public TStream {
public:
    using TClock = std::chrono::steady_clock;

    static constexpr std::int32_t cRingCapacity = 3276800; // 100 spans of 32 KiB
    static constexpr std::int64_t cSpanAlign = 32768;
    // A longer read is served in pieces whose spans the ring holds whole.
    static constexpr std::int64_t cMaxReadPiece = cRingCapacity / 2;
    // After a read that continued the spans asked for before, spans of cReadAhead bytes
    // are asked for until cReadAheadDepth bytes past the read are asked for.
    static constexpr std::int64_t cReadAhead = 2 * cSpanAlign;
    static constexpr std::int64_t cReadAheadDepth = 2 * cReadAhead;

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
    // Available without the lock and the log line; the caller holds the lock.
    std::int64_t HeldFrom(std::int64_t aPos);
    // Asks for a span: a fresh one starts a new chain, otherwise it continues the chain
    // at its end.
    void AskFor(std::int64_t aStart, std::int64_t aLength, bool aFresh);
    // Waits until the chain has brought the bytes before aEnd; raises "Error Read abort".
    void WaitFor(std::int64_t aEnd);
    // Detaches every sink of the chain.
    void ResetChain();
    std::chrono::milliseconds ReadTimeOut() const;
    static void Msg(const std::string& aText);

    std::atomic<std::int64_t> FPosition{0};
    TRecFileInfo fFileInfo;
    std::atomic<TQEBCommunicator*> fRecCom{nullptr};
    std::mutex fReadLock; // one read at a time

    std::mutex fCriticalSection; // the members below
    TkvCircularStream fCircularStream{cRingCapacity};
    bool fAbort = false;
    // The chain: spans asked for one after another, each behind the last, which the
    // worker serves in order; their sinks in order.
    std::vector<std::shared_ptr<TSink>> fChain;
    bool fChainFailed = false;
    std::int64_t fChainEnd = 0;     // end of the last span asked for
    std::int64_t fReceivedEnd = 0;  // the chain's bytes have come up to here
    std::int64_t fWaitTarget = 0;   // the reader waits for the bytes before this
    TClock::time_point fLastSign{}; // the last sign of the chain
    std::optional<std::chrono::milliseconds> fReadTimeOut;

    TEvent fDataEvent; // set when the reader's bytes are there, on failure and on abort
};

} // namespace kestrova
