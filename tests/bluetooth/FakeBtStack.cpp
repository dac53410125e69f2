/*
 * Implements the scripted stack. Apart from the destructor, each member here takes fLock, so a
 * test can script or query it while a port's or a search's thread calls in. Inquiry records its
 * flush flag, then waits on fChanged while a hold is set, until ReleaseInquiry clears it.
 * ConnectSocket gives the port one end of a new socketpair and keeps the other end as the peer,
 * which it can fill until ReleaseConnect drains it. The free helpers read, write and watch such
 * descriptors against a deadline.
 */
#include "FakeBtStack.h"
#include "support/WaitLimit.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::test {

// The peer is -1 when TakePeer has handed it out, so it is then left open.
TFakeBtStack::~TFakeBtStack() {
    if (fPeer >= 0) ::close(fPeer);
}

std::vector<TBtInquiryRecord> TFakeBtStack::Inquiry(const TBtRadioRecord*, bool aFlush) {
    std::unique_lock lock(fLock);
    fFlushes.push_back(aFlush);
    // The wait releases fLock, so other calls can proceed while the inquiry is held; the predicate
    // guards against spurious wakeups.
    fChanged.wait(lock, [this] { return !fHold; });
    // The failure is checked after the hold, so a held inquiry fails only once it is released.
    if (fFailInquiry) throw EBtStackError("inquiry refused");
    return fInquiry;
}

TBtDeviceRecord TFakeBtStack::DeviceInfo(const TBtRadioRecord*, std::uint64_t aAddress) {
    std::lock_guard lock(fLock);
    const auto found = fRecords.find(aAddress);
    // An unknown address gets a default-built record.
    return found == fRecords.end() ? TBtDeviceRecord{} : found->second;
}

std::vector<Bytes> TFakeBtStack::ServiceRecords(const TBtRadioRecord*, std::uint64_t aAddress) {
    std::lock_guard lock(fLock);
    const auto found = fServices.find(aAddress);
    // 0xB0 in the blocking search test has no entry and takes this path.
    if (found == fServices.end()) throw EBtStackError("no services");
    return found->second;
}

int TFakeBtStack::ConnectSocket(std::uint64_t, std::uint8_t aChannel) {
    std::lock_guard lock(fLock);
    // Counted before any failure, so Connects counts attempts.
    ++fConnects;
    fChannel = aChannel;
    if (fSocketError) {
        errno = fSocketError;
        return -1;
    }
    int fds[2];
    // fds[0] goes to the port and fds[1] stays as the peer.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) return -1;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Only the last link's far end is kept, and closing the earlier one shows its port an end of
    // stream.
    if (fPeer >= 0) ::close(fPeer);
    fPeer = fds[1];
    if (fStallConnect) {
        // Fill the link so that it is not writable until the far end reads.
        const Bytes chunk(4096, 0xEE);
        fFiller.clear();
        for (;;) {
            // Sends without waiting until the buffer is full; fFiller keeps exactly what went in,
            // including a short last send, so the release reads back that amount.
            const auto n = ::send(fds[0], chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            fFiller.insert(fFiller.end(), chunk.begin(), chunk.begin() + n);
        }
    }
    // The far end writes the preload and closes at once, so the port reads the data and then end
    // of stream, and Peer answers -1.
    if (!fPreload.empty()) {
        WriteFd(fPeer, fPreload);
        ::close(fPeer);
        fPeer = -1;
    }
    return fds[0];
}

int TFakeBtStack::ConnectResult(int) {
    std::lock_guard lock(fLock);
    return fConnectError;
}

void TFakeBtStack::HoldInquiry() {
    std::lock_guard lock(fLock);
    fHold = true;
}

void TFakeBtStack::ReleaseInquiry() {
    {
        std::lock_guard lock(fLock);
        fHold = false;
    }
    // Notifies after releasing the lock, so the woken inquiry can take the lock straight away.
    fChanged.notify_all();
}

void TFakeBtStack::ReleaseConnect() {
    std::size_t size;
    int peer;
    {
        std::lock_guard lock(fLock);
        size = fFiller.size();
        peer = fPeer;
    }
    // Reads outside the lock, because the read may take up to cWaitLimit; emptying the filler
    // makes the port's end writable.
    ReadFd(peer, size, cWaitLimit);
}

int TFakeBtStack::Peer() {
    std::lock_guard lock(fLock);
    return fPeer;
}

// Hands ownership to the caller, so the destructor will not close this descriptor.
int TFakeBtStack::TakePeer() {
    std::lock_guard lock(fLock);
    const int peer = fPeer;
    fPeer = -1;
    return peer;
}

int TFakeBtStack::Connects() const {
    std::lock_guard lock(fLock);
    return fConnects;
}

Bytes ReadFd(int aFd, std::size_t aCount, std::chrono::milliseconds aLimit) {
    Bytes data;
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    std::uint8_t buffer[4096];
    while (data.size() < aCount) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{aFd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        // Capped at what is still missing, so no byte beyond aCount is consumed; for example,
        // 10000 bytes arrive as 4096, 4096 and then 1808.
        const auto n = ::recv(aFd, buffer, std::min(sizeof buffer, aCount - data.size()), MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

void WriteFd(int aFd, ByteSpan aData) {
    std::size_t at = 0;
    while (at < aData.size()) {
        const auto n = ::send(aFd, aData.data() + at, aData.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            // A send cut off by a signal is retried; any other failure stops, leaving a partial
            // write.
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

bool PeerClosed(int aFd, std::chrono::milliseconds aLimit) {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    std::uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{aFd, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0) continue;
        const auto n = ::recv(aFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        // Data that is read is discarded, and any error other than EAGAIN counts as a closed link.
        if (n < 0 && errno != EAGAIN) return true;
    }
    return false;
}

} // namespace kestrova::test
