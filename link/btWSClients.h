#pragma once
// The RFCOMM serial-port client: owns the socket of one link to a device's serial-port
// service, connects it with a time-out, and runs a reader thread that collects the bytes
// received, raising OnData for each chunk on that thread. The link's loss (the peer's
// close, a receive or send failure) is reported once, as OnDisconnect on the reader
// thread; the descriptor is kept until Close, so no write can reach a reused one.
//
// Open blocks its calling thread (never an event loop) until the connect ends, the time-out
// passes or Abort is called, and raises ESocketError when it does not connect.
//
// Destruction order: a running Open is aborted and waited for, then Close stops and joins
// the reader, then the descriptor and the wake-up descriptors are closed.

#include "base/ByteOrder.h"
#include "base/Errors.h"
#include "base/LockedHandler.h"
#include "base/NotifyEvent.h"
#include "link/btBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova {

// A socket error with its code: the system's errno, or one of the client's codes below.
class ESocketError : public EKestrovaError {
public:
    ESocketError(int aCode, const std::string& aText) : EKestrovaError(aText), fCode(aCode) {}
    int Code() const { return fCode; }

private:
    int fCode;
};

class TBTSerialPortClient;
using TBTClientEvent = TNotifyEvent<TBTSerialPortClient>;

class TBTSerialPortClient {
public:
    static constexpr std::uint32_t cConnectTimeOut = 20'000; // ms
    static constexpr std::uint32_t cOpenConnectTimeOut = 60'000;
    static constexpr std::uint32_t cReadTimeOut = 30'000;
    static constexpr std::uint32_t cWriteTimeOut = 30'000;
    static constexpr std::uint32_t cBufferSize = 512;
    static constexpr std::chrono::milliseconds cConnectPause{100};
    static constexpr std::chrono::milliseconds cWritableWait{2000};
    static constexpr std::uint8_t cChannel = 1;
    // The client's own codes: connect time-out, connect aborted, link aborted, peer closed,
    // read time-out.
    static constexpr int cErrTimedOut = 10060;
    static constexpr int cErrAborted = 10004;
    static constexpr int cErrConnAborted = 10053;
    static constexpr int cErrConnReset = 10054;
    static constexpr int cErrReadTimeOut = 1460;

    explicit TBTSerialPortClient(IBtStack& aStack);
    ~TBTSerialPortClient();
    TBTSerialPortClient(const TBTSerialPortClient&) = delete;
    TBTSerialPortClient& operator=(const TBTSerialPortClient&) = delete;

    // Connects (after the connect pause) to channel 1 of the device, waiting up to the
    // open time-out, then starts the reader. Raises ESocketError; a failed connect
    // leaves no socket and raises no OnDisconnect.
    void Open();
    // Stops the reader, closes the socket; OnDisconnect follows when the link was active
    // and its loss not reported yet. Never call it from OnData or OnDisconnect.
    void Close();
    // Ends a waiting connect (also one still in its pause).
    void Abort();
    // Up to aSize buffered bytes, waiting up to the read time-out for the first; with
    // aWaitForData exactly aSize bytes, waiting for each piece. Empty after a failure.
    // A lost link or a time-out raises ESocketError 10053 (the loss reported once).
    Bytes Read(std::uint32_t aSize, bool aWaitForData);
    // The same read straight into aData (aSize is its size): the count of bytes copied.
    std::size_t Read(MutableByteSpan aData, bool aWaitForData);
    // Sends every byte, waiting up to the writable wait whenever the socket is full; the
    // bytes sent, which is 0 when the link is closed or closing. A failure reports the
    // link's loss and raises ESocketError.
    std::size_t Write(ByteSpan aData);

    bool Active() const;
    bool Failed() const;
    std::size_t Buffered() const;

    void SetDevice(const TBTWSDevice* aDevice);
    // A copy of the device (empty when none was set).
    TBTWSDevice Device() const;
    std::string Address() const;
    void SetRadio(const TBTWSRadio* aRadio);
    void SetService(const std::string& aName);
    std::string Service() const;
    void SetServiceUUID(const TGUID& aUUID);
    TGUID ServiceUUID() const;
    void SetReadBuffer(std::uint32_t aValue);
    void SetWriteBuffer(std::uint32_t aValue);
    std::uint32_t ConnectTimeOut() const { return fConnectTimeOut; }
    void SetReadTimeOut(std::uint32_t aValue) { fReadTimeOut = aValue; }
    // Injectable waits, so tests run in milliseconds.
    void SetOpenConnectTimeOut(std::uint32_t aValue) { fOpenConnectTimeOut = aValue; }
    void SetConnectPause(std::chrono::milliseconds aValue) { fConnectPause = aValue; }
    void SetWritableWait(std::chrono::milliseconds aValue) { fWritableWait = aValue; }
    // The send call (tests make it send part of what it is given).
    using TSendProc = std::function<long(int aSocket, const void* aData, std::size_t aSize)>;
    void SetSendProc(TSendProc aProc);

    void SetOnData(TBTClientEvent aHandler) { fOnData.Set(std::move(aHandler)); }
    void SetOnDisconnect(TBTClientEvent aHandler) { fOnDisconnect.Set(std::move(aHandler)); }

private:
    void Execute(int aSocket);
    // Marks the link failed with aCode; the reader reports the loss.
    void Fail(int aCode);
    // Reports the loss once (on the calling thread).
    void ReportLost();
    void Wake(int aFd);
    void Drain(int aFd);
    bool PauseAborted(std::chrono::milliseconds aTime);

    IBtStack& fStack;
    std::atomic<std::uint32_t> fConnectTimeOut{cConnectTimeOut};
    std::atomic<std::uint32_t> fOpenConnectTimeOut{cOpenConnectTimeOut};
    std::atomic<std::uint32_t> fReadTimeOut{cReadTimeOut};
    std::atomic<std::uint32_t> fWriteTimeOut{cWriteTimeOut};
    std::atomic<std::uint32_t> FReadBuffer{cBufferSize};
    std::atomic<std::uint32_t> FWriteBuffer{cBufferSize};
    std::atomic<std::chrono::milliseconds> fConnectPause{cConnectPause};
    std::atomic<std::chrono::milliseconds> fWritableWait{cWritableWait};

    int fAbortFd = -1; // eventfd: ends a waiting connect
    int fStopFd = -1;  // eventfd: ends the reader and a waiting write (closing)
    int fFailFd = -1;  // eventfd: a writer's failure, for the reader to report

    std::mutex fWriteLock;    // a write against the close of its descriptor
    mutable std::mutex fLock; // the members below
    std::condition_variable fChanged;
    int FSocket = -1;
    bool FActive = false;
    bool FStateClose = false;   // the link failed; reads and writes do nothing
    bool fLossReported = false; // OnDisconnect raised for this link
    bool fAbort = false;
    bool fOpening = false;
    bool fClosing = false;
    std::uint32_t FLastError = 0; // the reader's: 0 while healthy
    Bytes FBuffer;                // received, not read yet
    std::thread FThread;          // the reader
    std::unique_ptr<TBTWSDevice> FDevice;
    std::unique_ptr<TBTWSRadio> FRadio;
    std::string FAddress;
    std::string FService;
    TGUID FServiceUUID = cSerialPortServiceClass;

    TSendProc fSendProc; // set before Open
    TLockedHandler<void(TBTSerialPortClient&)> fOnData;
    TLockedHandler<void(TBTSerialPortClient&)> fOnDisconnect;
};

} // namespace kestrova
