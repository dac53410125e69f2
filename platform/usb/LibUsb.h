#pragma once
// The libusb 0.1 interface bound at run time: a table with one function pointer per entry
// point, filled by dlopen from the system's library or handed in whole by tests. Without
// the library, or with one that lacks an entry point, USB is unavailable: the wrappers
// return cUsbUnavailable (null for usb_open and usb_get_busses), searches find no device,
// and the reason goes to the debug log.
//
// The library's bus and device list is not safe across threads: whoever searches, walks
// the list or opens a device holds ListLock(). Transfers on an open handle need no lock.

#include <usb.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova {

struct TLibUsbTable {
    usb_dev_handle* (*usb_open)(struct usb_device* dev);
    int (*usb_close)(usb_dev_handle* dev);
    int (*usb_get_string)(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen);
    int (*usb_get_string_simple)(usb_dev_handle* dev, int index, char* buf, size_t buflen);
    int (*usb_get_descriptor_by_endpoint)(usb_dev_handle* udev, int ep, unsigned char type,
                                          unsigned char index, void* buf, int size);
    int (*usb_get_descriptor)(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf,
                              int size);
    int (*usb_bulk_write)(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
    int (*usb_bulk_read)(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
    int (*usb_interrupt_write)(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
    int (*usb_interrupt_read)(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
    int (*usb_control_msg)(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                           char* bytes, int size, int timeout);
    int (*usb_set_configuration)(usb_dev_handle* dev, int configuration);
    int (*usb_claim_interface)(usb_dev_handle* dev, int interface);
    int (*usb_release_interface)(usb_dev_handle* dev, int interface);
    int (*usb_set_altinterface)(usb_dev_handle* dev, int alternate);
    int (*usb_resetep)(usb_dev_handle* dev, unsigned int ep);
    int (*usb_clear_halt)(usb_dev_handle* dev, unsigned int ep);
    int (*usb_reset)(usb_dev_handle* dev);
    char* (*usb_strerror)();
    void (*usb_init)();
    void (*usb_set_debug)(int level);
    int (*usb_find_busses)();
    int (*usb_find_devices)();
    struct usb_device* (*usb_device)(usb_dev_handle* dev);
    struct usb_bus* (*usb_get_busses)();
    // Linux: the kernel driver bound to an interface, which must let go before a claim.
    int (*usb_get_driver_np)(usb_dev_handle* dev, int interface, char* name, unsigned int namelen);
    int (*usb_detach_kernel_driver_np)(usb_dev_handle* dev, int interface);
};

class TLibUsb {
public:
    static constexpr int cUsbUnavailable = -4003;
    static constexpr int cTimeOutCode = -110; // a transfer's time-out, as the library reports it
    static constexpr const char* cLibraryName = "libusb-0.1.so.4";

    // Unavailable until LoadDLL succeeds.
    TLibUsb() = default;
    // Binds a table whose every entry is set (tests); usb_init runs at once.
    explicit TLibUsb(const TLibUsbTable& aTable);
    ~TLibUsb();
    TLibUsb(const TLibUsb&) = delete;
    TLibUsb& operator=(const TLibUsb&) = delete;

    // Loads the library and resolves every entry point, then runs usb_init; a library
    // that cannot be loaded or lacks an entry point is let go and USB stays unavailable.
    bool LoadDLL(const std::string& aPath = cLibraryName);
    void UnloadLibUSB();
    bool Loaded() const { return fLoaded; }
    // Why USB is unavailable (empty when loaded).
    const std::string& Status() const { return fStatus; }

    // The program's binding, loaded from the system on first use.
    static TLibUsb& Default();

    std::mutex& ListLock() { return fListLock; }

    usb_dev_handle* usb_open(struct usb_device* aDev);
    int usb_close(usb_dev_handle* aDev);
    int usb_get_string_simple(usb_dev_handle* aDev, int aIndex, char* aBuf, size_t aBufLen);
    int usb_bulk_write(usb_dev_handle* aDev, int aEp, const char* aBytes, int aSize, int aTimeOut);
    int usb_bulk_read(usb_dev_handle* aDev, int aEp, char* aBytes, int aSize, int aTimeOut);
    int usb_claim_interface(usb_dev_handle* aDev, int aInterface);
    int usb_release_interface(usb_dev_handle* aDev, int aInterface);
    int usb_set_altinterface(usb_dev_handle* aDev, int aAlternate);
    int usb_resetep(usb_dev_handle* aDev, unsigned int aEp);
    std::string usb_strerror();
    int usb_find_busses();
    int usb_find_devices();
    struct usb_bus* usb_get_busses();
    // 0 and the driver's name when a kernel driver holds the interface.
    int usb_get_driver_np(usb_dev_handle* aDev, int aInterface, std::string& aName);
    int usb_detach_kernel_driver_np(usb_dev_handle* aDev, int aInterface);

private:
    void Bind(const TLibUsbTable& aTable);

    std::mutex fListLock;
    TLibUsbTable fTable{};
    bool fLoaded = false;
    void* fLibHandle = nullptr;
    std::string fStatus = "USB library not loaded";
};

// The recorders' USB identity.
inline constexpr std::uint16_t cRecorderVendorId = 0x1915;
inline constexpr std::uint16_t cRecorderProductId = 0x520F;

// The recorders plugged in, in the order of the bus walk; the caller holds ListLock().
// With aLog each device seen goes to the debug log as "dev <vendor> <product>".
std::vector<struct usb_device*> USBFindDevices(TLibUsb& aLib, bool aLog = true);
// "\" bus "\" device: the leading "\" tells a recorder's address from a folder's.
std::string GetDeviceAddress(const struct usb_device& aDevice);
// The product string, read by opening the device; empty when it cannot be read. The
// caller holds ListLock().
std::string GetDeviceName(TLibUsb& aLib, struct usb_device* aDevice);

} // namespace kestrova
