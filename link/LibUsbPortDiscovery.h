#pragma once
// Recorders on USB: TLibUsbPortDiscovery lists the recorders plugged in and lists them
// again when they change; TLibUsbPort exchanges bytes with one recorder over two bulk
// endpoints, with a reader thread that collects what comes in.
//
// Changes are found by polling the library's device list (no udev): a watcher thread
// compares the recorders' addresses every poll interval and, when they differ from the
// last list, has the list made again on the main thread through a call guard. Discovery
// and CancelDiscovery are called on the main thread.
//
// Destruction order: the discovery cancels first (the watcher is woken and joined, queued
// re-listings are cancelled); the port closes first (the reader thread is stopped and
// joined before the interface is released and the handle closed).

#include "link/BasePortDiscovery.h"
#include "platform/usb/LibUsb.h"
#include "signal/KV2CircularStream.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

class TLibUsbPort;

// The reader thread of an open port: runs the port's DoRead until terminated.
class TLibUsbProcThread {
public:
    explicit TLibUsbProcThread(TLibUsbPort& aOwner);
    ~TLibUsbProcThread();
    TLibUsbProcThread(const TLibUsbProcThread&) = delete;
    TLibUsbProcThread& operator=(const TLibUsbProcThread&) = delete;

    void Terminate();
    bool Terminated() const;
    // Waits for the thread to end (never call it on the thread itself).
    void WaitFor();
    // Sleeps up to aTime; ends early once terminated.
    void Pause(std::chrono::milliseconds aTime);

private:
    void Execute();

    TLibUsbPort& fOwner;
    mutable std::mutex fLock;
    std::condition_variable fWake;
    bool fTerminated = false;
    std::thread fThread;
};

class TLibUsbPort : public TBasePort {
public:
    static constexpr int cInterfaceNumber = 1;
    static constexpr int cAlternateSetting = 0;
    static constexpr int cInEp = 0x81;
    static constexpr int cOutEp = 0x01;
    static constexpr int cReadTimeOut = 500;   // ms, each bulk read
    static constexpr int cWriteTimeOut = 1000; // ms, each bulk write
    static constexpr int cBuffSize = 1024;
    static constexpr std::int32_t cRingSize = 10240;
    // After a failed bulk read the reader waits this long before the next, so a device
    // that fails for good (removed while open) does not make it spin.
    static constexpr std::chrono::milliseconds cErrorPause{500};

    explicit TLibUsbPort(IMainThreadDispatcher& aDispatcher, TLibUsb& aLib = TLibUsb::Default());
    ~TLibUsbPort() override;

    std::string GetAddress() const override;
    void SetAddress(const std::string& aValue) override;
    std::string GetName() const override;
    void SetName(const std::string& aValue) override;
    bool GetActive() const override { return fActive; }
    // Raises "Open error Dev = nil" when no recorder has the address, and the library's
    // code when the interface cannot be claimed or set. No OnConnect follows.
    void Open() override;
    // Stops and joins the reader, releases the interface, closes the handle, then raises
    // OnDisconnect on the calling thread. Never call it from OnData.
    void Close() override;
    // Takes up to aSize received bytes at once; aWaitForData is not used.
    std::int32_t Read(void* aData, std::int32_t aSize, bool aWaitForData) override;
    // The bytes written, or the library's negative code; 0 when not open.
    std::int32_t Write(const void* aData, std::int32_t aSize) override;
    std::unique_ptr<TBasePort> Clone() const override;

    void SetErrorPause(std::chrono::milliseconds aValue) { fErrorPause = aValue; }

private:
    friend class TLibUsbProcThread;
    // One pass of the reader loop, on the reader thread.
    void DoRead(TLibUsbProcThread& aThread);

    TLibUsb& fLib;
    mutable std::mutex fFieldLock; // the address and the name
    std::string fAddress, fName;
    std::atomic<bool> fActive{false};
    std::mutex fOpenLock;                           // Open and Close
    std::unique_ptr<TLibUsbProcThread> fProcThread; // present while open
    std::array<char, cBuffSize> fBuff{};            // reader thread only
    std::mutex fCriticalSection;                    // the ring
    TkvCircularStreamEx fCircularBuf{cRingSize};
    std::mutex fHandleLock;            // writes against close
    usb_dev_handle* fHandle = nullptr; // set while open
    int fLastError = 0;                // reader thread only
    std::atomic<std::chrono::milliseconds> fErrorPause{cErrorPause};
};

class TLibUsbPortDiscovery : public TBasePortDicovery {
public:
    static constexpr std::chrono::milliseconds cPollInterval{1000};

    explicit TLibUsbPortDiscovery(IMainThreadDispatcher& aDispatcher, TLibUsb& aLib = TLibUsb::Default());
    ~TLibUsbPortDiscovery() override;

    using TBasePortDicovery::Discovery;
    // Reports the first list before it returns, then watches for changes; calling it
    // again keeps the one watcher.
    void Discovery(bool aFast) override;
    void CancelDiscovery() override;
    bool Watching() const;
    void SetPollInterval(std::chrono::milliseconds aValue) { fPollInterval = aValue; }

private:
    // Lists the recorders; reports the list when it is the first or holds a port.
    void DoDiscovery(bool aOnChange);
    void StopWatcher();
    void Watch();

    IMainThreadDispatcher& fDispatcher;
    TLibUsb& fLib;
    std::atomic<std::chrono::milliseconds> fPollInterval{cPollInterval};
    mutable std::mutex fLock; // the members below
    std::condition_variable fWake;
    bool fStop = false;
    std::vector<std::string> fListed; // addresses of the last list
    bool fListedValid = false;
    bool fRelistPosted = false;
    std::unique_ptr<TCallGuard> fGuard; // re-listings of the running watcher
    std::thread fWatcher;
};

} // namespace kestrova
