#pragma once
// Pairing, forgetting and renaming classic Bluetooth devices through BlueZ's D-Bus service
// (org.bluez on the system bus, or any bus a test hands in). Pairing registers a small
// agent that gives BlueZ the pass key; the agent answers on the Bluetooth thread while the
// caller waits for the pairing to end.

#include "platform/bluetooth/BtDeviceRecords.h"

#include <memory>
#include <string>

class QDBusConnection;

namespace kestrova {

class TQtBluetoothThread;

class TBlueZDeviceRecords : public IBtDeviceRecords {
public:
    static constexpr int cPairTimeOut = 60'000; // ms

    // The system bus.
    TBlueZDeviceRecords();
    explicit TBlueZDeviceRecords(const QDBusConnection& aBus);
    ~TBlueZDeviceRecords() override;
    TBlueZDeviceRecords(const TBlueZDeviceRecords&) = delete;
    TBlueZDeviceRecords& operator=(const TBlueZDeviceRecords&) = delete;

    void Pair(std::uint64_t aRadio, std::uint64_t aDevice, const std::string& aPassKey) override;
    void Unpair(std::uint64_t aRadio, std::uint64_t aDevice) override;
    void SetName(std::uint64_t aRadio, std::uint64_t aDevice, const std::string& aName) override;

    // The adapter's object path ("/org/bluez/hci0"): the one with the radio's address, or
    // the first when aRadio is 0. Raises EBtStackError when there is none.
    std::string AdapterPath(std::uint64_t aRadio) const;
    std::string DevicePath(std::uint64_t aRadio, std::uint64_t aDevice) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> fImpl;
};

} // namespace kestrova
