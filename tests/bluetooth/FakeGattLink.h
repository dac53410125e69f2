#pragma once
// A scripted GATT link: the test fires the device's events (connect, services, notified
// values, write completions, disconnect) on its own thread and sees the writes and
// notification switches the port asked for. A scanner to match reports the devices a test
// hands it.

#include "platform/bluetooth/GattLink.h"

#include <atomic>
#include <mutex>

namespace kestrova::test {

class TFakeGattDevice : public IGattDevice {
public:
    TFakeGattDevice(std::string aId, std::string aName) : fId(std::move(aId)), fName(std::move(aName)) {}

    std::string Identifier() const override { return fId; }
    std::string DeviceName() const override { return fName; }
    bool IsConnected() const override { return fConnected; }
    void Hook(const void* aOwner, TEvents aEvents) override;
    void Unhook(const void* aOwner) override;
    bool DiscoverServices() override;
    bool SetCharacteristicNotification(const std::string& aService, const std::string& aCharacteristic,
                                       bool aEnable) override;
    bool WriteCharacteristic(const std::string& aService, const std::string& aCharacteristic,
                             const Bytes& aValue) override;
    void Disconnect() override;

    void FireConnect();
    void FireDisconnect();
    // The recorder's service with both characteristics, or another service only.
    void FireServices(bool aVendor = true);
    void FireNotify(const Bytes& aValue);
    void FireWriteDone(int aStatus = 0);

    bool Hooked() const;
    int Discovers() const;
    int Notifications() const;
    std::vector<Bytes> Writes() const;

    std::atomic<bool> fConnected{false};
    std::atomic<bool> fCanDiscover{true};
    std::atomic<bool> fCanWrite{true};

private:
    TEvents Events() const;

    std::string fId, fName;
    std::recursive_mutex fCallLock; // held while an event runs: Unhook waits for it
    mutable std::mutex fLock;       // the members below
    const void* fOwner = nullptr;
    TEvents fEvents;
    int fDiscovers = 0, fNotifications = 0;
    std::vector<Bytes> fWrites;
};

class TFakeGattScanner : public IGattScanner {
public:
    void Hook(const void* aOwner, TEvents aEvents) override;
    void Unhook(const void* aOwner) override;
    void Start(std::chrono::milliseconds aTimeOut, bool aRefreshCached) override;
    void Cancel() override { ++fCancels; }

    void FireFound(std::shared_ptr<IGattDevice> aDevice);

    std::vector<std::chrono::milliseconds> fStarts;
    std::atomic<int> fCancels{0};

private:
    std::recursive_mutex fCallLock;
    std::mutex fLock;
    const void* fOwner = nullptr;
    TEvents fEvents;
};

} // namespace kestrova::test
