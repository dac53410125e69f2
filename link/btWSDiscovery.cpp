/*
 * Lists the local radios and runs device inquiries through the stack, filling each found device
 * with the stack's stored details. A blocking Discovery calls Inquiry directly and records the
 * outcome as the error code. A non-blocking one starts a thread that runs the blocking path and
 * hands the list to Complete, which posts it to the main thread through the call guard. The
 * running flag is set when that thread starts and cleared only in the posted call, so a second
 * request raises until then.
 */
#include "link/btWSDiscovery.h"

#include "base/Debug.h"
#include "base/Errors.h"

namespace kestrova {

namespace {

// Indexed by the error code: cErrSuccess, cErrSystem and cErrNotReady pick the second to fourth
// texts, and code 0, the value before any discovery has finished, picks the first.
constexpr const char* cErrorTexts[] = {
    "Вставьте блютус",
    "General success.",
    "System Error.",
    "Bluetooth Not Ready.",
    "BlueSoleil is already paired with the device.",
    "Authentication failed.",
    "Bluetooth is busy with browsing services or connecting to a device.",
    "The connection to the service is already established.",
    "The connection does not exist or is released.",
    "Parameter Error.",
    "Service does not Exists.",
    "Device does not Exists.",
    "Wrong class of device",
    "Вставьте блютус",
};

} // namespace

TBTWSDiscovery::TBTWSDiscovery(IMainThreadDispatcher& aDispatcher, IBtStack& aStack)
    : fStack(aStack), fGuard(aDispatcher) {}

// The guard is cancelled before the join, so a completion posted by the inquiry thread can no
// longer run against an object being destroyed.
TBTWSDiscovery::~TBTWSDiscovery() {
    fGuard.Cancel();
    std::thread thread;
    {
        std::lock_guard lock(fLock);
        thread = std::move(fThread);
    }
    // The join happens outside the lock because the inquiry thread itself locks fLock to set and
    // read the error code.
    if (thread.joinable()) thread.join();
}

void TBTWSDiscovery::SetOnComplete(TBTDiscoveryComplete aHandler) {
    std::lock_guard lock(fLock);
    FOnComplete = std::move(aHandler);
}

int TBTWSDiscovery::ErrorCode() const {
    std::lock_guard lock(fLock);
    return FErrorCode;
}

bool TBTWSDiscovery::Running() const {
    std::lock_guard lock(fLock);
    return FNonBlocking;
}

std::string TBTWSDiscovery::ErrorMsg() const {
    const int code = ErrorCode();
    // A code outside the table, negative ones included, gives an empty text.
    if (code < 0 || code >= static_cast<int>(std::size(cErrorTexts))) return {};
    return cErrorTexts[code];
}

TBTBaseRadioList TBTWSDiscovery::EnumRadios(bool aShowException) {
    TBTBaseRadioList radios;
    for (const TBtRadioRecord& record : fStack.Radios())
        radios.push_back(std::make_unique<TBTWSRadio>(record));
    if (radios.empty() && aShowException) throw EKestrovaError("Bluetooth: no radio: " + fStack.Status());
    return radios;
}

std::unique_ptr<TBTBaseDeviceList> TBTWSDiscovery::Inquiry(const TBTWSRadio* aRadio, bool aFast,
                                                           bool aNeedServices) {
    // The record is copied into a local so the stack gets a pointer that stays valid for the whole
    // loop; with no radio it gets null.
    const TBtRadioRecord radio = aRadio ? aRadio->Record() : TBtRadioRecord{};
    const TBtRadioRecord* radioArg = aRadio ? &radio : nullptr;
    auto devices = std::make_unique<TBTBaseDeviceList>();
    for (const TBtInquiryRecord& found : fStack.Inquiry(radioArg, !aFast)) {
        auto device = std::make_unique<TBTWSDevice>();
        device->FAddress = BTAddressToAddress(found.address);
        device->FBTAddress = found.address;
        device->FName = found.name;
        device->FClassOfDevice = found.classOfDevice;
        if (aRadio) device->FRadio = std::make_unique<TBTWSRadio>(*aRadio);
        if (aNeedServices) device->EnumServices(fStack);
        const TBtDeviceRecord record = fStack.DeviceInfo(radioArg, found.address);
        if (record.found) {
            device->FAuthenticated = record.authenticated;
            device->FConnected = record.connected;
            // The stored record only fills in: a class of 0 keeps the class from the inquiry, and
            // the stored name replaces only an empty or placeholder name.
            if (record.classOfDevice) device->FClassOfDevice = record.classOfDevice;
            device->FRemembered = record.remembered;
            if ((device->FName.empty() || device->FName == cWithoutName) && !record.name.empty())
                device->FName = record.name;
        }
        devices->push_back(std::move(device));
    }
    return devices;
}

std::unique_ptr<TBTBaseDeviceList> TBTWSDiscovery::Discovery(const TBTWSRadio* aRadio, bool aFast,
                                                             bool aNeedServices, bool aBlocking,
                                                             bool aShowException) {
    if (aBlocking) {
        try {
            auto devices = Inquiry(aRadio, aFast, aNeedServices);
            std::lock_guard lock(fLock);
            FErrorCode = cErrSuccess;
            return devices;
        } catch (const EBtStackError& e) {
            {
                std::lock_guard lock(fLock);
                // Only a stack error is caught: cErrSystem means the stack is available but
                // failed, cErrNotReady means it is unavailable. Any other exception propagates and
                // leaves the code unchanged.
                FErrorCode = fStack.Available() ? cErrSystem : cErrNotReady;
            }
            DebugMsg(std::string("Bluetooth: inquiry failed: ") + e.what());
            if (aShowException) throw EKestrovaError(std::string("Bluetooth: ") + e.what());
            return nullptr;
        }
    }
    std::thread previous;
    {
        std::lock_guard lock(fLock);
        if (FNonBlocking) throw EKestrovaError("Non blocking discovery already started.");
        FNonBlocking = true;
        previous = std::move(fThread);
    }
    if (previous.joinable()) previous.join(); // it has handed its list over already
    std::optional<TBTWSRadio> radio;
    if (aRadio) radio = *aRadio;
    // The lock is held while fThread is assigned; the new thread's own Discovery call waits on it
    // until this returns.
    std::lock_guard lock(fLock);
    fThread = std::thread([this, radio, aFast] {
        // Services are always looked up by the inquiry thread.
        std::unique_ptr<TBTBaseDeviceList> devices;
        int error = cErrSystem;
        try {
            // aNeedServices is not captured, so services are always enumerated. Since
            // aShowException is false, a stack failure yields no list. Any other exception reaches
            // the catch below and is reported as cErrSystem.
            devices = Discovery(radio ? &*radio : nullptr, aFast, true, true, false);
            error = ErrorCode();
        } catch (const std::exception& e) {
            DebugMsg(std::string("Bluetooth: inquiry failed: ") + e.what());
        }
        Complete(std::move(devices), error);
    });
    return nullptr;
}

void TBTWSDiscovery::Complete(std::unique_ptr<TBTBaseDeviceList> aDevices, int aError) {
    // The list rides with the call; a cancelled call frees it.
    auto devices = std::make_shared<std::unique_ptr<TBTBaseDeviceList>>(std::move(aDevices));
    fGuard.Post([this, devices, aError] {
        TBTDiscoveryComplete handler;
        {
            std::lock_guard lock(fLock);
            // The flag is cleared before the handler runs, so the handler may start the next
            // non-blocking discovery. The handler is called outside the lock, so it may call back
            // into this object.
            FNonBlocking = false;
            handler = FOnComplete;
        }
        if (handler) handler(*this, std::move(*devices), aError);
    });
}

} // namespace kestrova
