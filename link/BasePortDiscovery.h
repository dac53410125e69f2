#pragma once
// The abstraction through which every transport reaches a recorder: a byte port, a search
// for the ports of one transport, and a search over several transports that merges what
// they find by address.

#include "base/LockedHandler.h"
#include "base/MainThread.h"
#include "base/NotifyEvent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class TBasePort {
public:
    using TLogProc = std::function<void(TBasePort& aSender, const std::string& aMessage)>;

    explicit TBasePort(IMainThreadDispatcher& aDispatcher);
    virtual ~TBasePort();
    TBasePort(const TBasePort&) = delete;
    TBasePort& operator=(const TBasePort&) = delete;

    virtual std::string GetAddress() const { return {}; }
    virtual bool GetActive() const { return true; }
    virtual void SetAddress(const std::string&) {}
    virtual std::string GetName() const { return {}; }
    virtual void SetName(const std::string&) {}
    virtual void Close() {}
    virtual void Open() {}
    virtual void Configure() {}
    // Copies at most aSize received bytes; aWaitForData asks to wait where the transport can.
    virtual std::int32_t Read(void* aData, std::int32_t aSize, bool aWaitForData) = 0;
    // The bytes written, or a negative error.
    virtual std::int32_t Write(const void* aData, std::int32_t aSize) = 0;
    // A new, unopened port of the same transport and address.
    virtual std::unique_ptr<TBasePort> Clone() const = 0;
    virtual void Abort() {}

    // Any thread may set or read these while the port runs.
    void SetOnData(TNotifyEvent<TBasePort> aHandler) { fOnData.Set(std::move(aHandler)); }
    TNotifyEvent<TBasePort> GetOnData() const { return fOnData.Get(); }
    void SetOnConnect(TNotifyEvent<TBasePort> aHandler) { fOnConnect.Set(std::move(aHandler)); }
    TNotifyEvent<TBasePort> GetOnConnect() const { return fOnConnect.Get(); }
    void SetOnDisconnect(TNotifyEvent<TBasePort> aHandler) { fOnDisconnect.Set(std::move(aHandler)); }
    TNotifyEvent<TBasePort> GetOnDisconnect() const { return fOnDisconnect.Get(); }
    void SetOnLogEvent(TLogProc aHandler) { fOnLogEvent.Set(std::move(aHandler)); }
    TLogProc GetOnLogEvent() const { return fOnLogEvent.Get(); }

    IMainThreadDispatcher& Dispatcher() const { return fGuard.Dispatcher(); }

protected:
    // OnData and OnDisconnect run on the calling (transport) thread.
    void DoData();
    void DoDisconnect();
    // OnConnect runs on the main thread; the caller waits for it (not once the port is
    // being destroyed: call CancelMainThreadCalls first in a transport's destructor).
    void DoConnect();
    void DoLog(const std::string& aMessage);
    void CancelMainThreadCalls() { fGuard.Cancel(); }

private:
    TLockedHandler<void(TBasePort&, const std::string&)> fOnLogEvent;
    TLockedHandler<void(TBasePort&)> fOnConnect;
    TLockedHandler<void(TBasePort&)> fOnDisconnect;
    TLockedHandler<void(TBasePort&)> fOnData;
    TCallGuard fGuard;
};

using TPortList = std::vector<std::unique_ptr<TBasePort>>;

// Two texts alike but for the case of their ASCII letters: port addresses, service UUIDs.
bool SameTextIgnoringCase(std::string_view aLeft, std::string_view aRight);

class TBasePortDicovery {
public:
    using TPortComplete = std::function<void(TBasePortDicovery& aSender, std::unique_ptr<TBasePort> aPort)>;
    using TPortDiscoveryComplete = std::function<void(TBasePortDicovery& aSender, TPortList aPorts)>;

    TBasePortDicovery() = default;
    virtual ~TBasePortDicovery() = default;
    TBasePortDicovery(const TBasePortDicovery&) = delete;
    TBasePortDicovery& operator=(const TBasePortDicovery&) = delete;

    // A targeted search: stores the wanted address, then searches.
    void Discovery(const std::string& aPort, bool aFast);
    virtual void Discovery(bool aFast) = 0;
    // Must not join the thread it is called on: a completion handler may call it on the
    // thread of the search that completed.
    virtual void CancelDiscovery() {}

    // Both run on the thread that ended the search; the handler takes over what it gets.
    void SetOnComplete(TPortDiscoveryComplete aHandler) { fOnComplete.Set(std::move(aHandler)); }
    TPortDiscoveryComplete GetOnComplete() const { return fOnComplete.Get(); }
    void SetOnPortComplete(TPortComplete aHandler) { fOnPortComplete.Set(std::move(aHandler)); }
    TPortComplete GetOnPortComplete() const { return fOnPortComplete.Get(); }
    std::string WantedPort() const;

protected:
    // Called by a transport when its search has ended, on the thread that ended it.
    void DoComplite(TPortList aPorts);

private:
    mutable std::mutex fLock;
    std::string fPort;
    TLockedHandler<void(TBasePortDicovery&, std::unique_ptr<TBasePort>)> fOnPortComplete;
    TLockedHandler<void(TBasePortDicovery&, TPortList)> fOnComplete;
};

// Runs several transport searches as one. Each completion merges the ports found into the
// known list under a lock (dropped and replaced ports are freed) and reports clones of
// every port known so far, with the lock released.
class TMultiPortDiscovery : public TBasePortDicovery {
public:
    TMultiPortDiscovery() = default;
    ~TMultiPortDiscovery() override;

    using TBasePortDicovery::Discovery;
    void IncludeDiscovery(std::unique_ptr<TBasePortDicovery> aDiscovery);
    void Discovery(bool aFast) override;
    void CancelDiscovery() override;

private:
    void HDiscoveryComplete(TPortList aPorts);

    std::mutex fMergeLock;
    TPortList fPortList;
    std::vector<std::unique_ptr<TBasePortDicovery>> fDiscoveryList;
};

} // namespace kestrova
