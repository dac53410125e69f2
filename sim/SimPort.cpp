/*
 * Runs the simulated recorder behind a port on one worker thread. Write appends to an inbox; the
 * thread feeds it through a TSimFrameReader, passes each request to the handler, applies the next
 * scripted fault if any, and queues the replies in an outbox that it drains in order. Delivered
 * bytes wait in a receive queue that Read empties after each DoData. One mutex guards all this
 * state, and one condition variable wakes the thread for input, output, releases and stop; the
 * lock is let go around the handler and DoData so they can call back into the port.
 */
#include "sim/SimPort.h"

#include "link/QebBaseCom.h"

#include <algorithm>

namespace kestrova::sim {

// fThread is declared last, so the worker starts only after every other member exists, including
// fReader built from the already moved-in options.
TSimPort::TSimPort(IMainThreadDispatcher& dispatcher, TSimPortOptions options)
    : TBasePort(dispatcher), fOptions(std::move(options)), fReader(fOptions.zeroCrc), fRandom(fOptions.seed),
      fThread([this] { Execute(); }) {}

// Stop joins the worker before the members it uses are destroyed.
TSimPort::~TSimPort() {
    CancelMainThreadCalls();
    Stop();
}

void TSimPort::Stop() {
    {
        std::lock_guard lock(fLock);
        fStop = true;
    }
    fWake.notify_all();
    // Called from the worker itself (for example from an OnData callback), joining would fail, so
    // then only the flag is set; a second call finds the thread no longer joinable.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TSimPort::SetHandler(TSimRequestHandler handler) {
    std::lock_guard lock(fLock);
    fHandler = std::move(handler);
}

void TSimPort::ScriptFault(const TSimFault& fault) {
    std::lock_guard lock(fLock);
    fFaults.push_back(fault);
}

void TSimPort::ReleaseHeld() {
    {
        std::lock_guard lock(fLock);
        // Releases are counted, so one issued before a reply is held lets that reply go as soon as
        // it is reached.
        ++fReleases;
    }
    fWake.notify_all();
}

void TSimPort::Deliver(Bytes wire) {
    {
        std::lock_guard lock(fLock);
        fOutbox.push_back({std::move(wire), std::chrono::milliseconds(0)});
    }
    fWake.notify_all();
}

std::vector<Bytes> TSimPort::Requests() const {
    std::lock_guard lock(fLock);
    return fRequests;
}

std::size_t TSimPort::Delivered() const {
    std::lock_guard lock(fLock);
    return fDelivered;
}

std::size_t TSimPort::RejectedRequests() const {
    std::lock_guard lock(fLock);
    return fReader.Rejected();
}

bool TSimPort::Idle() const {
    std::lock_guard lock(fLock);
    return !fBusy && fInbox.empty() && fOutbox.empty();
}

bool TSimPort::Holding() const {
    std::lock_guard lock(fLock);
    return fHolding;
}

bool TSimPort::GetActive() const {
    std::lock_guard lock(fLock);
    return fActive;
}

void TSimPort::Open() {
    {
        std::lock_guard lock(fLock);
        fActive = true;
    }
    DoConnect();
}

void TSimPort::Close() {
    {
        std::lock_guard lock(fLock);
        if (!fActive) return;
        fActive = false;
    }
    DoDisconnect();
}

std::int32_t TSimPort::Read(void* data, std::int32_t size, bool) {
    std::lock_guard lock(fLock);
    // waitForData is ignored: an empty queue returns 0 at once.
    const auto n = std::min<std::size_t>(fReceived.size(), static_cast<std::size_t>(std::max(size, 0)));
    std::copy_n(fReceived.begin(), n, static_cast<std::uint8_t*>(data));
    fReceived.erase(fReceived.begin(), fReceived.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<std::int32_t>(n);
}

std::int32_t TSimPort::Write(const void* data, std::int32_t size) {
    {
        std::lock_guard lock(fLock);
        // Parsing is left to the worker; a closed port refuses with -1 and keeps nothing.
        if (!fActive) return -1;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        fInbox.insert(fInbox.end(), bytes, bytes + std::max(size, 0));
    }
    fWake.notify_all();
    return size;
}

std::unique_ptr<TBasePort> TSimPort::Clone() const {
    // The copy shares options and handler only; scripted faults, logged requests and pending bytes
    // start empty.
    auto port = std::make_unique<TSimPort>(Dispatcher(), fOptions);
    std::lock_guard lock(fLock);
    port->SetHandler(fHandler);
    return port;
}

void TSimPort::Execute() {
    std::unique_lock lock(fLock);
    for (;;) {
        // fBusy is cleared only while waiting, so Idle stays false while an item taken off a queue
        // is still being handled or sent.
        fBusy = false;
        fWake.wait(lock, [this] { return fStop || !fInbox.empty() || !fOutbox.empty(); });
        if (fStop) return;
        fBusy = true;
        // Bytes written while Send has the lock released pile up in fInbox and are parsed on the
        // next pass.
        HandleRequests(lock);
        while (!fOutbox.empty() && !fStop) {
            TOutgoing item = std::move(fOutbox.front());
            fOutbox.pop_front();
            Send(item, lock);
        }
    }
}

void TSimPort::HandleRequests(std::unique_lock<std::mutex>& lock) {
    fReader.Feed(fInbox);
    fInbox.clear();
    while (auto request = fReader.Next()) {
        fRequests.push_back(*request);
        // The handler is copied and called without the lock, so it may call SetHandler,
        // ScriptFault or Deliver on this port.
        TSimRequestHandler handler = fHandler;
        if (!handler) continue;
        lock.unlock();
        std::vector<Bytes> replies = handler(*request);
        lock.lock();
        for (auto& reply : replies) {
            if (fFaults.empty()) {
                fOutbox.push_back({std::move(reply), std::chrono::milliseconds(0)});
                continue;
            }
            // Each reply consumes one fault, sfNone included: with faults [sfDrop] and two
            // replies, the first is dropped and the second goes out unchanged.
            const TSimFault fault = fFaults.front();
            fFaults.pop_front();
            switch (fault.kind) {
            case TSimFaultKind::sfNone:
                fOutbox.push_back({std::move(reply), std::chrono::milliseconds(0)});
                break;
            case TSimFaultKind::sfDrop:
                break;
            case TSimFaultKind::sfDelay:
                fOutbox.push_back({std::move(reply), fault.delay, fault.untilReleased});
                break;
            case TSimFaultKind::sfDuplicate:
                fOutbox.push_back({reply, std::chrono::milliseconds(0)});
                fOutbox.push_back({std::move(reply), std::chrono::milliseconds(0)});
                break;
            case TSimFaultKind::sfTruncate:
                // A keepBytes of 0 still queues an empty item, which is counted as delivered but
                // raises no DoData.
                reply.resize(std::min(reply.size(), fault.keepBytes));
                fOutbox.push_back({std::move(reply), std::chrono::milliseconds(0)});
                break;
            case TSimFaultKind::sfCorrupt:
                // An index past the end leaves the reply as built.
                if (fault.byteIndex < reply.size()) reply[fault.byteIndex] ^= 0xFF;
                fOutbox.push_back({std::move(reply), std::chrono::milliseconds(0)});
                break;
            }
        }
    }
}

void TSimPort::Send(const TOutgoing& item, std::unique_lock<std::mutex>& lock) {
    if (item.held) {
        fHolding = true;
        // fHolding is true only during this wait, which is what Holding reports.
        fWake.wait(lock, [this] { return fStop || fReleases > 0; });
        fHolding = false;
        if (fStop) return;
        --fReleases;
    }
    const auto wait = fOptions.latency + item.delay;
    // wait_for returns true only when stop arrives during the wait, and then the item is abandoned
    // undelivered.
    if (wait.count() > 0 && fWake.wait_for(lock, wait, [this] { return fStop; })) return;
    std::size_t at = 0;
    while (at < item.bytes.size() && !fStop) {
        std::size_t n = item.bytes.size() - at;
        // randomChunks wins over chunkSize; with chunkSize 20, a 45-byte reply arrives as 20, 20
        // and 5 bytes, one DoData each.
        if (fOptions.randomChunks)
            n = std::min(n, std::uniform_int_distribution<std::size_t>(1, 64)(fRandom));
        else if (fOptions.chunkSize > 0)
            n = std::min(n, fOptions.chunkSize);
        fReceived.insert(fReceived.end(), item.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         item.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        // DoData runs unlocked because its handler reads through Read, which takes the same lock.
        lock.unlock();
        DoData();
        lock.lock();
    }
    // Counted once per outgoing item, however many chunks it took.
    ++fDelivered;
}

void ConnectPort(TBasePort& port, TBaseCommunicator& communicator) {
    // Both lambdas hold references, so port and communicator must outlive the connection; the
    // OnData handler drains the port 512 bytes at a time until Read returns 0.
    port.SetOnData([&communicator](TBasePort& sender) {
        std::uint8_t buffer[512];
        for (std::int32_t n; (n = sender.Read(buffer, sizeof buffer, false)) > 0;)
            communicator.RxData(buffer, n);
    });
    communicator.SetOnTxData([&port](TBaseCommunicator&, ByteSpan frame) {
        // A closed port makes Write return -1, which surfaces as an exception from the
        // communicator's send.
        if (port.Write(frame.data(), static_cast<std::int32_t>(frame.size())) < 0)
            throw std::runtime_error("port write failed");
    });
}

} // namespace kestrova::sim
