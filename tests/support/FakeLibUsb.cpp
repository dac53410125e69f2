/*
 * Fakes the libusb 0.1 call table over devices that a test plugs in. Table() returns one static
 * table whose functions reach the live TFakeLibUsb through gCurrent, which the constructor sets
 * and the destructor clears. Device state lives in shared TDevice objects, and handles are THandle
 * objects owned by the fake and passed out cast to usb_dev_handle pointers. FindDevices rebuilds
 * the bus and device records from the plugged devices, and Open maps a record back to its device.
 * fLock guards all state, and fChanged wakes a blocked BulkRead on data arrival, unplug, close or
 * release.
 */
#include "FakeLibUsb.h"

#include "sim/SimPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestrova::test {
using namespace kestrova::sim;

namespace {
// Guards only the pointer: Fake() returns the reference after releasing it.
std::mutex gCurrentLock;
TFakeLibUsb* gCurrent = nullptr;
} // namespace

// Shared by fDevices, fRecordOwners and every handle, so an open handle keeps its device after
// FindDevices or Unplug. Nothing here sets plugged back to true.
struct TFakeLibUsb::TDevice {
    TFakeUsbDevice spec;
    bool plugged = true;
    bool driverBound = false;
    std::size_t failedReads = 0;
    // Compared before and after an unlocked port read, so data arriving meanwhile is not missed.
    std::uint64_t arrivals = 0; // data notifications of the port
};

// Closed handles are kept, not freed, so later calls on them can be counted as misuses. claimed
// counts every claim made on this handle.
struct TFakeLibUsb::THandle {
    std::shared_ptr<TDevice> device;
    int claimed = 0;
    bool closed = false;
};

// The table's functions: each finds the current fake.
struct TFakeLibUsbCalls {
    using THandle = TFakeLibUsb::THandle;
    using TDevice = TFakeLibUsb::TDevice;

    static TFakeLibUsb& Fake() {
        std::lock_guard lock(gCurrentLock);
        return *gCurrent;
    }
    // Only valid for pointers that Open returned.
    static THandle& Handle(usb_dev_handle* aHandle) { return *reinterpret_cast<THandle*>(aHandle); }

    static usb_dev_handle* Open(struct usb_device* aDev) {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        // Only records from the latest FindDevices are known. An unplugged device cannot be opened
        // even while its record is still listed.
        const auto owner = fake.fRecordOwners.find(aDev);
        if (owner == fake.fRecordOwners.end() || !owner->second->plugged) return nullptr;
        ++fake.fOpenHandles;
        fake.fHandles.push_back(std::make_unique<THandle>(THandle{owner->second, 0, false}));
        return reinterpret_cast<usb_dev_handle*>(fake.fHandles.back().get());
    }
    static int Close(usb_dev_handle* aHandle) {
        TFakeLibUsb& fake = Fake();
        {
            std::lock_guard lock(fake.fLock);
            auto& handle = Handle(aHandle);
            if (handle.closed) {
                ++fake.fMisuses;
                // A second close counts as a misuse and leaves the counters untouched.
                return -9;
            }
            --fake.fOpenHandles;
            // Closing drops the handle's claims, so fClaimed stays the sum of claims on open
            // handles.
            fake.fClaimed -= static_cast<std::size_t>(handle.claimed);
            handle.claimed = 0;
            handle.closed = true;
        }
        // Wakes reads blocked on this handle; they then see it closed and fail.
        fake.fChanged.notify_all();
        return 0;
    }
    static int GetStringSimple(usb_dev_handle* aHandle, int aIndex, char* aBuf, size_t aBufLen) {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        const auto& device = *Handle(aHandle).device;
        if (!device.plugged) return TFakeLibUsb::cNoDevice;
        // Only string index 2 answers, matching the iProduct that FindDevices sets. Example: a
        // 10-byte name into a 4-byte buffer copies 3 bytes, ends them with a zero and returns 3.
        if (!device.spec.productName || aIndex != 2 || aBufLen == 0) return -32;
        const std::size_t n = std::min(device.spec.productName->size(), aBufLen - 1);
        std::memcpy(aBuf, device.spec.productName->data(), n);
        aBuf[n] = 0;
        return static_cast<int>(n);
    }
    static int BulkWrite(usb_dev_handle* aHandle, int aEp, const char* aBytes, int aSize, int) {
        TFakeLibUsb& fake = Fake();
        TSimPort* port = nullptr;
        {
            std::lock_guard lock(fake.fLock);
            const auto& device = *Handle(aHandle).device;
            // Checked before plugged, so a write on a closed handle counts as a misuse even after
            // unplug.
            if (Handle(aHandle).closed || Handle(aHandle).claimed == 0) {
                ++fake.fMisuses;
                return -9;
            }
            if (!device.plugged) return TFakeLibUsb::cNoDevice;
            if (aEp != 0x01) return -22;
            port = device.spec.port;
        }
        // The port is called without fLock because the data callback that Plug installs takes
        // fLock. With no port, the bytes are dropped and reported as fully written.
        return port ? port->Write(aBytes, aSize) : aSize;
    }
    static int BulkRead(usb_dev_handle* aHandle, int aEp, char* aBytes, int aSize, int aTimeOut) {
        TFakeLibUsb& fake = Fake();
        // The deadline is fixed once, so wakeups that find no data do not extend the timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeOut);
        // Copied so that the device outlives any FindDevices during the wait.
        const std::shared_ptr<TDevice> device = Handle(aHandle).device;
        std::unique_lock lock(fake.fLock);
        // The endpoint is checked before the handle, so a wrong endpoint returns -22 without
        // counting a misuse.
        if (aEp != 0x81) return -22;
        for (;;) {
            // The handle must stay open and claimed for as long as the read runs.
            if (Handle(aHandle).closed || Handle(aHandle).claimed == 0) {
                ++fake.fMisuses;
                return -9;
            }
            if (!device->plugged) {
                // Counted per device and read back through FailedReads.
                ++device->failedReads;
                return TFakeLibUsb::cNoDevice;
            }
            // Taken before the read, so an arrival during the unlocked read makes the wait end at
            // once.
            const std::uint64_t seen = device->arrivals;
            if (TSimPort* port = device->spec.port) {
                lock.unlock();
                const std::int32_t n = port->Read(aBytes, aSize, false);
                lock.lock();
                // Zero or a negative count falls through to waiting.
                if (n > 0) return n;
            }
            // The wait ends on an arrival, unplug, close or release, and the loop then checks
            // again. Example: with a 100 ms timeout and data at 40 ms, the loop reads again; with
            // no event it returns cTimeOutCode.
            if (!fake.fChanged.wait_until(lock, deadline, [&] {
                    return device->arrivals != seen || !device->plugged || Handle(aHandle).closed ||
                           Handle(aHandle).claimed == 0;
                }))
                return TLibUsb::cTimeOutCode;
        }
    }
    static int Claim(usb_dev_handle* aHandle, int aInterface) {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        auto& handle = Handle(aHandle);
        if (!handle.device->plugged) return TFakeLibUsb::cNoDevice;
        if (aInterface != 1) return -22;
        // Stays busy until DetachDriver clears the bound driver. Each repeated claim adds to both
        // counters.
        if (handle.device->driverBound) return TFakeLibUsb::cBusy;
        ++handle.claimed;
        ++fake.fClaimed;
        return 0;
    }
    static int Release(usb_dev_handle* aHandle, int) {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        auto& handle = Handle(aHandle);
        // Releasing with no claim counts as a misuse and returns -22.
        if (handle.closed || handle.claimed == 0) {
            ++fake.fMisuses;
            return -22;
        }
        --handle.claimed;
        --fake.fClaimed;
        // Wakes reads on this handle so they see the missing claim.
        fake.fChanged.notify_all();
        return 0;
    }
    // Only alternate setting 0 is accepted.
    static int SetAltInterface(usb_dev_handle*, int aAlternate) { return aAlternate == 0 ? 0 : -22; }
    static int ResetEp(usb_dev_handle*, unsigned int) { return 0; }
    static char* StrError() {
        static char text[] = "fake device error";
        return text;
    }
    static void Init() {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        // Only counted, so tests can check how often the client initialises.
        ++fake.fInitCalls;
    }
    static int FindBusses() { return 0; }
    // Makes the list again from the devices plugged in: records of devices that went are
    // freed, as the library does.
    static int FindDevices() {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        // Every record is freed and rebuilt, for devices still plugged too, so pointers from an
        // earlier GetBusses walk must not be kept.
        fake.fBuses.clear();
        fake.fDeviceRecords.clear();
        fake.fRecordOwners.clear();
        std::size_t listed = 0;
        for (const auto& device : fake.fDevices) {
            if (!device->plugged) continue;
            // Buses are grouped by dirname in order of first appearance and chained through next.
            auto bus = std::find_if(fake.fBuses.begin(), fake.fBuses.end(),
                                    [&](const auto& b) { return device->spec.bus == b->dirname; });
            if (bus == fake.fBuses.end()) {
                auto record = std::make_unique<struct usb_bus>();
                // Copying at most size-1 bytes into a value-initialised record keeps the last byte
                // zero.
                std::strncpy(record->dirname, device->spec.bus.c_str(), sizeof record->dirname - 1);
                if (!fake.fBuses.empty()) fake.fBuses.back()->next = record.get();
                fake.fBuses.push_back(std::move(record));
                bus = std::prev(fake.fBuses.end());
            }
            auto record = std::make_unique<struct usb_device>();
            std::strncpy(record->filename, device->spec.file.c_str(), sizeof record->filename - 1);
            record->bus = bus->get();
            record->descriptor.idVendor = device->spec.vendor;
            record->descriptor.idProduct = device->spec.product;
            record->descriptor.iProduct = 2;
            // Appended at the tail so each bus lists its devices in plug order.
            struct usb_device** tail = &(*bus)->devices;
            while (*tail)
                tail = &(*tail)->next;
            *tail = record.get();
            fake.fRecordOwners[record.get()] = device;
            fake.fDeviceRecords.push_back(std::move(record));
            ++listed;
        }
        // Returns the difference in count, not the number of arrivals and departures. Example: 3
        // listed before and 1 now gives 2, while one unplug plus one plug gives 0.
        const int changes =
            static_cast<int>(listed > fake.fListed ? listed - fake.fListed : fake.fListed - listed);
        fake.fListed = listed;
        return changes;
    }
    static struct usb_bus* GetBusses() {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        // nullptr when nothing is plugged or FindDevices has not run.
        return fake.fBuses.empty() ? nullptr : fake.fBuses.front().get();
    }
    static int GetDriver(usb_dev_handle* aHandle, int, char* aName, unsigned int aNameLen) {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        // Returns -61 when no driver is bound or the buffer is under 8 bytes; "usbhid" with its
        // terminator needs 7.
        if (!Handle(aHandle).device->driverBound || aNameLen < 8) return -61;
        std::strcpy(aName, "usbhid");
        return 0;
    }
    static int DetachDriver(usb_dev_handle* aHandle, int) {
        TFakeLibUsb& fake = Fake();
        std::lock_guard lock(fake.fLock);
        // Succeeds even when no driver was bound.
        Handle(aHandle).device->driverBound = false;
        return 0;
    }
    static int Unsupported() { return -1; }
};

// One table serves the whole process. Captureless lambdas convert to the table's function
// pointers. Unsupported entries return -1, usb_set_debug does nothing and usb_device returns
// nullptr.
const TLibUsbTable& TFakeLibUsb::Table() {
    using C = TFakeLibUsbCalls;
    static const TLibUsbTable table{
        .usb_open = C::Open,
        .usb_close = C::Close,
        .usb_get_string = [](usb_dev_handle*, int, int, char*, size_t) { return C::Unsupported(); },
        .usb_get_string_simple = C::GetStringSimple,
        .usb_get_descriptor_by_endpoint = [](usb_dev_handle*, int, unsigned char, unsigned char, void*,
                                             int) { return C::Unsupported(); },
        .usb_get_descriptor = [](usb_dev_handle*, unsigned char, unsigned char, void*,
                                 int) { return C::Unsupported(); },
        .usb_bulk_write = C::BulkWrite,
        .usb_bulk_read = C::BulkRead,
        .usb_interrupt_write = [](usb_dev_handle*, int, const char*, int, int) { return C::Unsupported(); },
        .usb_interrupt_read = [](usb_dev_handle*, int, char*, int, int) { return C::Unsupported(); },
        .usb_control_msg = [](usb_dev_handle*, int, int, int, int, char*, int,
                              int) { return C::Unsupported(); },
        .usb_set_configuration = [](usb_dev_handle*, int) { return C::Unsupported(); },
        .usb_claim_interface = C::Claim,
        .usb_release_interface = C::Release,
        .usb_set_altinterface = C::SetAltInterface,
        .usb_resetep = C::ResetEp,
        .usb_clear_halt = [](usb_dev_handle*, unsigned int) { return C::Unsupported(); },
        .usb_reset = [](usb_dev_handle*) { return C::Unsupported(); },
        .usb_strerror = C::StrError,
        .usb_init = C::Init,
        .usb_set_debug = [](int) {},
        .usb_find_busses = C::FindBusses,
        .usb_find_devices = C::FindDevices,
        .usb_device = [](usb_dev_handle*) -> struct usb_device* {return nullptr;
}
, .usb_get_busses = C::GetBusses, .usb_get_driver_np = C::GetDriver,
  .usb_detach_kernel_driver_np = C::DetachDriver,
}; // namespace kestrova::test
return table;
}

// A second fake replaces the first as current. The destructor clears gCurrent whichever fake is
// current, so destroying an older fake cuts off a newer one.
TFakeLibUsb::TFakeLibUsb() {
    std::lock_guard lock(gCurrentLock);
    gCurrent = this;
}

TFakeLibUsb::~TFakeLibUsb() {
    std::lock_guard lock(gCurrentLock);
    gCurrent = nullptr;
}

// The port callback counts arrivals and wakes readers. It holds this, so the port must not deliver
// data after the fake is gone. The device shows in the list only after the next FindDevices.
void TFakeLibUsb::Plug(const TFakeUsbDevice& aDevice) {
    auto device = std::make_shared<TDevice>();
    device->spec = aDevice;
    device->driverBound = aDevice.kernelDriver;
    if (TSimPort* port = aDevice.port) {
        port->SetOnData([this, device](TBasePort&) {
            {
                std::lock_guard lock(fLock);
                ++device->arrivals;
            }
            fChanged.notify_all();
        });
        port->Open();
    }
    std::lock_guard lock(fLock);
    fDevices.push_back(std::move(device));
}

// Marks every device with that file name. Open handles stay, but their reads and writes then
// return cNoDevice.
void TFakeLibUsb::Unplug(const std::string& aFile) {
    {
        std::lock_guard lock(fLock);
        for (const auto& device : fDevices)
            if (device->spec.file == aFile) device->plugged = false;
    }
    fChanged.notify_all();
}

// Callers hold fLock. Returns the first device with that file name, so after a replug under the
// same name it returns the older, unplugged device.
std::shared_ptr<TFakeLibUsb::TDevice> TFakeLibUsb::Find(const std::string& aFile) const {
    for (const auto& device : fDevices)
        if (device->spec.file == aFile) return device;
    return nullptr;
}

int TFakeLibUsb::InitCalls() const {
    std::lock_guard lock(fLock);
    return fInitCalls;
}

std::size_t TFakeLibUsb::OpenHandles() const {
    std::lock_guard lock(fLock);
    return fOpenHandles;
}

std::size_t TFakeLibUsb::ClaimedInterfaces() const {
    std::lock_guard lock(fLock);
    return fClaimed;
}

// Returns 0 for an unknown file.
std::size_t TFakeLibUsb::FailedReads(const std::string& aFile) const {
    std::lock_guard lock(fLock);
    const auto device = Find(aFile);
    return device ? device->failedReads : 0;
}

std::size_t TFakeLibUsb::Misuses() const {
    std::lock_guard lock(fLock);
    return fMisuses;
}

bool TFakeLibUsb::KernelDriverBound(const std::string& aFile) const {
    std::lock_guard lock(fLock);
    const auto device = Find(aFile);
    return device && device->driverBound;
}

} // namespace kestrova::test
