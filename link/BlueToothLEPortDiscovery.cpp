/*
 * A Bluetooth LE port over a GATT device, and a scanner search that turns found devices into
 * ports. Open starts a delayed thread that hooks the device's events and discovers its services.
 * The handlers record the connection and the recorder service's two characteristics, and OnConnect
 * is raised once all three are present. Every Open and Close bumps fLink, and each handler and
 * posted call carries the link it was made for, so events of an earlier link are ignored. Received
 * bytes gather in fNotified for Read; Write queues pieces in fBLEQueue, which are sent one at a
 * time from posted calls.
 */
#include "link/BlueToothLEPortDiscovery.h"

#include "base/Debug.h"

#include <algorithm>

namespace kestrova {

// ---- Port ----------------------------------------------------------------------------

TBtLePort::TBtLePort(IMainThreadDispatcher& aDispatcher, std::shared_ptr<IGattDevice> aDevice)
    : TBasePort(aDispatcher), fDevice(std::move(aDevice)), fGuard(aDispatcher) {}

TBtLePort::~TBtLePort() {
    // Main-thread calls are cancelled first, then the open thread is joined and the device
    // unhooked, so no callback or posted step runs on a destroyed port.
    CancelMainThreadCalls();
    fGuard.Cancel();
    StopOpenThread();
    fDevice->Unhook(this);
}

std::string TBtLePort::GetAddress() const {
    return fDevice->Identifier();
}

std::string TBtLePort::GetName() const {
    return fDevice->DeviceName();
}

bool TBtLePort::GetActive() const {
    std::lock_guard lock(fCriticalSection);
    return fConnected && fRxCharacteristic && fTxCharacteristic;
}

bool TBtLePort::QueueIsFree() const {
    std::lock_guard lock(fCriticalSection);
    return fBleQueueIsFree;
}

std::size_t TBtLePort::QueuedPieces() const {
    std::lock_guard lock(fCriticalSection);
    return fBLEQueue.Count();
}

// The caller must hold fCriticalSection; the queue itself has no lock.
void TBtLePort::DropQueue() {
    fBLEQueue.Clear();
    fBleQueueIsFree = true;
}

// The thread is moved out under the lock but joined outside it, because it waits on the same
// mutex; joining while holding the lock would deadlock.
void TBtLePort::StopOpenThread() {
    std::thread thread;
    {
        std::lock_guard lock(fCriticalSection);
        fOpenCancelled = true;
        thread = std::move(fOpenThread);
    }
    fOpenWake.notify_all();
    if (thread.joinable()) thread.join();
}

void TBtLePort::Open() {
    TBasePort::Open();
    StopOpenThread();
    std::lock_guard lock(fCriticalSection);
    fOpenCancelled = false;
    // The new link number makes every callback and post of the previous link return without
    // effect.
    const std::uint64_t link = ++fLink;
    DropQueue();
    fRxCharacteristic = fTxCharacteristic = false;
    fConnected = false;
    fConnectRaised = false;
    // This stays true until a connection is seen, so no disconnect is reported for a link that
    // never connected.
    fLossReported = true;
    fNotified.clear();
    // The thread waits fOpenDelay and returns early when cancelled. It cannot proceed until Open
    // releases the lock, because its first step takes that lock.
    fOpenThread = std::thread([this, link] {
        {
            std::unique_lock wait(fCriticalSection);
            if (fOpenWake.wait_for(wait, fOpenDelay.load(), [this] { return fOpenCancelled; })) return;
        }
        HookEvents(link);
        if (!fDevice->DiscoverServices()) {
            {
                std::lock_guard forget(fCriticalSection);
                if (link == fLink) fRxCharacteristic = fTxCharacteristic = false;
            }
            DoLog("Bluetooth LE: the services of " + GetAddress() + " cannot be discovered");
        }
    });
}

void TBtLePort::HookEvents(std::uint64_t aLink) {
    IGattDevice::TEvents events;
    events.onConnect = [this, aLink] { HConnect(aLink); };
    events.onDisconnect = [this, aLink] { HDisconnect(aLink); };
    events.onServicesDiscovered = [this, aLink](const std::vector<TGattService>& aServices) {
        HOnServicesDiscovered(aLink, aServices);
    };
    events.onCharacteristicRead = [this, aLink](const std::string& aCharacteristic, const Bytes& aValue,
                                                int aStatus) {
        HOnCharacteristicRead(aLink, aCharacteristic, aValue, aStatus);
    };
    events.onCharacteristicWrite = [this, aLink](const std::string&, int aStatus) {
        HOnCharacteristicWrite(aLink, aStatus);
    };
    fDevice->Hook(this, std::move(events));
}

void TBtLePort::Close() {
    TBasePort::Close();
    StopOpenThread();
    bool report = false;
    {
        std::lock_guard lock(fCriticalSection);
        // A disconnect is reported once per connection: only when the connection was seen and not
        // yet reported, and only outside the lock.
        report = fConnected && !fLossReported;
        fLossReported = true;
        ++fLink;
        DropQueue();
        fRxCharacteristic = fTxCharacteristic = false;
        fConnected = false;
        fConnectRaised = false;
        fNotified.clear();
    }
    fDevice->Unhook(this);
    fDevice->Disconnect();
    if (report) DoDisconnect();
}

void TBtLePort::HConnect(std::uint64_t aLink) {
    {
        std::lock_guard lock(fCriticalSection);
        if (aLink != fLink) return;
        fConnected = true;
        fLossReported = false;
    }
    RaiseConnectWhenReady(aLink);
}

void TBtLePort::HDisconnect(std::uint64_t aLink) {
    {
        std::lock_guard lock(fCriticalSection);
        if (aLink != fLink) return;
        // The same once-only rule applies as in Close, so a loss already reported by Close, or one
        // before any connection, raises nothing.
        const bool report = fConnected && !fLossReported;
        fLossReported = true;
        fConnected = false;
        fConnectRaised = false;
        DropQueue(); // no piece of this link goes out on the next
        if (!report) return;
    }
    DoDisconnect();
}

void TBtLePort::HOnServicesDiscovered(std::uint64_t aLink, const std::vector<TGattService>& aServices) {
    const auto service = std::find_if(aServices.begin(), aServices.end(), [](const TGattService& s) {
        return SameTextIgnoringCase(s.uuid, cLeServiceUUID);
    });
    bool tx = false, rx = false;
    if (service != aServices.end()) {
        for (const std::string& c : service->characteristics) {
            tx = tx || SameTextIgnoringCase(c, cLeTxCharacteristicUUID);
            rx = rx || SameTextIgnoringCase(c, cLeRxCharacteristicUUID);
        }
    } else {
        DoLog("Bluetooth LE: " + GetAddress() + " has no recorder service");
    }
    // The device reports connected before its services can be discovered.
    const bool connected = fDevice->IsConnected();
    {
        std::lock_guard lock(fCriticalSection);
        if (aLink != fLink) return;
        fTxCharacteristic = tx;
        fRxCharacteristic = rx;
        if (connected && !fConnected) {
            fConnected = true;
            fLossReported = false;
        }
    }
    // Notifications on the tx characteristic are switched on from a posted call, and only if the
    // link is still current when that call runs.
    if (tx)
        fGuard.Post([this, aLink] {
            {
                std::lock_guard lock(fCriticalSection);
                if (aLink != fLink) return;
            }
            if (!fDevice->SetCharacteristicNotification(cLeServiceUUID, cLeTxCharacteristicUUID, true))
                DoLog("Bluetooth LE: notifications of " + GetAddress() + " cannot be switched on");
        });
    RaiseConnectWhenReady(aLink);
}

void TBtLePort::RaiseConnectWhenReady(std::uint64_t aLink) {
    {
        std::lock_guard lock(fCriticalSection);
        // The first call that finds the link connected with both characteristics sets
        // fConnectRaised and posts the event; later calls, and calls for an old link, return.
        if (aLink != fLink || fConnectRaised || !fConnected || !fRxCharacteristic || !fTxCharacteristic)
            return;
        fConnectRaised = true;
    }
    fGuard.Post([this, aLink] {
        {
            std::lock_guard lock(fCriticalSection);
            if (aLink != fLink) return;
        }
        DoConnect();
    });
}

void TBtLePort::HOnCharacteristicRead(std::uint64_t aLink, const std::string& aCharacteristic,
                                      const Bytes& aValue, int aStatus) {
    // Only successful, non-empty values of the tx characteristic count as received data.
    if (aStatus != 0 || !SameTextIgnoringCase(aCharacteristic, cLeTxCharacteristicUUID) || aValue.empty())
        return;
    {
        std::lock_guard lock(fCriticalSection);
        if (aLink != fLink) return;
        fNotified.insert(fNotified.end(), aValue.begin(), aValue.end());
    }
    // OnData runs on this transport thread, after the lock is released.
    DoData();
}

void TBtLePort::HOnCharacteristicWrite(std::uint64_t aLink, int aStatus) {
    {
        std::lock_guard lock(fCriticalSection);
        if (aLink != fLink) return;
        // A failed write ends the queue: what follows it would arrive out of place.
        if (aStatus != 0) fBLEQueue.Clear();
        fBleQueueIsFree = true;
    }
    if (aStatus != 0)
        DoLog("Bluetooth LE: a write to " + GetAddress() + " failed; queued pieces dropped");
    else
        fGuard.Post([this] { QueueStep(); });
}

std::int32_t TBtLePort::Read(void* aData, std::int32_t aSize, bool) {
    if (aSize <= 0) return 0;
    std::lock_guard lock(fCriticalSection);
    // Takes at most aSize bytes from the front; with nothing received it returns 0 at once,
    // whatever the wait flag.
    const std::size_t n = std::min(static_cast<std::size_t>(aSize), fNotified.size());
    std::copy_n(fNotified.begin(), n, static_cast<std::uint8_t*>(aData));
    fNotified.erase(fNotified.begin(), fNotified.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<std::int32_t>(n);
}

std::int32_t TBtLePort::Write(const void* aData, std::int32_t aSize) {
    if (aSize <= 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(aData);
    {
        std::lock_guard lock(fCriticalSection);
        // Nothing is queued unless the rx characteristic is found, the link is connected and
        // reliable writes are supported; otherwise 0 is returned.
        if (!fRxCharacteristic || !fConnected || !fSupportReliableWrite) return 0;
        // Data is cut into pieces of cPieceSize bytes, so two pieces plus one byte of data queue
        // three pieces, the last one byte long.
        for (std::size_t at = 0; at < static_cast<std::size_t>(aSize); at += cPieceSize) {
            const std::size_t n = std::min(cPieceSize, static_cast<std::size_t>(aSize) - at);
            fBLEQueue.AddWrite(cLeRxCharacteristicUUID, Bytes(bytes + at, bytes + at + n));
        }
    }
    fGuard.Post([this] { QueueStep(); });
    // The full count is returned once the pieces are queued, before any of them is written.
    return aSize;
}

void TBtLePort::QueueStep() {
    TBLEQueueItem item;
    std::uint64_t link = 0;
    {
        std::lock_guard lock(fCriticalSection);
        // Only one write is in flight at a time. The flag stays false until
        // HOnCharacteristicWrite, or a failed start below, frees it.
        if (!fBleQueueIsFree) return;
        item = fBLEQueue.GetNextItem();
        if (item.ItemType != TBLEQueue::cItemWrite) return;
        fBleQueueIsFree = false;
        link = fLink;
    }
    if (fDevice->IsConnected() &&
        fDevice->WriteCharacteristic(cLeServiceUUID, item.Characteristic, item.Data))
        return;
    {
        std::lock_guard lock(fCriticalSection);
        // A failed start drops the rest of the queue, unless a newer link has already reset it.
        if (link == fLink) DropQueue();
    }
    DoLog("Bluetooth LE: a write to " + GetAddress() + " cannot start; queued pieces dropped");
}

std::unique_ptr<TBasePort> TBtLePort::Clone() const {
    // The clone shares the same device object but starts unopened, with its own state.
    return std::make_unique<TBtLePort>(Dispatcher(), fDevice);
}

// ---- Discovery -----------------------------------------------------------------------

TBtLePortDiscovery::TBtLePortDiscovery(IMainThreadDispatcher& aDispatcher,
                                       std::unique_ptr<IGattScanner> aScanner)
    : fDispatcher(aDispatcher), fBluetoothLE(std::move(aScanner)) {
    IGattScanner::TEvents events;
    events.onDeviceFound = [this](std::shared_ptr<IGattDevice> aDevice) {
        HOnDiscoverLEDevice(std::move(aDevice));
    };
    events.onEnd = [this](const std::string& aWhy) { HOnEndDiscoverDevices(aWhy); };
    // Scanner events are hooked with this object as key for the whole life of the search; the
    // destructor unhooks them before freeing the scanner.
    fBluetoothLE->Hook(this, std::move(events));
}

TBtLePortDiscovery::~TBtLePortDiscovery() {
    CancelDiscovery();
    fBluetoothLE->Unhook(this);
    fBluetoothLE.reset();
}

void TBtLePortDiscovery::Discovery(bool) {
    {
        std::lock_guard lock(fLock);
        fCanceled = false;
        fList.clear();
    }
    // The fast flag is ignored; each scan starts from an empty device list and runs for fScanTime.
    fBluetoothLE->Start(fScanTime.load(), false);
}

void TBtLePortDiscovery::CancelDiscovery() {
    {
        std::lock_guard lock(fLock);
        fCanceled = true;
    }
    // A failing cancel is only logged, so the destructor can still go on to unhook the scanner.
    try {
        fBluetoothLE->Cancel();
    } catch (const std::exception& e) {
        DebugMsg(std::string("Bluetooth LE: cancel: ") + e.what());
    }
}

void TBtLePortDiscovery::HOnDiscoverLEDevice(std::shared_ptr<IGattDevice> aDevice) {
    TPortList ports;
    {
        std::lock_guard lock(fLock);
        // After a cancel, found devices are ignored until the next Discovery.
        if (fCanceled || !aDevice) return;
        const std::string id = aDevice->Identifier();
        const auto known =
            std::find_if(fList.begin(), fList.end(), [&](const auto& d) { return d->Identifier() == id; });
        if (known != fList.end()) {
            // A device already known is reported again only when it now has a name and the known
            // entry had none.
            if (aDevice->DeviceName().empty() || !(*known)->DeviceName().empty()) return;
            *known = std::move(aDevice); // now named
        } else {
            fList.push_back(std::move(aDevice));
        }
        // Each report hands over fresh ports for every device found so far; they are built under
        // the lock and reported after it is released.
        for (const auto& device : fList)
            ports.push_back(std::make_unique<TBtLePort>(fDispatcher, device));
    }
    DoComplite(std::move(ports));
}

void TBtLePortDiscovery::HOnEndDiscoverDevices(const std::string& aWhy) {
    // An empty reason logs nothing.
    if (!aWhy.empty()) DebugMsg("Bluetooth LE: scan ended: " + aWhy);
}

} // namespace kestrova
