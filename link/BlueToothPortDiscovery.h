#pragma once
// Recorders on classic Bluetooth: TBtPort is a byte port over the RFCOMM client;
// TBtPortDiscovery lists the paired devices an inquiry finds, in inquiry order.
//
// Open returns at once: the connect waits on the port's own connect thread, so the
// main thread stays free for up to the 60 s connect time-out. Success raises OnConnect
// through DoConnect on the main thread; failure raises OnDisconnect there (the reason
// in the log event and LastOpenError). Received bytes and a lost link come on the
// client's reader thread (OnData, OnDisconnect).
//
// Destruction order: queued main-thread calls are cancelled, a running connect is
// aborted and its thread joined, then the client is freed (its reader joined). The
// discovery frees its inquiry object first (the pending list dropped, the thread joined).

#include "link/BasePortDiscovery.h"
#include "link/btWSClients.h"
#include "link/btWSDiscovery.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova {

class TBtPort : public TBasePort {
public:
    TBtPort(IMainThreadDispatcher& aDispatcher, IBtStack& aStack, const TBTWSDevice* aDevice = nullptr);
    ~TBtPort() override;

    std::string GetAddress() const override;
    std::string GetName() const override;
    bool GetActive() const override;
    // Starts the connect unless the link is active or a connect runs.
    void Open() override;
    // Aborts a running connect, then closes the client (OnDisconnect when it was active).
    void Close() override;
    // Up to aSize received bytes; without aWaitForData it never waits (0 when none).
    std::int32_t Read(void* aData, std::int32_t aSize, bool aWaitForData) override;
    // aSize when every byte went, 0 when the link is not active or is closing, a negative
    // code when sending failed (the loss is reported).
    std::int32_t Write(const void* aData, std::int32_t aSize) override;
    std::unique_ptr<TBasePort> Clone() const override;
    void Abort() override;

    bool Connecting() const;
    std::string LastOpenError() const;
    TBTSerialPortClient& Client() { return *FClient; }

private:
    void JoinConnect();

    IBtStack& fStack;
    std::unique_ptr<TBTSerialPortClient> FClient;
    TCallGuard fGuard;        // the connect's outcome on the main thread
    mutable std::mutex fLock; // the members below
    std::thread fConnectThread;
    bool fConnecting = false;
    std::string fLastOpenError;
};

class TBtPortDiscovery : public TBasePortDicovery {
public:
    TBtPortDiscovery(IMainThreadDispatcher& aDispatcher, IBtStack& aStack = DefaultBtStack());
    ~TBtPortDiscovery() override;

    using TBasePortDicovery::Discovery;
    // A non-blocking inquiry on the first radio; raises "Non blocking discovery already
    // started." while one runs.
    void Discovery(bool aFast) override;

private:
    void HBTDiscoveryComplete(std::unique_ptr<TBTBaseDeviceList> aDevices, int aError);

    IMainThreadDispatcher& fDispatcher;
    IBtStack& fStack;
    std::unique_ptr<TBTWSRadio> fRadio;
    std::unique_ptr<TBTWSDiscovery> fDiscovery;
};

} // namespace kestrova
