/*
 * Runs one Bluetooth serial-port connection over a socket from IBtStack. Open connects on the
 * caller's thread, and three eventfds wake its polls: abort ends a pending connect, stop ends the
 * reader and a waiting write, and fail tells the reader a write failed. After a successful Open, a
 * reader thread (Execute) appends received bytes to FBuffer and calls the data handler. Read waits
 * on fChanged for those bytes, and Write sends through fSendProc under fWriteLock. State shared
 * between threads is held under fLock, and each session reports its disconnect through the handler
 * at most once, from Close, ReportLost or a failing Read.
 */
#include "link/btWSClients.h"

#include "base/Debug.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {

namespace {

// The client's own error codes get fixed texts; any other code is taken as an errno value.
std::string CodeText(int aCode) {
    switch (aCode) {
    case TBTSerialPortClient::cErrTimedOut:
        return "Connection timed out.";
    case TBTSerialPortClient::cErrAborted:
        return "Connect aborted.";
    case TBTSerialPortClient::cErrConnAborted:
        return "Software caused connection abort.";
    case TBTSerialPortClient::cErrConnReset:
        return "Connection reset by peer.";
    case TBTSerialPortClient::cErrReadTimeOut:
        return "Read timed out.";
    default:
        return std::strerror(aCode);
    }
}

[[noreturn]] void Raise(int aCode) {
    throw ESocketError(aCode, "Bluetooth: " + CodeText(aCode));
}

int NewEventFd() {
    // Non-blocking, so Drain on a counter of zero returns at once instead of blocking.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw EKestrovaError(std::string("eventfd: ") + std::strerror(errno));
    return fd;
}

// Polls until an event, the time-out or an error other than EINTR; -1 waits without limit.
int PollFor(pollfd* aFds, nfds_t aCount, std::chrono::milliseconds aTime) {
    using TClock = std::chrono::steady_clock;
    // The remaining time is recomputed on each try, so EINTR never lengthens the total wait. A
    // passed deadline polls once with 0.
    const bool forever = aTime.count() < 0;
    const auto deadline = TClock::now() + aTime;
    for (;;) {
        int wait = -1;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int r = ::poll(aFds, aCount, wait);
        if (r >= 0 || errno != EINTR) return r;
    }
}

} // namespace

TBTSerialPortClient::TBTSerialPortClient(IBtStack& aStack)
    : fStack(aStack), fAbortFd(NewEventFd()), fStopFd(NewEventFd()), fFailFd(NewEventFd()) {
    // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE. MSG_DONTWAIT
    // makes Write poll on EAGAIN instead of blocking inside send.
    fSendProc = [](int aSocket, const void* aData, std::size_t aSize) -> long {
        return ::send(aSocket, aData, aSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
}

TBTSerialPortClient::~TBTSerialPortClient() {
    // Handlers are cleared first so Close does not call into the owner while it is being
    // destroyed.
    fOnDisconnect.Set({});
    fOnData.Set({});
    Close(); // aborts and waits for a running Open first
    // A reader that ended itself after a loss is still joinable, and Close leaves it alone when no
    // socket is held, so it is joined here.
    std::thread reader;
    {
        std::lock_guard lock(fLock);
        reader = std::move(FThread);
    }
    if (reader.joinable()) reader.join();
    ::close(fAbortFd);
    ::close(fStopFd);
    ::close(fFailFd);
}

void TBTSerialPortClient::SetSendProc(TSendProc aProc) {
    std::lock_guard lock(fLock);
    fSendProc = std::move(aProc);
}

void TBTSerialPortClient::Wake(int aFd) {
    // Adds one to the eventfd counter, which keeps the descriptor readable until Drain.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto r = ::write(aFd, &one, sizeof one);
}

void TBTSerialPortClient::Drain(int aFd) {
    std::uint64_t value = 0;
    // Reads the counter back to zero.
    [[maybe_unused]] const auto r = ::read(aFd, &value, sizeof value);
}

bool TBTSerialPortClient::PauseAborted(std::chrono::milliseconds aTime) {
    pollfd fd{fAbortFd, POLLIN, 0};
    return PollFor(&fd, 1, aTime) > 0;
}

bool TBTSerialPortClient::Active() const {
    std::lock_guard lock(fLock);
    return FActive;
}

bool TBTSerialPortClient::Failed() const {
    std::lock_guard lock(fLock);
    // True once a Read has given up or any error has been recorded, even while the reader still
    // runs.
    return FStateClose || FLastError != 0;
}

std::size_t TBTSerialPortClient::Buffered() const {
    std::lock_guard lock(fLock);
    return FBuffer.size();
}

void TBTSerialPortClient::Open() {
    std::thread previous;
    {
        std::lock_guard lock(fLock);
        // A second Open while one is connected or connecting returns without effect.
        if (FActive || fOpening) return;
        // Joining the old reader below would wait on the calling thread itself.
        if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id())
            throw EKestrovaError("A Bluetooth link cannot be opened from its own reader");
        previous = std::move(FThread);
        // An abort before this Open is forgotten; one from now on ends it.
        fAbort = false;
        fOpening = true;
        FStateClose = false;
        fLossReported = false;
        FLastError = 0;
        FBuffer.clear();
    }
    // The old reader is joined outside the lock because it takes fLock on its way out.
    if (previous.joinable()) previous.join(); // the reader of a link lost before
    // Wakes left from the last session would otherwise end the new polls at once.
    Drain(fAbortFd);
    Drain(fStopFd);
    Drain(fFailFd);
    fConnectTimeOut = fOpenConnectTimeOut.load();
    int fd = -1;
    try {
        if (PauseAborted(fConnectPause.load())) Raise(cErrAborted);
        {
            std::lock_guard lock(fLock);
            // An Abort between resetting fAbort and draining fAbortFd loses its wake, but not this
            // flag.
            if (fAbort) Raise(cErrAborted);
        }
        const std::uint64_t address = StringToBTAddress(Address());
        fd = fStack.ConnectSocket(address, cChannel);
        if (fd < 0) Raise(errno);
        {
            std::lock_guard lock(fLock);
            // Stored under the lock so a Close during the connect sees the socket.
            FSocket = fd;
        }
        // POLLOUT signals that the non-blocking connect has finished; ConnectResult then tells
        // success from failure.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {fAbortFd, POLLIN, 0}};
        const int r = PollFor(fds, 2, std::chrono::milliseconds(fConnectTimeOut.load()));
        if (r < 0) Raise(errno);
        if (r == 0) Raise(cErrTimedOut);
        if (fds[1].revents) Raise(cErrAborted);
        if (const int result = fStack.ConnectResult(fd)) Raise(result);
        // Whole seconds only, so a read time-out of 2500 ms gives a 2 s socket option.
        const timeval readTime{fReadTimeOut / 1000, 0}, writeTime{fWriteTimeOut / 1000, 0};
        const int readBuffer = static_cast<int>(FReadBuffer.load()),
                  writeBuffer = static_cast<int>(FWriteBuffer.load());
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &readTime, sizeof readTime);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &writeTime, sizeof writeTime);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &readBuffer, sizeof readBuffer);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &writeBuffer, sizeof writeBuffer);
    } catch (...) {
        // A failed connect keeps no socket and reports no disconnect.
        if (fd >= 0) ::close(fd);
        {
            // Notified under the lock: a Close waiting for this may free the client next.
            std::lock_guard lock(fLock);
            // FSocket is cleared only if it still holds this attempt's descriptor.
            if (FSocket == fd) FSocket = -1;
            fOpening = false;
            fChanged.notify_all();
        }
        throw;
    }
    {
        std::lock_guard lock(fLock);
        FActive = true;
        fOpening = false;
        // The reader is started under the lock, so FThread is set before Close can look at it.
        FThread = std::thread([this, fd] { Execute(fd); });
        fChanged.notify_all();
    }
}

void TBTSerialPortClient::Abort() {
    {
        std::lock_guard lock(fLock);
        fAbort = true;
    }
    // Ends a connect pause or a connect poll in Open; it has no effect on a reader that is already
    // running.
    Wake(fAbortFd);
}

void TBTSerialPortClient::Close() {
    std::thread reader;
    {
        std::unique_lock lock(fLock);
        if (fOpening) {
            // Abort takes fLock itself, so the lock is released before calling it. The wait then
            // lasts until Open has either failed or started the reader.
            lock.unlock();
            Abort();
            lock.lock();
            fChanged.wait(lock, [this] { return !fOpening; });
        }
        if (FSocket < 0) return; // nothing open: no disconnect either
        fClosing = true;
        // When Close is called from a handler on the reader thread, the thread is not taken, so it
        // never joins itself. The reader sees fClosing and returns.
        if (FThread.get_id() != std::this_thread::get_id()) reader = std::move(FThread);
    }
    Wake(fStopFd); // the reader and a waiting write end
    if (reader.joinable()) reader.join();
    int fd = -1;
    bool report = false;
    {
        // Taken in the same order as in Write, fWriteLock then fLock. This waits for a send in
        // progress before the socket is closed.
        std::lock_guard writeLock(fWriteLock); // a write in progress has ended
        std::lock_guard lock(fLock);
        fd = FSocket;
        FSocket = -1;
        // A loss already reported by the reader or a Read is not reported again.
        report = FActive && !fLossReported;
        fLossReported = true;
        FActive = false;
        fClosing = false;
    }
    if (fd >= 0) ::close(fd);
    fChanged.notify_all();
    // The handler runs outside both locks.
    if (report)
        if (auto handler = fOnDisconnect.Get()) handler(*this);
}

void TBTSerialPortClient::Fail(int aCode) {
    {
        std::lock_guard lock(fLock);
        // Only the first error is kept; later ones do not overwrite it.
        if (FLastError == 0) FLastError = static_cast<std::uint32_t>(aCode);
    }
    fChanged.notify_all();
}

void TBTSerialPortClient::ReportLost() {
    {
        std::lock_guard lock(fLock);
        // During a Close the loss is left for Close to report.
        if (fLossReported || !FActive || fClosing) return;
        fLossReported = true;
        FActive = false;
    }
    DebugMsg("Bluetooth: link to " + Address() + " lost");
    if (auto handler = fOnDisconnect.Get()) handler(*this);
}

void TBTSerialPortClient::Execute(int aSocket) {
    // The chunk size is fixed when the reader starts. A SetReadBuffer takes effect at the next
    // Open.
    Bytes chunk(FReadBuffer.load());
    for (;;) {
        {
            std::lock_guard lock(fLock);
            if (FSocket != aSocket || fClosing) return; // closed from a handler of this thread
        }
        pollfd fds[3] = {{aSocket, POLLIN, 0}, {fStopFd, POLLIN, 0}, {fFailFd, POLLIN, 0}};
        // A failed poll is recorded as a time-out and ends the session.
        if (PollFor(fds, 3, std::chrono::milliseconds(-1)) < 0) {
            Fail(cErrTimedOut);
            ReportLost();
            return;
        }
        if (fds[1].revents) return; // closing: Close reports
        // Checked before reading the socket: a failed write ends the session even if data is
        // pending.
        if (fds[2].revents) {       // a write failed
            ReportLost();
            return;
        }
        if (!fds[0].revents) continue;
        const auto n = ::recv(aSocket, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            {
                std::lock_guard lock(fLock);
                FBuffer.insert(FBuffer.end(), chunk.begin(), chunk.begin() + n);
            }
            // Wakes a Read waiting for more bytes. The handler then runs without the lock.
            fChanged.notify_all();
            if (auto handler = fOnData.Get()) handler(*this);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // The peer's close, or a receive error: what was read stays readable.
        Fail(n == 0 ? cErrConnReset : errno);
        ReportLost();
        return;
    }
}

Bytes TBTSerialPortClient::Read(std::uint32_t aSize, bool aWaitForData) {
    Bytes data(aSize);
    // The vector shrinks to the number of bytes actually copied.
    data.resize(Read(MutableByteSpan(data), aWaitForData));
    return data;
}

std::size_t TBTSerialPortClient::Read(MutableByteSpan aData, bool aWaitForData) {
    std::unique_lock lock(fLock);
    // A closed link that holds no buffered bytes and no error returns 0 instead of raising.
    if (FStateClose || (!FActive && FBuffer.empty() && FLastError == 0)) return 0;
    const auto wait = std::chrono::milliseconds(fReadTimeOut.load());
    // Without waiting, a single buffered byte is enough. With a size of 0 the call returns 0 at
    // once.
    const std::size_t wanted = aWaitForData ? aData.size() : 1;
    bool timedOut = false;
    // With a 1000 ms time-out and 10 bytes wanted, if 4 bytes arrive after 800 ms, a new 1000 ms
    // wait begins.
    while (FBuffer.size() < wanted && FLastError == 0 && !timedOut) {
        const std::size_t before = FBuffer.size();
        // Each wait is bounded by the read time-out; bytes coming in start it again.
        if (!fChanged.wait_for(lock, wait, [&] { return FBuffer.size() != before || FLastError != 0; }))
            timedOut = true;
    }
    // Bytes read before a loss are still returned, at most the span's size.
    if (FBuffer.size() >= wanted) {
        const auto n = static_cast<std::ptrdiff_t>(std::min(aData.size(), FBuffer.size()));
        std::copy_n(FBuffer.begin(), n, aData.begin());
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + n);
        return static_cast<std::size_t>(n);
    }
    // After the first failure FStateClose makes every later Read return 0.
    if (FLastError == 0) FLastError = cErrReadTimeOut;
    FStateClose = true;
    lock.unlock();
    ReportLost();
    Raise(cErrConnAborted);
}

std::size_t TBTSerialPortClient::Write(ByteSpan aData) {
    std::lock_guard writeLock(fWriteLock);
    int fd = -1;
    TSendProc send;
    {
        std::lock_guard lock(fLock);
        // An unusable link yields 0 instead of raising.
        if (!FActive || FStateClose || FLastError != 0 || fClosing || FSocket < 0) return 0;
        fd = FSocket;
        // Copied so that a SetSendProc during this write does not affect it.
        send = fSendProc;
    }
    std::size_t sent = 0;
    while (sent < aData.size()) {
        {
            std::lock_guard lock(fLock);
            // A Close between partial sends ends the write with 0.
            if (fClosing) return 0;
        }
        const long n = send(fd, aData.data() + sent, aData.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int code = n == 0 ? cErrConnAborted : errno;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {fStopFd, POLLIN, 0}};
            // Waits for the socket to accept more data or for a Close. A poll error or time-out is
            // reported as cErrTimedOut.
            const int r = PollFor(fds, 2, fWritableWait.load());
            if (r > 0 && fds[1].revents) return 0; // closing
            if (r > 0) continue;
            code = cErrTimedOut;
        }
        // The reader reports the loss: this thread may hold locks its handler takes.
        Fail(code);
        Wake(fFailFd);
        Raise(code);
    }
    return sent;
}

void TBTSerialPortClient::SetDevice(const TBTWSDevice* aDevice) {
    std::lock_guard lock(fLock);
    // A null device clears the device, the address text and the radio together.
    FDevice = aDevice ? std::make_unique<TBTWSDevice>(*aDevice) : nullptr;
    FAddress = aDevice ? aDevice->FAddress : std::string();
    FRadio = aDevice && aDevice->FRadio ? std::make_unique<TBTWSRadio>(*aDevice->FRadio) : nullptr;
}

TBTWSDevice TBTSerialPortClient::Device() const {
    std::lock_guard lock(fLock);
    return FDevice ? *FDevice : TBTWSDevice();
}

std::string TBTSerialPortClient::Address() const {
    std::lock_guard lock(fLock);
    return FAddress;
}

void TBTSerialPortClient::SetRadio(const TBTWSRadio* aRadio) {
    std::lock_guard lock(fLock);
    FRadio = aRadio ? std::make_unique<TBTWSRadio>(*aRadio) : nullptr;
}

void TBTSerialPortClient::SetService(const std::string& aName) {
    std::lock_guard lock(fLock);
    FService = aName;
    // An unknown name stores the default GUID.
    FServiceUUID = StringToUUID(aName);
}

std::string TBTSerialPortClient::Service() const {
    std::lock_guard lock(fLock);
    return FService;
}

void TBTSerialPortClient::SetServiceUUID(const TGUID& aUUID) {
    std::lock_guard lock(fLock);
    FServiceUUID = aUUID;
    // An unknown GUID stores the name "Unknown".
    FService = UUIDToString(aUUID);
}

TGUID TBTSerialPortClient::ServiceUUID() const {
    std::lock_guard lock(fLock);
    return FServiceUUID;
}

void TBTSerialPortClient::SetReadBuffer(std::uint32_t aValue) {
    if (aValue == 0) throw EKestrovaError("asd");
    // A zero size is rejected. The value is used by the next Open for SO_RCVBUF and for the
    // reader's chunk size.
    FReadBuffer = aValue;
}

void TBTSerialPortClient::SetWriteBuffer(std::uint32_t aValue) {
    if (aValue == 0) throw EKestrovaError("jj");
    FWriteBuffer = aValue;
}

} // namespace kestrova
