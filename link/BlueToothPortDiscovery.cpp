/*
 * Implements the classic Bluetooth port and its discovery on top of the serial port client and the
 * inquiry object. Each connect runs on a thread of its own, which records the outcome under fLock
 * and then posts DoConnect or DoDisconnect to the main thread through fGuard. Reads and writes go
 * straight to the client, and socket errors become log events and return values. A finished
 * inquiry becomes a list of ports, one for each remembered device that passes the class filter.
 */
#include "link/BlueToothPortDiscovery.h"

#include "base/Debug.h"

#include <algorithm>

namespace kestrova {

// ---- Port ----------------------------------------------------------------------------

TBtPort::TBtPort(IMainThreadDispatcher& aDispatcher, IBtStack& aStack, const TBTWSDevice* aDevice)
    : TBasePort(aDispatcher), fStack(aStack), FClient(std::make_unique<TBTSerialPortClient>(aStack)),
      fGuard(aDispatcher) {
    FClient->SetDevice(aDevice);
    FClient->SetOnData([this](TBTSerialPortClient&) { DoData(); });
    FClient->SetOnDisconnect([this](TBTSerialPortClient&) { DoDisconnect(); });
}

TBtPort::~TBtPort() {
    // Posted connect outcomes are cancelled first, so none can run on a port that is half torn
    // down. The abort then makes a blocked client open return, so the join below can finish.
    CancelMainThreadCalls();
    fGuard.Cancel();
    FClient->Abort();
    JoinConnect();
    // The handlers are cleared before the client is freed, so the reader thread that freeing joins
    // cannot raise events into this port.
    FClient->SetOnDisconnect({});
    FClient->SetOnData({});
    FClient.reset();
}

void TBtPort::JoinConnect() {
    std::thread thread;
    {
        std::lock_guard lock(fLock);
        // The thread is moved out under the lock and joined outside it. The connect thread takes
        // fLock itself to publish its result, so joining while holding the lock would deadlock.
        thread = std::move(fConnectThread);
    }
    if (thread.joinable()) thread.join();
}

std::string TBtPort::GetAddress() const {
    return FClient->Address();
}

std::string TBtPort::GetName() const {
    return FClient->Device().Name();
}

bool TBtPort::GetActive() const {
    return FClient->Active();
}

bool TBtPort::Connecting() const {
    std::lock_guard lock(fLock);
    return fConnecting;
}

std::string TBtPort::LastOpenError() const {
    std::lock_guard lock(fLock);
    return fLastOpenError;
}

void TBtPort::Open() {
    if (FClient->Active()) return;
    {
        std::lock_guard lock(fLock);
        if (fConnecting) return;
    }
    // The join is also needed before fConnectThread is assigned again, because assigning to a
    // joinable std::thread calls std::terminate.
    JoinConnect(); // the last connect has ended
    std::lock_guard lock(fLock);
    fConnecting = true;
    fLastOpenError.clear();
    fConnectThread = std::thread([this] {
        std::string error;
        try {
            FClient->Open();
        } catch (const std::exception& e) {
            error = e.what();
        }
        {
            std::lock_guard threadLock(fLock);
            fConnecting = false;
            fLastOpenError = error;
        }
        if (error.empty()) {
            fGuard.Post([this] {
                // Active is checked again here because a Close or Abort may have come between the
                // connect's end and this posted call.
                if (FClient->Active()) DoConnect();
            });
        } else {
            DoLog("Bluetooth connect to " + GetAddress() + " failed: " + error);
            fGuard.Post([this] { DoDisconnect(); });
        }
    });
}

void TBtPort::Close() {
    TBasePort::Close();
    // The abort comes before the join, so a connect still waiting out its time-out ends now
    // instead of holding up Close.
    FClient->Abort();
    JoinConnect();
    FClient->Close();
}

void TBtPort::Abort() {
    FClient->Abort();
}

std::int32_t TBtPort::Read(void* aData, std::int32_t aSize, bool aWaitForData) {
    if (aSize <= 0) return 0;
    // When no wait is asked for and nothing is buffered, the call answers 0 without asking the
    // client, so it never blocks.
    if (!aWaitForData && FClient->Buffered() == 0) return 0;
    try {
        const MutableByteSpan data(static_cast<std::uint8_t*>(aData), static_cast<std::size_t>(aSize));
        return static_cast<std::int32_t>(FClient->Read(data, aWaitForData));
    } catch (const ESocketError& e) {
        DoLog(e.what());
        return 0;
    }
}

std::int32_t TBtPort::Write(const void* aData, std::int32_t aSize) {
    if (aSize <= 0 || !FClient->Active()) return 0;
    try {
        const std::size_t sent = FClient->Write(
            ByteSpan(static_cast<const std::uint8_t*>(aData), static_cast<std::size_t>(aSize)));
        return static_cast<std::int32_t>(sent);
    } catch (const ESocketError& e) {
        DoLog(e.what());
        // A failure never comes back as 0 or positive. Code 0 gives -1 and code 10054 gives
        // -10054, which keeps a failed send apart from the 0 of an inactive link.
        return -std::max(1, e.Code());
    }
}

std::unique_ptr<TBasePort> TBtPort::Clone() const {
    const TBTWSDevice device = FClient->Device();
    return std::make_unique<TBtPort>(Dispatcher(), fStack, &device);
}

// ---- Discovery -----------------------------------------------------------------------

TBtPortDiscovery::TBtPortDiscovery(IMainThreadDispatcher& aDispatcher, IBtStack& aStack)
    : fDispatcher(aDispatcher), fStack(aStack),
      fDiscovery(std::make_unique<TBTWSDiscovery>(aDispatcher, aStack)) {
    fDiscovery->SetOnComplete([this](TBTWSDiscovery&, std::unique_ptr<TBTBaseDeviceList> aDevices,
                                     int aError) { HBTDiscoveryComplete(std::move(aDevices), aError); });
    TBTBaseRadioList radios = fDiscovery->EnumRadios(false);
    // If no radio is found, fRadio stays empty and Discovery passes a null radio to the inquiry.
    if (!radios.empty()) fRadio = std::move(radios.front());
}

TBtPortDiscovery::~TBtPortDiscovery() {
    fDiscovery.reset();
}

void TBtPortDiscovery::Discovery(bool aFast) {
    fDiscovery->Discovery(fRadio.get(), aFast, false, false, false);
}

void TBtPortDiscovery::HBTDiscoveryComplete(std::unique_ptr<TBTBaseDeviceList> aDevices, int aError) {
    TPortList ports;
    if (aDevices) {
        for (const auto& device : *aDevices) {
            if (!cAllClasses && device->FClassOfDevice != cClassOfDeviceFilter) continue;
            if (!device->FRemembered) continue;
            ports.push_back(std::make_unique<TBtPort>(fDispatcher, fStack, device.get()));
        }
    } else {
        // A missing list still reaches DoComplite below, with no ports, so listeners get their
        // completion either way.
        DebugMsg("Bluetooth: inquiry found nothing (error " + std::to_string(aError) + ": " +
                 fDiscovery->ErrorMsg() + ")");
    }
    DoComplite(std::move(ports));
}

} // namespace kestrova
