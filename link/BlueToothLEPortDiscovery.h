#pragma once
// Recorders on Bluetooth LE: TBtLePort is a byte port over the vendor GATT service (bytes
// come as notifications of the transmit characteristic and go as writes of at most 20
// bytes to the receive characteristic, one in flight at a time); TBtLePortDiscovery scans
// and reports every device seen, again whenever one is new or newly named.
//
// Threads: the GATT link's events come on its own thread, where OnData and OnDisconnect
// are raised. Write never waits: it queues the pieces and posts the queue step to the main
// thread, which starts each write after the previous one has ended. OnConnect is raised
// once the device is connected and both characteristics are known, in whatever order the
// events come, through DoConnect on the main thread.
//
// Destruction order: queued main-thread calls are cancelled, the delayed open is woken and
// joined, then the device's events are unhooked (a running one waited for). The
// discovery cancels its scan and unhooks before its scanner is freed.

#include "link/BLEQueue.h"
#include "link/BasePortDiscovery.h"
#include "platform/bluetooth/GattLink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

inline constexpr const char* cLeServiceUUID = "7B1B0001-2F3A-BB6F-7B9E-2D8308A752EC";
inline constexpr const char* cLeTxCharacteristicUUID = "7B1B0003-2F3A-BB6F-7B9E-2D8308A752EC";
inline constexpr const char* cLeRxCharacteristicUUID = "7B1B0002-2F3A-BB6F-7B9E-2D8308A752EC";

class TBtLePort : public TBasePort {
public:
    static constexpr std::chrono::milliseconds cOpenDelay{3000};
    static constexpr std::size_t cPieceSize = 20;

    TBtLePort(IMainThreadDispatcher& aDispatcher, std::shared_ptr<IGattDevice> aDevice);
    ~TBtLePort() override;

    std::string GetAddress() const override;
    std::string GetName() const override;
    bool GetActive() const override;
    // After the open delay (on the port's own thread) hooks the device's events and starts
    // its service discovery.
    void Open() override;
    // Ends a delayed open, drops the queued pieces, disconnects the device and forgets
    // both characteristics; OnDisconnect when the link was up.
    void Close() override;
    // Up to aSize of the bytes notified, oldest first; 0 when none.
    std::int32_t Read(void* aData, std::int32_t aSize, bool aWaitForData) override;
    // Queues aSize bytes in 20-byte pieces and answers aSize; 0 when they cannot go (no
    // receive characteristic, not connected).
    std::int32_t Write(const void* aData, std::int32_t aSize) override;
    std::unique_ptr<TBasePort> Clone() const override;

    void SetOpenDelay(std::chrono::milliseconds aValue) { fOpenDelay = aValue; }
    bool QueueIsFree() const;
    std::size_t QueuedPieces() const;
    const std::shared_ptr<IGattDevice>& Device() const { return fDevice; }

private:
    void HookEvents(std::uint64_t aLink);
    void HConnect(std::uint64_t aLink);
    void HDisconnect(std::uint64_t aLink);
    void HOnServicesDiscovered(std::uint64_t aLink, const std::vector<TGattService>& aServices);
    void HOnCharacteristicRead(std::uint64_t aLink, const std::string& aCharacteristic, const Bytes& aValue,
                               int aStatus);
    void HOnCharacteristicWrite(std::uint64_t aLink, int aStatus);
    void RaiseConnectWhenReady(std::uint64_t aLink);
    // Main thread: starts the next write when none is in flight.
    void QueueStep();
    // Under fCriticalSection: forgets the pieces and frees the queue.
    void DropQueue();
    void StopOpenThread();

    std::shared_ptr<IGattDevice> fDevice;
    std::atomic<std::chrono::milliseconds> fOpenDelay{cOpenDelay};
    mutable std::mutex fCriticalSection; // the members below
    std::condition_variable fOpenWake;
    bool fSupportReliableWrite = true;
    TBLEQueue fBLEQueue;
    bool fBleQueueIsFree = true;
    bool fRxCharacteristic = false, fTxCharacteristic = false;
    bool fConnected = false;
    bool fConnectRaised = false;
    bool fLossReported = true;
    bool fOpenCancelled = false;
    std::uint64_t fLink = 0; // events of an earlier link are dropped
    std::deque<std::uint8_t> fNotified;
    std::thread fOpenThread;
    TCallGuard fGuard; // queue steps, notification switching and OnConnect
};

class TBtLePortDiscovery : public TBasePortDicovery {
public:
    static constexpr std::chrono::milliseconds cScanTime{240'000};

    TBtLePortDiscovery(IMainThreadDispatcher& aDispatcher, std::unique_ptr<IGattScanner> aScanner);
    ~TBtLePortDiscovery() override;

    using TBasePortDicovery::Discovery;
    void Discovery(bool aFast) override;
    void CancelDiscovery() override;
    void SetScanTime(std::chrono::milliseconds aValue) { fScanTime = aValue; }

private:
    void HOnDiscoverLEDevice(std::shared_ptr<IGattDevice> aDevice);
    void HOnEndDiscoverDevices(const std::string& aWhy);

    IMainThreadDispatcher& fDispatcher;
    std::unique_ptr<IGattScanner> fBluetoothLE;
    std::atomic<std::chrono::milliseconds> fScanTime{cScanTime};
    std::mutex fLock; // the members below
    std::vector<std::shared_ptr<IGattDevice>> fList;
    bool fCanceled = false;
};

} // namespace kestrova
