/*
 * Runs a USB recorder port and the discovery that lists recorders. TLibUsbPort opens a device by
 * address, claims its interface and starts a TLibUsbProcThread whose loop calls DoRead, which
 * moves bulk-read bytes into a ring under fCriticalSection and then raises DoData; Read takes
 * bytes from that ring, and Write goes straight to the handle under fHandleLock.
 * TLibUsbPortDiscovery lists devices on the calling thread and runs a watcher thread that polls
 * addresses and posts a re-listing through its call guard when they change.
 */
#include "link/LibUsbPortDiscovery.h"

#include "base/Debug.h"
#include "base/Errors.h"

#include <algorithm>

namespace kestrova {

// ---- Reader thread -------------------------------------------------------------------

TLibUsbProcThread::TLibUsbProcThread(TLibUsbPort& aOwner) : fOwner(aOwner), fThread([this] { Execute(); }) {}

// Terminate must come before WaitFor, or the loop in Execute would never see the flag and the join
// would not return.
TLibUsbProcThread::~TLibUsbProcThread() {
    Terminate();
    WaitFor();
}

void TLibUsbProcThread::Terminate() {
    {
        std::lock_guard lock(fLock);
        fTerminated = true;
    }
    // The notify makes a reader waiting in Pause wake at once rather than sleep out its time.
    fWake.notify_all();
}

bool TLibUsbProcThread::Terminated() const {
    std::lock_guard lock(fLock);
    return fTerminated;
}

void TLibUsbProcThread::WaitFor() {
    if (fThread.joinable()) fThread.join();
}

void TLibUsbProcThread::Pause(std::chrono::milliseconds aTime) {
    std::unique_lock lock(fLock);
    fWake.wait_for(lock, aTime, [this] { return fTerminated; });
}

void TLibUsbProcThread::Execute() {
    while (!Terminated()) {
        // An exception from one pass is logged and the loop goes on, so only Terminate ends the
        // thread.
        try {
            fOwner.DoRead(*this);
        } catch (const std::exception& e) {
            DebugMsg(std::string("USB reader: ") + e.what());
        }
    }
}

// ---- Port ----------------------------------------------------------------------------

TLibUsbPort::TLibUsbPort(IMainThreadDispatcher& aDispatcher, TLibUsb& aLib)
    : TBasePort(aDispatcher), fLib(aLib) {}

TLibUsbPort::~TLibUsbPort() {
    CancelMainThreadCalls();
    Close();
}

std::string TLibUsbPort::GetAddress() const {
    std::lock_guard lock(fFieldLock);
    return fAddress;
}

void TLibUsbPort::SetAddress(const std::string& aValue) {
    std::lock_guard lock(fFieldLock);
    fAddress = aValue;
}

std::string TLibUsbPort::GetName() const {
    std::lock_guard lock(fFieldLock);
    return fName;
}

void TLibUsbPort::SetName(const std::string& aValue) {
    std::lock_guard lock(fFieldLock);
    fName = aValue;
}

void TLibUsbPort::Open() {
    std::lock_guard openLock(fOpenLock);
    if (fActive) return;
    const std::string address = GetAddress();
    usb_dev_handle* handle = nullptr;
    {
        // The device pointer is found and opened inside the list lock and is not used outside it.
        std::lock_guard listLock(fLib.ListLock());
        struct usb_device* dev = nullptr;
        for (struct usb_device* found : USBFindDevices(fLib))
            if (GetDeviceAddress(*found) == address) dev = found; // the last one found wins
        if (!dev) throw EKestrovaError("Open error Dev = nil");
        handle = fLib.usb_open(dev);
    }
    if (!handle) throw EKestrovaError("Open error Dev = nil");
    // Releases the interface only when it was claimed, closes the handle in every case, then
    // raises the text with the library's code.
    const auto fail = [&](const char* aText, int aCode, bool aClaimed) {
        if (aClaimed) fLib.usb_release_interface(handle, cInterfaceNumber);
        fLib.usb_close(handle);
        throw EKestrovaError(FormatText(aText, {std::to_string(aCode)}));
    };
    // A kernel driver bound to the interface would make the claim fail.
    std::string driver;
    if (fLib.usb_get_driver_np(handle, cInterfaceNumber, driver) == 0) {
        const int detached = fLib.usb_detach_kernel_driver_np(handle, cInterfaceNumber);
        DoLog("USB kernel driver " + driver + " detached: " + std::to_string(detached));
    }
    if (const int r = fLib.usb_claim_interface(handle, cInterfaceNumber); r < 0)
        fail("usb_claim_interface error %d", r, false);
    if (const int r = fLib.usb_set_altinterface(handle, cAlternateSetting); r < 0)
        fail("usb_set_altinterface error %d", r, true);
    fLib.usb_resetep(handle, cInEp);
    fLib.usb_resetep(handle, cOutEp);
    {
        // Clearing in write mode and then reading from position 0 drops bytes left over from an
        // earlier session.
        std::lock_guard lock(fCriticalSection);
        fCircularBuf.SetMode(csWrite);
        fCircularBuf.Clear();
        fCircularBuf.SetMode(csRead);
        fCircularBuf.Seek(0, TSeekOrigin::soBeginning);
    }
    {
        std::lock_guard lock(fHandleLock);
        fHandle = handle;
    }
    fLastError = 0;
    fActive = true;
    // The reader starts last, after fHandle and fActive are set, since DoRead reads fHandle
    // without a lock and returns at once while fActive is false.
    fProcThread = std::make_unique<TLibUsbProcThread>(*this);
}

void TLibUsbPort::Close() {
    TBasePort::Close();
    {
        std::lock_guard openLock(fOpenLock);
        if (!fActive) return;
        // The reader ends within its bulk read's time-out; only then are the interface
        // and the handle it reads from let go.
        fProcThread->Terminate();
        fProcThread->WaitFor();
        fProcThread.reset();
        std::lock_guard lock(fHandleLock); // a write in progress ends first
        fLib.usb_release_interface(fHandle, cInterfaceNumber);
        fLib.usb_close(fHandle);
        fHandle = nullptr;
        fActive = false;
    }
    // DoDisconnect runs after fOpenLock is let go, so a handler may call Open without deadlocking
    // on it.
    DoDisconnect();
}

std::int32_t TLibUsbPort::Read(void* aData, std::int32_t aSize, bool) {
    std::lock_guard lock(fCriticalSection);
    // Bytes nobody took before the ring came round again are lost; go on after them.
    const std::int64_t position = fCircularBuf.Position();
    // For example, with GetSize 25000 and the position at 12000, 13000 bytes wait, more than
    // cRingSize, so reading skips to StartPos.
    if (fCircularBuf.GetSize() - position > cRingSize || position < fCircularBuf.StartPos()) {
        DebugMsg("USB receive ring overrun at " + std::to_string(position));
        fCircularBuf.Seek(fCircularBuf.StartPos(), TSeekOrigin::soBeginning);
    }
    return static_cast<std::int32_t>(fCircularBuf.Read(aData, std::max(aSize, 0)));
}

std::int32_t TLibUsbPort::Write(const void* aData, std::int32_t aSize) {
    std::lock_guard lock(fHandleLock);
    if (!fHandle) return 0;
    // fHandleLock is held through the whole bulk write, up to cWriteTimeOut, so Close waits for it
    // before closing the handle.
    return fLib.usb_bulk_write(fHandle, cOutEp, static_cast<const char*>(aData), aSize, cWriteTimeOut);
}

std::unique_ptr<TBasePort> TLibUsbPort::Clone() const {
    // The copy shares the dispatcher and the library, takes only the address and the name, and
    // starts closed.
    auto port = std::make_unique<TLibUsbPort>(Dispatcher(), fLib);
    port->SetAddress(GetAddress());
    port->SetName(GetName());
    return port;
}

void TLibUsbPort::DoRead(TLibUsbProcThread& aThread) {
    // fHandle is read without fHandleLock; Close joins this thread before it changes the handle.
    if (!fActive) return;
    const int n = fLib.usb_bulk_read(fHandle, cInEp, fBuff.data(), cBuffSize, cReadTimeOut);
    if (n == TLibUsb::cTimeOutCode) return;
    // For example, three failed reads in a row returning -5 are logged once; a success between
    // them resets fLastError, so the next -5 is logged again.
    if (n < 1) {
        // Said once per run of the same error; the pause keeps a dead device from
        // making the loop spin.
        if (n != fLastError)
            DoLog(FormatText("usb_bulk_read error %d %s", {std::to_string(n), fLib.usb_strerror()}));
        fLastError = n;
        aThread.Pause(fErrorPause.load());
        return;
    }
    fLastError = 0;
    {
        std::lock_guard lock(fCriticalSection);
        fCircularBuf.SetMode(csWrite);
        fCircularBuf.Write(fBuff.data(), n);
        fCircularBuf.SetMode(csRead);
    }
    // DoData is raised outside the ring lock, so a handler that calls Read can take that lock.
    DoData();
}

// ---- Discovery -----------------------------------------------------------------------

TLibUsbPortDiscovery::TLibUsbPortDiscovery(IMainThreadDispatcher& aDispatcher, TLibUsb& aLib)
    : fDispatcher(aDispatcher), fLib(aLib) {}

TLibUsbPortDiscovery::~TLibUsbPortDiscovery() {
    StopWatcher();
}

void TLibUsbPortDiscovery::Discovery(bool) {
    {
        std::lock_guard lock(fLock);
        // Only the first call starts a watcher; each new watcher gets its own guard, so
        // re-listings posted by a stopped one stay cancelled.
        if (!fWatcher.joinable()) {
            fStop = false;
            fRelistPosted = false;
            fListedValid = false; // nothing to compare with until the first list is made
            fGuard = std::make_unique<TCallGuard>(fDispatcher);
            fWatcher = std::thread([this] { Watch(); });
        }
    }
    DoDiscovery(false);
}

void TLibUsbPortDiscovery::CancelDiscovery() {
    TBasePortDicovery::CancelDiscovery();
    StopWatcher();
}

bool TLibUsbPortDiscovery::Watching() const {
    std::lock_guard lock(fLock);
    return fWatcher.joinable();
}

void TLibUsbPortDiscovery::StopWatcher() {
    std::thread watcher;
    std::unique_ptr<TCallGuard> guard;
    {
        std::lock_guard lock(fLock);
        fStop = true;
        // The thread and the guard are moved out under the lock but joined outside it, since Watch
        // needs fLock to see fStop and return.
        watcher = std::move(fWatcher);
        guard = std::move(fGuard);
    }
    fWake.notify_all();
    // May run inside a re-listing (a completion handler cancelling): the guard allows it.
    if (guard) guard->Cancel();
    if (watcher.joinable()) watcher.join();
}

void TLibUsbPortDiscovery::DoDiscovery(bool aOnChange) {
    TPortList ports;
    std::vector<std::string> addresses;
    {
        std::lock_guard listLock(fLib.ListLock());
        const auto devices = USBFindDevices(fLib);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::string name = GetDeviceName(fLib, devices[i]);
            if (name.empty()) name = "Dev" + std::to_string(i);
            auto port = std::make_unique<TLibUsbPort>(fDispatcher, fLib);
            port->SetName(name);
            port->SetAddress(GetDeviceAddress(*devices[i]));
            addresses.push_back(port->GetAddress());
            ports.push_back(std::move(port));
        }
    }
    {
        std::lock_guard lock(fLock);
        fListed = addresses;
        fListedValid = true;
        fRelistPosted = false;
    }
    if (!aOnChange || !ports.empty()) DoComplite(std::move(ports));
}

void TLibUsbPortDiscovery::Watch() {
    std::unique_lock lock(fLock);
    for (;;) {
        // The wait ends early only for fStop; fPollInterval is read anew each round, so
        // SetPollInterval takes effect at the next wait.
        if (fWake.wait_for(lock, fPollInterval.load(), [this] { return fStop; })) return;
        // fLock is let go while the devices are listed, so StopWatcher and DoDiscovery are not
        // held up behind the list lock.
        lock.unlock();
        std::vector<std::string> addresses;
        {
            std::lock_guard listLock(fLib.ListLock());
            for (struct usb_device* dev : USBFindDevices(fLib, false))
                addresses.push_back(GetDeviceAddress(*dev));
        }
        lock.lock();
        if (fStop) return;
        // The comparison counts order as well as content, so a reordered list is a change; this
        // watcher posts no second re-listing until DoDiscovery clears fRelistPosted.
        if (fListedValid && addresses != fListed && !fRelistPosted) {
            fRelistPosted = true;
            fGuard->Post([this] { DoDiscovery(true); });
        }
    }
}

} // namespace kestrova
