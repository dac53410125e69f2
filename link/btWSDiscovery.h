#pragma once
// Radios and the device inquiry of the classic Bluetooth stack. A blocking inquiry runs
// on the calling thread; a non-blocking one runs on the discovery's own inquiry thread
// and hands its list to OnComplete on the main thread through the discovery's call guard.
//
// Destruction order: the guard is cancelled first (a list not yet handed over is freed
// with its call), then the inquiry thread is joined; it ends when its inquiry returns.

#include "base/MainThread.h"
#include "link/btBase.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrova {

class TBTWSDiscovery {
public:
    // Sender, the devices found (the handler takes them), the error code.
    using TBTDiscoveryComplete =
        std::function<void(TBTWSDiscovery& aSender, std::unique_ptr<TBTBaseDeviceList> aDevices, int aError)>;

    // Error codes, the index of ErrorMsg's texts.
    static constexpr int cErrSuccess = 1;
    static constexpr int cErrSystem = 2;
    static constexpr int cErrNotReady = 3;

    TBTWSDiscovery(IMainThreadDispatcher& aDispatcher, IBtStack& aStack);
    ~TBTWSDiscovery();
    TBTWSDiscovery(const TBTWSDiscovery&) = delete;
    TBTWSDiscovery& operator=(const TBTWSDiscovery&) = delete;

    // The local radios; with aShowException a failure raises, otherwise the list is empty.
    TBTBaseRadioList EnumRadios(bool aShowException);
    // Blocking: the devices found. Non-blocking: starts the inquiry thread (raising "Non
    // blocking discovery already started." while one runs) and answers none. With aFast
    // only the devices the system keeps are listed. aShowException: a failure of a
    // blocking inquiry raises instead of answering what there is.
    std::unique_ptr<TBTBaseDeviceList> Discovery(const TBTWSRadio* aRadio, bool aFast, bool aNeedServices,
                                                 bool aBlocking, bool aShowException);
    std::string ErrorMsg() const;
    int ErrorCode() const;
    bool Running() const;

    void SetOnComplete(TBTDiscoveryComplete aHandler);

private:
    std::unique_ptr<TBTBaseDeviceList> Inquiry(const TBTWSRadio* aRadio, bool aFast, bool aNeedServices);
    void Complete(std::unique_ptr<TBTBaseDeviceList> aDevices, int aError);

    IBtStack& fStack;
    mutable std::mutex fLock; // the members below
    int FErrorCode = 0;
    bool FNonBlocking = false;
    TBTDiscoveryComplete FOnComplete;
    TCallGuard fGuard;
    std::thread fThread; // the inquiry thread of the last non-blocking inquiry
};

} // namespace kestrova
