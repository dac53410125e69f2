#pragma once
// A TBasePort in front of the simulated recorder. Bytes the program writes are parsed into
// request frames on the port's own thread and handed to a pluggable request handler (the
// recorder model); the wire bytes it answers with are delivered from that thread in
// 1-byte, 20-byte, random or whole-frame chunks after a set latency, and a script can
// drop, delay, duplicate, truncate or corrupt the next replies.

#include "link/BasePortDiscovery.h"
#include "sim/SimFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {
class TBaseCommunicator;
}

namespace kestrova::sim {

// Gets the payload of one request and returns the wire bytes of the replies (built with
// SimBuildFrame, or anything else a test wants the program to receive).
using TSimRequestHandler = std::function<std::vector<Bytes>(ByteSpan request)>;

enum class TSimFaultKind { sfNone, sfDrop, sfDelay, sfDuplicate, sfTruncate, sfCorrupt };

struct TSimFault {
    TSimFaultKind kind = TSimFaultKind::sfNone; // sfNone: the reply goes out as built
    std::chrono::milliseconds delay{0};         // sfDelay: on top of the latency
    bool untilReleased = false;                 // sfDelay: held until ReleaseHeld()
    std::size_t keepBytes = 0;                  // sfTruncate: bytes of the reply that are sent
    std::size_t byteIndex = 0;                  // sfCorrupt: the byte whose bits are inverted
};

struct TSimPortOptions {
    std::string address = "(00:11:22:33:44:55)";
    std::string name = "Simulated recorder";
    std::size_t chunkSize = 0; // 0: each reply in one piece
    bool randomChunks = false; // chunks of 1 to 64 bytes drawn from seed
    std::uint32_t seed = 1;
    std::chrono::milliseconds latency{0};
    bool zeroCrc = false; // requests carry CRC 0
};

class TSimPort : public TBasePort {
public:
    TSimPort(IMainThreadDispatcher& dispatcher, TSimPortOptions options = {});
    ~TSimPort() override;

    void SetHandler(TSimRequestHandler handler);
    // Applies to the next replies, one fault per reply, in order.
    void ScriptFault(const TSimFault& fault);
    // Lets the oldest reply held by an sfDelay fault go.
    void ReleaseHeld();
    // Sends unsolicited bytes (events, stray bytes) in the port's chunking.
    void Deliver(Bytes wire);
    // Request payloads received so far, and the count of wire pieces delivered.
    std::vector<Bytes> Requests() const;
    std::size_t Delivered() const;
    std::size_t RejectedRequests() const;
    // True when every request written so far has been answered and every reply delivered
    // (none held, none waiting out a latency).
    bool Idle() const;
    // True while a reply is held until ReleaseHeld().
    bool Holding() const;
    // Ends the delivery thread; no OnData follows. Idempotent.
    void Stop();

    std::string GetAddress() const override { return fOptions.address; }
    std::string GetName() const override { return fOptions.name; }
    bool GetActive() const override;
    void Open() override;
    void Close() override;
    std::int32_t Read(void* data, std::int32_t size, bool waitForData) override;
    std::int32_t Write(const void* data, std::int32_t size) override;
    std::unique_ptr<TBasePort> Clone() const override;

private:
    struct TOutgoing {
        Bytes bytes;
        std::chrono::milliseconds delay{0};
        bool held = false;
    };

    void Execute();
    void HandleRequests(std::unique_lock<std::mutex>& lock);
    void Send(const TOutgoing& item, std::unique_lock<std::mutex>& lock);

    TSimPortOptions fOptions;
    mutable std::mutex fLock;
    std::condition_variable fWake;
    bool fStop = false;
    bool fActive = false;
    bool fBusy = false; // the thread works on what it took from the inbox or the outbox
    bool fHolding = false;
    TSimRequestHandler fHandler;
    TSimFrameReader fReader;
    Bytes fInbox;
    std::deque<TOutgoing> fOutbox;
    std::deque<TSimFault> fFaults;
    std::vector<Bytes> fRequests;
    std::deque<std::uint8_t> fReceived; // delivered, not yet read by the program
    std::size_t fDelivered = 0;
    std::size_t fReleases = 0;
    std::mt19937 fRandom;
    std::thread fThread;
};

// Wires a port and a communicator the way the live processor does: received bytes go to
// RxData, frames to send go to Write.
void ConnectPort(TBasePort& port, TBaseCommunicator& communicator);

} // namespace kestrova::sim
