#pragma once
// The small GATT link the Bluetooth LE port works through, so that the port needs no Qt
// and tests can replace the radio: a remote device with its services, characteristic
// notifications and writes, and a scanner that reports devices as it sees them.
//
// Events come on the implementation's own thread. An owner that hooks a device's or a
// scanner's events unhooks them before it is freed; once Unhook returns, no event of that
// owner runs or starts (one running on another thread has been waited for).

#include "base/ByteOrder.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova {

struct TGattService {
    std::string uuid; // upper case, with braces stripped: "7B1B0001-2F3A-..."
    std::vector<std::string> characteristics;
};

class IGattDevice {
public:
    struct TEvents {
        std::function<void()> onConnect;
        std::function<void()> onDisconnect;
        std::function<void(const std::vector<TGattService>&)> onServicesDiscovered;
        // A characteristic's new value (a notification or a read); aStatus 0 is success.
        std::function<void(const std::string& aCharacteristic, const Bytes& aValue, int aStatus)>
            onCharacteristicRead;
        std::function<void(const std::string& aCharacteristic, int aStatus)> onCharacteristicWrite;
    };

    virtual ~IGattDevice() = default;
    virtual std::string Identifier() const = 0;
    virtual std::string DeviceName() const = 0;
    virtual bool IsConnected() const = 0;
    // The events go to aOwner's handlers until it unhooks or another owner hooks.
    virtual void Hook(const void* aOwner, TEvents aEvents) = 0;
    virtual void Unhook(const void* aOwner) = 0;
    // Connects when needed and discovers the services; false when that cannot start.
    virtual bool DiscoverServices() = 0;
    virtual bool SetCharacteristicNotification(const std::string& aService,
                                               const std::string& aCharacteristic, bool aEnable) = 0;
    // Starts one write; its end comes as onCharacteristicWrite. False when it cannot start.
    virtual bool WriteCharacteristic(const std::string& aService, const std::string& aCharacteristic,
                                     const Bytes& aValue) = 0;
    virtual void Disconnect() = 0;
};

class IGattScanner {
public:
    struct TEvents {
        std::function<void(std::shared_ptr<IGattDevice>)> onDeviceFound;
        // The scan ended; aWhy is empty when it ran its time, else the failure.
        std::function<void(const std::string& aWhy)> onEnd;
    };

    virtual ~IGattScanner() = default;
    virtual void Hook(const void* aOwner, TEvents aEvents) = 0;
    virtual void Unhook(const void* aOwner) = 0;
    // aRefreshCached: devices the system has cached are reported again.
    virtual void Start(std::chrono::milliseconds aTimeOut, bool aRefreshCached) = 0;
    virtual void Cancel() = 0;
};

} // namespace kestrova
