#pragma once
// The GATT link on Qt Bluetooth (BlueZ): a scanner over QBluetoothDeviceDiscoveryAgent
// and devices over QLowEnergyController. Qt's objects live on one Bluetooth thread with its
// own event loop, shared by the scanner and the devices it finds; every call is carried
// to that thread and waited for, and events come from it. Without an adapter the scan
// ends at once with Qt's reason, which goes to the debug log.
//
// Destruction order: a device or scanner frees its Qt objects on the Bluetooth thread; the
// thread is stopped and joined when the last of them is freed.

#include "platform/bluetooth/GattLink.h"

#include <memory>

namespace kestrova {

class TQtBluetoothThread;

class TQtGattScanner : public IGattScanner {
public:
    TQtGattScanner();
    ~TQtGattScanner() override;
    TQtGattScanner(const TQtGattScanner&) = delete;
    TQtGattScanner& operator=(const TQtGattScanner&) = delete;

    void Hook(const void* aOwner, TEvents aEvents) override;
    void Unhook(const void* aOwner) override;
    void Start(std::chrono::milliseconds aTimeOut, bool aRefreshCached) override;
    void Cancel() override;

private:
    struct TState;
    std::shared_ptr<TQtBluetoothThread> fThread;
    std::shared_ptr<TState> fState;
};

} // namespace kestrova
