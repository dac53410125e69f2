#pragma once
// A fake libusb 0.1 behind a function table: devices the test plugs in and unplugs, each
// on a bus with a descriptor, an optional product string and optionally a kernel driver
// holding interface 1 until it is detached. A device with a TSimPort behind it carries the
// port's bytes over its bulk endpoints (out 0x01, in 0x81), with the port's scripted
// faults. Bulk reads wait for bytes up to their time-out; on a device that is gone every
// transfer fails at once with -19, as on a real one. The table's functions find the fake
// through a process-wide pointer, so one fake exists at a time. The ports behind its
// devices are stopped or freed before the fake.

#include "platform/usb/LibUsb.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::sim {
class TSimPort;
}

namespace kestrova::test {

using sim::TSimPort;

struct TFakeUsbDevice {
    std::string bus = "001";
    std::string file = "002";
    std::uint16_t vendor = cRecorderVendorId;
    std::uint16_t product = cRecorderProductId;
    std::optional<std::string> productName{}; // none: the string cannot be read
    bool kernelDriver = false;
    TSimPort* port = nullptr; // opened by Plug; not owned
};

class TFakeLibUsb {
public:
    static constexpr int cNoDevice = -19;
    static constexpr int cBusy = -16;

    TFakeLibUsb();
    ~TFakeLibUsb();
    TFakeLibUsb(const TFakeLibUsb&) = delete;
    TFakeLibUsb& operator=(const TFakeLibUsb&) = delete;

    static const TLibUsbTable& Table();

    void Plug(const TFakeUsbDevice& aDevice);
    // The device is gone: transfers on its open handles fail from now on.
    void Unplug(const std::string& aFile);

    int InitCalls() const;
    std::size_t OpenHandles() const;
    std::size_t ClaimedInterfaces() const;
    // Failed bulk reads on the device since it was plugged in.
    std::size_t FailedReads(const std::string& aFile) const;
    bool KernelDriverBound(const std::string& aFile) const;
    // Calls on a handle already closed, and reads or writes running on a handle or
    // interface that is let go under them.
    std::size_t Misuses() const;

private:
    struct TDevice;
    struct THandle;
    friend struct TFakeLibUsbCalls;

    std::shared_ptr<TDevice> Find(const std::string& aFile) const;

    mutable std::mutex fLock;
    std::condition_variable fChanged; // bytes arrived or a device went
    std::vector<std::shared_ptr<TDevice>> fDevices;
    std::vector<std::unique_ptr<struct usb_bus>> fBuses;
    std::vector<std::unique_ptr<struct usb_device>> fDeviceRecords;
    std::map<const struct usb_device*, std::shared_ptr<TDevice>> fRecordOwners;
    std::size_t fListed = 0; // devices in the last list made
    int fInitCalls = 0;
    std::size_t fOpenHandles = 0;
    std::size_t fClaimed = 0;
    std::size_t fMisuses = 0;
    std::vector<std::unique_ptr<THandle>> fHandles; // kept after closing, to tell misuse
};

} // namespace kestrova::test
