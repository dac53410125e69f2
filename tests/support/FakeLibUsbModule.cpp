// A stand-in for the libusb 0.1 shared object, for the run-time loading path: every entry
// point forwards to a table that the test hands in through kestrova_fake_usb_set_table.
// Built a second time with KESTROVA_FAKE_USB_INCOMPLETE, it lacks usb_bulk_write.

#include "platform/usb/LibUsb.h"

#include <atomic>

namespace {
// Exports the libusb 0.1 C entry points and forwards each call to the table handed in through
// kestrova_fake_usb_set_table, so that code which loads the library at run time reaches the test's
// fake. The table pointer sits in an atomic and is read again on every call, so a test can set or
// clear it at any point between calls. Until a table is set, or after it is set back to null,
// entry points returning int give -1, those returning a pointer give null, and those returning
// nothing do nothing.
std::atomic<const kestrova::TLibUsbTable*> gTable{nullptr};
const kestrova::TLibUsbTable* Table() {
    return gTable.load();
}
} // namespace

extern "C" {

// The table is not owned: it has to stay alive as long as any entry point may still be called
// through it. Passing null sends every entry point back to its failure value.
void kestrova_fake_usb_set_table(const kestrova::TLibUsbTable* aTable) {
    gTable = aTable;
}

// Without a table no handle can be opened, so a caller that checks for null stops here and never
// reaches the calls below.
usb_dev_handle* usb_open(struct usb_device* dev) {
    return Table() ? Table()->usb_open(dev) : nullptr;
}
int usb_close(usb_dev_handle* dev) {
    return Table() ? Table()->usb_close(dev) : -1;
}
int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen) {
    return Table() ? Table()->usb_get_string(dev, index, langid, buf, buflen) : -1;
}
int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    return Table() ? Table()->usb_get_string_simple(dev, index, buf, buflen) : -1;
}
int usb_get_descriptor_by_endpoint(usb_dev_handle* udev, int ep, unsigned char type, unsigned char index,
                                   void* buf, int size) {
    return Table() ? Table()->usb_get_descriptor_by_endpoint(udev, ep, type, index, buf, size) : -1;
}
int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf, int size) {
    return Table() ? Table()->usb_get_descriptor(udev, type, index, buf, size) : -1;
}
#ifndef KESTROVA_FAKE_USB_INCOMPLETE
// Compiled only into the complete build. The other build leaves this symbol out, so a loader that
// looks it up there finds nothing.
int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    return Table() ? Table()->usb_bulk_write(dev, ep, bytes, size, timeout) : -1;
}
#endif
int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    return Table() ? Table()->usb_bulk_read(dev, ep, bytes, size, timeout) : -1;
}
int usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    return Table() ? Table()->usb_interrupt_write(dev, ep, bytes, size, timeout) : -1;
}
int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    return Table() ? Table()->usb_interrupt_read(dev, ep, bytes, size, timeout) : -1;
}
int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes,
                    int size, int timeout) {
    return Table() ? Table()->usb_control_msg(dev, requesttype, request, value, index, bytes, size, timeout)
                   : -1;
}
int usb_set_configuration(usb_dev_handle* dev, int configuration) {
    return Table() ? Table()->usb_set_configuration(dev, configuration) : -1;
}
int usb_claim_interface(usb_dev_handle* dev, int interface) {
    return Table() ? Table()->usb_claim_interface(dev, interface) : -1;
}
int usb_release_interface(usb_dev_handle* dev, int interface) {
    return Table() ? Table()->usb_release_interface(dev, interface) : -1;
}
int usb_set_altinterface(usb_dev_handle* dev, int alternate) {
    return Table() ? Table()->usb_set_altinterface(dev, alternate) : -1;
}
int usb_resetep(usb_dev_handle* dev, unsigned int ep) {
    return Table() ? Table()->usb_resetep(dev, ep) : -1;
}
int usb_clear_halt(usb_dev_handle* dev, unsigned int ep) {
    return Table() ? Table()->usb_clear_halt(dev, ep) : -1;
}
int usb_reset(usb_dev_handle* dev) {
    return Table() ? Table()->usb_reset(dev) : -1;
}
// Without a table this gives null rather than a message text.
char* usb_strerror(void) {
    return Table() ? Table()->usb_strerror() : nullptr;
}
// Entry points that return nothing have no failure value to report, so without a table the call
// has no effect.
void usb_init(void) {
    if (Table()) Table()->usb_init();
}
void usb_set_debug(int level) {
    if (Table()) Table()->usb_set_debug(level);
}
int usb_find_busses(void) {
    return Table() ? Table()->usb_find_busses() : -1;
}
int usb_find_devices(void) {
    return Table() ? Table()->usb_find_devices() : -1;
}
// The record comes from the table, so it is whatever the fake keeps for that handle.
struct usb_device* usb_device(usb_dev_handle* dev) {
    return Table() ? Table()->usb_device(dev) : nullptr;
}
struct usb_bus* usb_get_busses(void) {
    return Table() ? Table()->usb_get_busses() : nullptr;
}
int usb_get_driver_np(usb_dev_handle* dev, int interface, char* name, unsigned int namelen) {
    return Table() ? Table()->usb_get_driver_np(dev, interface, name, namelen) : -1;
}
int usb_detach_kernel_driver_np(usb_dev_handle* dev, int interface) {
    return Table() ? Table()->usb_detach_kernel_driver_np(dev, interface) : -1;
}
}
