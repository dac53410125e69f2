/*
 * Binds the libusb 0.1 entry points at run time and wraps them, so callers work the same with or
 * without the library. LoadDLL opens the shared library and resolves every listed name into a
 * local table. Only when all names resolve does it hand the table to Bind, which marks the object
 * loaded and runs usb_init. UnloadLibUSB clears the table and closes the handle, and each wrapper
 * checks fLoaded before calling through the table. The free functions on top walk the bus list for
 * recorders and build their address and product name.
 */
#include "platform/usb/LibUsb.h"

#include "base/Debug.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace kestrova {

namespace {

// Every entry point of the table; each is required.
#define KESTROVA_USB_ENTRY_POINTS(X)                                                                         \
    X(usb_open)                                                                                              \
    X(usb_close)                                                                                             \
    X(usb_get_string)                                                                                        \
    X(usb_get_string_simple)                                                                                 \
    X(usb_get_descriptor_by_endpoint)                                                                        \
    X(usb_get_descriptor)                                                                                    \
    X(usb_bulk_write)                                                                                        \
    X(usb_bulk_read)                                                                                         \
    X(usb_interrupt_write)                                                                                   \
    X(usb_interrupt_read)                                                                                    \
    X(usb_control_msg)                                                                                       \
    X(usb_set_configuration)                                                                                 \
    X(usb_claim_interface)                                                                                   \
    X(usb_release_interface)                                                                                 \
    X(usb_set_altinterface)                                                                                  \
    X(usb_resetep)                                                                                           \
    X(usb_clear_halt)                                                                                        \
    X(usb_reset)                                                                                             \
    X(usb_strerror)                                                                                          \
    X(usb_init)                                                                                              \
    X(usb_set_debug)                                                                                         \
    X(usb_find_busses)                                                                                       \
    X(usb_find_devices)                                                                                      \
    X(usb_device)                                                                                            \
    X(usb_get_busses)                                                                                        \
    X(usb_get_driver_np)                                                                                     \
    X(usb_detach_kernel_driver_np)

// Leaves the slot untouched on a miss. Only the first missing name is kept, so the status message
// names one entry point even when several are absent.
template <class TEntry>
bool Resolve(void* aLibrary, const char* aName, TEntry& aSlot, std::string& aMissing) {
    void* symbol = dlsym(aLibrary, aName);
    if (!symbol) {
        if (aMissing.empty()) aMissing = aName;
        return false;
    }
    aSlot = reinterpret_cast<TEntry>(symbol);
    return true;
}

// Strips spaces, tabs, CR and LF from both ends, so "  001\n" becomes "001". Empty or
// all-whitespace text gives an empty string.
std::string Trimmed(std::string aText) {
    const auto first = aText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = aText.find_last_not_of(" \t\r\n");
    return aText.substr(first, last - first + 1);
}

} // namespace

TLibUsb::TLibUsb(const TLibUsbTable& aTable) {
    Bind(aTable);
}

TLibUsb::~TLibUsb() {
    UnloadLibUSB();
}

// The function-local static is built once, and call_once runs LoadDLL exactly once even when
// several threads arrive together. A failed load is not retried, so the binding stays unavailable
// with its Status() explaining why.
TLibUsb& TLibUsb::Default() {
    static TLibUsb library;
    static std::once_flag loaded;
    std::call_once(loaded, [] { library.LoadDLL(); });
    return library;
}

// usb_init is called without a check, so the table handed in must set it; the status is cleared
// because a bound table means USB is available.
void TLibUsb::Bind(const TLibUsbTable& aTable) {
    fTable = aTable;
    fLoaded = true;
    fStatus.clear();
    fTable.usb_init();
}

bool TLibUsb::LoadDLL(const std::string& aPath) {
    // Unloading first closes any earlier library and resets the state. A failed load below
    // therefore leaves the object unavailable rather than keeping the old binding.
    UnloadLibUSB();
    void* library = dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        // dlerror may give null, and then the message ends after "not loaded".
        fStatus = "USB unavailable: " + aPath + " not loaded" + (error ? std::string(": ") + error : "");
        DebugMsg(fStatus);
        return false;
    }
    TLibUsbTable table{};
    std::string missing;
    bool complete = true;
// Resolve comes before && so it runs for every entry even after a miss. Every lookup is attempted
// while complete still records any failure.
#define KESTROVA_USB_RESOLVE(name) complete = Resolve(library, #name, table.name, missing) && complete;
    KESTROVA_USB_ENTRY_POINTS(KESTROVA_USB_RESOLVE)
#undef KESTROVA_USB_RESOLVE
    if (!complete) {
        // The partly filled table points into this library and is dropped with it; fTable keeps
        // the cleared state from UnloadLibUSB.
        dlclose(library);
        fStatus = "USB unavailable: " + aPath + " lacks " + missing;
        DebugMsg(fStatus);
        return false;
    }
    // The handle is stored only after every entry resolved, so UnloadLibUSB later closes exactly
    // the library the table points into.
    fLibHandle = library;
    Bind(table);
    return true;
}

void TLibUsb::UnloadLibUSB() {
    // Clearing the table and fLoaded before dlclose means no wrapper can call into the closed
    // library. Each wrapper then returns cUsbUnavailable or null.
    fTable = {};
    fLoaded = false;
    fStatus = "USB library not loaded";
    if (fLibHandle) dlclose(fLibHandle);
    fLibHandle = nullptr;
}

usb_dev_handle* TLibUsb::usb_open(struct usb_device* aDev) {
    return fLoaded ? fTable.usb_open(aDev) : nullptr;
}

int TLibUsb::usb_close(usb_dev_handle* aDev) {
    return fLoaded ? fTable.usb_close(aDev) : cUsbUnavailable;
}

int TLibUsb::usb_get_string_simple(usb_dev_handle* aDev, int aIndex, char* aBuf, size_t aBufLen) {
    return fLoaded ? fTable.usb_get_string_simple(aDev, aIndex, aBuf, aBufLen) : cUsbUnavailable;
}

int TLibUsb::usb_bulk_write(usb_dev_handle* aDev, int aEp, const char* aBytes, int aSize, int aTimeOut) {
    return fLoaded ? fTable.usb_bulk_write(aDev, aEp, aBytes, aSize, aTimeOut) : cUsbUnavailable;
}

int TLibUsb::usb_bulk_read(usb_dev_handle* aDev, int aEp, char* aBytes, int aSize, int aTimeOut) {
    return fLoaded ? fTable.usb_bulk_read(aDev, aEp, aBytes, aSize, aTimeOut) : cUsbUnavailable;
}

int TLibUsb::usb_claim_interface(usb_dev_handle* aDev, int aInterface) {
    return fLoaded ? fTable.usb_claim_interface(aDev, aInterface) : cUsbUnavailable;
}

int TLibUsb::usb_release_interface(usb_dev_handle* aDev, int aInterface) {
    return fLoaded ? fTable.usb_release_interface(aDev, aInterface) : cUsbUnavailable;
}

int TLibUsb::usb_set_altinterface(usb_dev_handle* aDev, int aAlternate) {
    return fLoaded ? fTable.usb_set_altinterface(aDev, aAlternate) : cUsbUnavailable;
}

int TLibUsb::usb_resetep(usb_dev_handle* aDev, unsigned int aEp) {
    return fLoaded ? fTable.usb_resetep(aDev, aEp) : cUsbUnavailable;
}

// Both an unloaded binding and a null text from the library give an empty string.
std::string TLibUsb::usb_strerror() {
    const char* text = fLoaded ? fTable.usb_strerror() : nullptr;
    return text ? text : "";
}

int TLibUsb::usb_find_busses() {
    return fLoaded ? fTable.usb_find_busses() : cUsbUnavailable;
}

int TLibUsb::usb_find_devices() {
    return fLoaded ? fTable.usb_find_devices() : cUsbUnavailable;
}

struct usb_bus* TLibUsb::usb_get_busses() {
    return fLoaded ? fTable.usb_get_busses() : nullptr;
}

// The buffer is zeroed and the library is given one byte less than its size, so the last byte
// stays a terminator. On any non-zero result the name comes back empty.
int TLibUsb::usb_get_driver_np(usb_dev_handle* aDev, int aInterface, std::string& aName) {
    if (!fLoaded) return cUsbUnavailable;
    char name[256] = {};
    const int result = fTable.usb_get_driver_np(aDev, aInterface, name, sizeof name - 1);
    aName = result == 0 ? std::string(name, strnlen(name, sizeof name)) : std::string();
    return result;
}

int TLibUsb::usb_detach_kernel_driver_np(usb_dev_handle* aDev, int aInterface) {
    return fLoaded ? fTable.usb_detach_kernel_driver_np(aDev, aInterface) : cUsbUnavailable;
}

// A negative result from either search, including cUsbUnavailable when unloaded, gives an empty
// list. Otherwise each bus's device list is walked and only devices matching both recorder ids are
// kept. The log prints the ids in decimal, so a recorder shows as "dev 6421 21007".
std::vector<struct usb_device*> USBFindDevices(TLibUsb& aLib, bool aLog) {
    std::vector<struct usb_device*> devices;
    if (aLib.usb_find_busses() < 0 || aLib.usb_find_devices() < 0) return devices;
    for (struct usb_bus* bus = aLib.usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            if (aLog)
                DebugMsg("dev " + std::to_string(dev->descriptor.idVendor) + " " +
                         std::to_string(dev->descriptor.idProduct));
            if (dev->descriptor.idVendor == cRecorderVendorId &&
                dev->descriptor.idProduct == cRecorderProductId)
                devices.push_back(dev);
        }
    return devices;
}

// dirname and filename are fixed arrays that may lack a terminator, so strnlen stops at their
// size. A device with no bus gets an empty bus part. Bus "001" and file "004" give "\001\004".
std::string GetDeviceAddress(const struct usb_device& aDevice) {
    const std::string bus =
        aDevice.bus
            ? std::string(aDevice.bus->dirname, strnlen(aDevice.bus->dirname, sizeof aDevice.bus->dirname))
            : std::string();
    const std::string file(aDevice.filename, strnlen(aDevice.filename, sizeof aDevice.filename));
    return "\\" + Trimmed(bus) + "\\" + Trimmed(file);
}

// An iProduct of 0 means the device has no product string, so nothing is opened.
std::string GetDeviceName(TLibUsb& aLib, struct usb_device* aDevice) {
    if (aDevice->descriptor.iProduct == 0) return {}; // the device names no product string
    usb_dev_handle* handle = aLib.usb_open(aDevice);
    if (!handle) return {};
    char text[256] = {};
    const int n = aLib.usb_get_string_simple(handle, aDevice->descriptor.iProduct, text, sizeof text);
    // The handle is closed before the result is checked, so it never stays open on failure.
    aLib.usb_close(handle);
    if (n <= 0) return {};
    // The length is capped at both the buffer size and the returned count n, so it stops at the
    // first zero, at n bytes, or at 256 bytes, whichever comes first.
    return Trimmed(
        std::string(text, strnlen(text, std::min<std::size_t>(sizeof text, static_cast<std::size_t>(n)))));
}

} // namespace kestrova
