/*
 * A scripted GATT device and scanner for tests. A test hooks an owner's callbacks, runs them from
 * its own thread through the Fire methods, and then reads the counts and writes left behind by the
 * port's calls. Two locks work together. fLock guards the owner, the callbacks and the records.
 * fCallLock is held through each event and through Hook and Unhook, so re-hooking or unhooking
 * waits until a running event returns. The Fire methods copy the callbacks under fLock and then
 * run them with only fCallLock held. A callback may therefore call the device's locking methods,
 * and even Unhook, since fCallLock is recursive.
 */
#include "FakeGattLink.h"

#include "link/BlueToothLEPortDiscovery.h"

namespace kestrova::test {

// Takes fCallLock before fLock, in the same order as Unhook, so it waits out any event in
// progress. A new owner replaces the old one without any check.
void TFakeGattDevice::Hook(const void* aOwner, TEvents aEvents) {
    std::lock_guard call(fCallLock);
    std::lock_guard lock(fLock);
    fOwner = aOwner;
    fEvents = std::move(aEvents);
}

void TFakeGattDevice::Unhook(const void* aOwner) {
    std::lock_guard call(fCallLock);
    std::lock_guard lock(fLock);
    // Only the pointer that hooked can unhook. An Unhook from any other owner leaves the current
    // callbacks in place.
    if (fOwner != aOwner) return;
    fOwner = nullptr;
    fEvents = {};
}

bool TFakeGattDevice::Hooked() const {
    std::lock_guard lock(fLock);
    return fOwner != nullptr;
}

// Returns a copy made under fLock, so the Fire methods can run the callbacks after fLock is
// released.
IGattDevice::TEvents TFakeGattDevice::Events() const {
    std::lock_guard lock(fLock);
    return fEvents;
}

// Counts every request and reports fCanDiscover, so a test can make discovery fail. No services
// arrive until the test calls FireServices.
bool TFakeGattDevice::DiscoverServices() {
    std::lock_guard lock(fLock);
    ++fDiscovers;
    return fCanDiscover;
}

bool TFakeGattDevice::SetCharacteristicNotification(const std::string& aService,
                                                    const std::string& aCharacteristic, bool aEnable) {
    std::lock_guard lock(fLock);
    // Only enabling notification on the TX characteristic is counted. Every other switch still
    // reports success.
    if (aService == cLeServiceUUID && aCharacteristic == cLeTxCharacteristicUUID && aEnable) ++fNotifications;
    return true;
}

bool TFakeGattDevice::WriteCharacteristic(const std::string& aService, const std::string& aCharacteristic,
                                          const Bytes& aValue) {
    std::lock_guard lock(fLock);
    // Refuses the write when fCanWrite is off or when it targets anything other than the RX
    // characteristic. Accepted values are kept in order for Writes.
    if (!fCanWrite || aService != cLeServiceUUID || aCharacteristic != cLeRxCharacteristicUUID) return false;
    fWrites.push_back(aValue);
    return true;
}

// Only clears the flag. onDisconnect runs only when the test calls FireDisconnect.
void TFakeGattDevice::Disconnect() {
    fConnected = false;
}

void TFakeGattDevice::FireConnect() {
    // The flag is set before the event, so IsConnected already reads true inside onConnect.
    fConnected = true;
    std::lock_guard call(fCallLock);
    if (auto e = Events(); e.onConnect) e.onConnect();
}

void TFakeGattDevice::FireDisconnect() {
    fConnected = false;
    std::lock_guard call(fCallLock);
    if (auto e = Events(); e.onDisconnect) e.onDisconnect();
}

void TFakeGattDevice::FireServices(bool aVendor) {
    // The first service, with its single characteristic, is always sent. Without aVendor, the port
    // sees a device that lacks the RX and TX characteristics.
    std::vector<TGattService> services{
        {"00001800-0000-1000-8000-00805F9B34FB", {"00002A00-0000-1000-8000-00805F9B34FB"}}};
    if (aVendor)
        services.push_back(
            {"7b1b0001-2f3a-bb6f-7b9e-2d8308a752ec", {cLeRxCharacteristicUUID, cLeTxCharacteristicUUID}});
    std::lock_guard call(fCallLock);
    if (auto e = Events(); e.onServicesDiscovered) e.onServicesDiscovered(services);
}

void TFakeGattDevice::FireNotify(const Bytes& aValue) {
    std::lock_guard call(fCallLock);
    // A notified value reaches the port as a read of the TX characteristic with status 0.
    if (auto e = Events(); e.onCharacteristicRead) e.onCharacteristicRead(cLeTxCharacteristicUUID, aValue, 0);
}

void TFakeGattDevice::FireWriteDone(int aStatus) {
    std::lock_guard call(fCallLock);
    if (auto e = Events(); e.onCharacteristicWrite) e.onCharacteristicWrite(cLeRxCharacteristicUUID, aStatus);
}

int TFakeGattDevice::Discovers() const {
    std::lock_guard lock(fLock);
    return fDiscovers;
}

int TFakeGattDevice::Notifications() const {
    std::lock_guard lock(fLock);
    return fNotifications;
}

// Returns a copy, so the test can inspect writes while the port goes on writing.
std::vector<Bytes> TFakeGattDevice::Writes() const {
    std::lock_guard lock(fLock);
    return fWrites;
}

void TFakeGattScanner::Hook(const void* aOwner, TEvents aEvents) {
    std::lock_guard call(fCallLock);
    std::lock_guard lock(fLock);
    fOwner = aOwner;
    fEvents = std::move(aEvents);
}

void TFakeGattScanner::Unhook(const void* aOwner) {
    std::lock_guard call(fCallLock);
    std::lock_guard lock(fLock);
    if (fOwner != aOwner) return;
    fOwner = nullptr;
    fEvents = {};
}

void TFakeGattScanner::Start(std::chrono::milliseconds aTimeOut, bool) {
    // Records each requested timeout. The refresh flag is ignored, and no device appears until
    // FireFound.
    fStarts.push_back(aTimeOut);
}

// Runs onDeviceFound with only fCallLock held, so an Unhook on another thread waits until the
// callback returns.
void TFakeGattScanner::FireFound(std::shared_ptr<IGattDevice> aDevice) {
    std::lock_guard call(fCallLock);
    TEvents events;
    {
        std::lock_guard lock(fLock);
        events = fEvents;
    }
    if (events.onDeviceFound) events.onDeviceFound(std::move(aDevice));
}

} // namespace kestrova::test
