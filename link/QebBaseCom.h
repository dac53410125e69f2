#pragma once
// The transport-independent engine under the recorder protocol: a receive ring fed by the
// port, one worker thread that runs queued modes one at a time, a blocking read with a
// reply deadline, and error and log events for the main thread.
//
// Destruction order: Shutdown() (the first thing every descendant's destructor calls)
// sets the abort and destroying flags, wakes a waiting read, joins the worker after the
// running mode has ended and cancels the events still queued for the main thread; only
// then are the ring, the lock and the mode list freed. The owner stops the port's
// deliveries to RxData before it destroys the communicator, and never destroys it from
// one of the communicator's own handlers on the worker thread.

#include "base/ByteOrder.h"
#include "base/Event.h"
#include "base/LockedHandler.h"
#include "base/MainThread.h"
#include "base/ProcThread.h"
#include "signal/KV2CircularStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova {

enum TQebComError {
    qcErrorCrcHeader = 0,
    qcWarningSeekHead,
    qcErrorCrc,
    qcErrorClassMode,
    qcErrorTimeout,
    qcErrorUnknown
};

class TBaseCommunicator {
public:
    using TLogProc = std::function<void(TBaseCommunicator& aSender, const std::string& aMessage)>;
    using TDataProc = std::function<void(TBaseCommunicator& aSender, ByteSpan aData)>;
    using TErrorProc =
        std::function<void(TBaseCommunicator& aSender, TQebComError aError, const std::string& aMessage)>;

    static constexpr std::int32_t cRingCapacity = 16384;
    // The longest frame taken: one that fits the receive ring whole.
    static constexpr std::int32_t cMaxFrameLength = cRingCapacity;
    static constexpr std::uint32_t cReplyTimeOut = 10000;

    explicit TBaseCommunicator(IMainThreadDispatcher& aDispatcher);
    virtual ~TBaseCommunicator();
    TBaseCommunicator(const TBaseCommunicator&) = delete;
    TBaseCommunicator& operator=(const TBaseCommunicator&) = delete;

    // The port hands in received bytes; any thread.
    void RxData(const void* aData, std::int64_t aSize);
    virtual void SendPacket(ByteSpan aData);
    void QueueWork(std::int32_t aMode);

    // Handlers of OnTxData and OnRecvPacket run on the worker thread; OnError and OnLog
    // run on the main thread.
    void SetOnTxData(TDataProc aHandler) { fOnTxData.Set(std::move(aHandler)); }
    TDataProc GetOnTxData() const { return fOnTxData.Get(); }
    void SetOnRecvPacket(TDataProc aHandler) { fOnRecvPacket.Set(std::move(aHandler)); }
    TDataProc GetOnRecvPacket() const { return fOnRecvPacket.Get(); }
    void SetOnError(TErrorProc aHandler) { fOnError = std::move(aHandler); }
    const TErrorProc& GetOnError() const { return fOnError; }
    void SetOnLog(TLogProc aHandler) { fOnLog = std::move(aHandler); }
    const TLogProc& GetOnLog() const { return fOnLog; }
    void SetLogLevel(std::int32_t aLevel) { fLogLevel = aLevel; }
    std::int32_t GetLogLevel() const { return fLogLevel; }
    std::int32_t Mode() const { return fMode; }
    // The reply time-out that every exchange arms; injectable so tests run in milliseconds.
    void SetReplyTimeOut(std::uint32_t aMilliseconds) { fReplyTimeOut = aMilliseconds; }
    std::uint32_t GetReplyTimeOut() const { return fReplyTimeOut; }

    // Text of a hex dump in rows of 16 bytes, each row led by its offset.
    static std::string HexDump(ByteSpan aData);
    // Local time as "hh:nn:ss.zzz".
    static std::string FormatLogTime(std::chrono::system_clock::time_point aTime);

protected:
    using TClock = std::chrono::steady_clock;

    void Shutdown();
    bool Destroying() const { return fDestroying; }
    bool Aborted() const { return fAbort; }
    // Before a retry: clears the abort flag when only a reply time-out set it (never once
    // destruction has begun or another error aborted the mode).
    void ClearTimeOutAbort();
    // For a mode that goes on after a failed exchange, whatever failed it: the next read
    // waits for its reply again (never once destruction has begun).
    void ClearAbort();
    // Waits, ending early when destruction begins; false once destroying.
    bool DoWait(std::chrono::milliseconds aTime);
    // True when one of the modes runs or waits in the queue (checked in one step, so a
    // mode just taken from the queue is seen running).
    bool ModeActive(std::initializer_list<std::int32_t> aModes);
    // True when the mode waits in the queue (not counting one running).
    bool ModeQueued(std::int32_t aMode);
    void RunOnUiThread(std::function<void()> aCall);

    virtual void DoPurgeComm();
    virtual void Error(TQebComError aError, bool aAbort, const std::string& aMessage);
    virtual void DoTxData(ByteSpan aData);
    virtual void DoRecvPacket(ByteSpan aData);
    virtual void DoError(TQebComError aError, const std::string& aMessage);
    virtual void LogMessage(std::int32_t aLevel, const std::string& aMessage);
    void LogMessageRaw(std::int32_t aLevel, ByteSpan aData);
    virtual void SetMode(std::int32_t aMode);
    void SetIdle();
    virtual void ProcQueue();
    virtual void SetTimeOut(std::uint32_t aMilliseconds);
    virtual void ResetTimeOut();
    virtual void WaiteTimeOut();

    void DoSeek(std::int64_t aDelta);
    // Blocks the worker until n bytes are unread; 0 when aborted, timed out or destroying.
    std::int64_t DoRead(void* aBuffer, std::int64_t n);
    std::int64_t DoReadComm(std::int64_t n);
    // Bytes received and not read yet (a lost stretch counts from the oldest byte held).
    std::int64_t Unread();
    // Copies up to n unread bytes without consuming them.
    std::int64_t PeekUnread(void* aBuffer, std::int64_t n);
    std::int64_t ReadPosition();
    // Position just past the last byte received.
    std::int64_t ReceivedEnd();

    // Header and payload of the frame being received.
    Bytes fIn_Buffer;

private:
    // Reports bytes overwritten before they were read and moves the read position to
    // the oldest byte held, so later modes work again; true when bytes were lost.
    bool RecoverOverflow();

    std::mutex fCriticalSection; // the ring, fCurrenPos, fBytesToRead and the deadline
    TkvCircularStreamEx fCircularStream{cRingCapacity};
    std::int64_t fCurrenPos = 0;
    std::int64_t fBytesToRead = 0;
    TClock::time_point fDeadline = TClock::time_point::max();

    TLogProc fOnLog;
    TLockedHandler<void(TBaseCommunicator&, ByteSpan)> fOnTxData;
    TLockedHandler<void(TBaseCommunicator&, ByteSpan)> fOnRecvPacket;
    TErrorProc fOnError;
    std::atomic<std::int32_t> fLogLevel{0};
    std::atomic<bool> fAbort{false};
    std::atomic<bool> fAbortByOther{false}; // an abort not caused by a reply time-out
    std::atomic<bool> fDestroying{false};
    std::atomic<bool> fShutdownDone{false};
    std::atomic<std::int32_t> fMode{0};
    std::atomic<std::uint32_t> fReplyTimeOut{cReplyTimeOut};
    std::mutex fModesLock;
    std::deque<std::int32_t> fModesList;

    TEvent fShutdownEvent;
    TCallGuard fGuard;
    std::unique_ptr<TProcThread> fProcThread; // last: started once everything else exists
};

} // namespace kestrova
