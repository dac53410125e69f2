/*
 * Ports raise their events through locked handlers, copying each handler out before calling it;
 * only the connect event is sent to the main thread. A transport search reports through
 * DoComplite, either every port to OnComplete or, when that is not set, the port matching the
 * wanted address to OnPortComplete. The multi-transport search installs itself as the OnComplete
 * of each search it includes and merges their results by address.
 */
#include "link/BasePortDiscovery.h"

#include <algorithm>
#include <cctype>

namespace kestrova {

TBasePort::TBasePort(IMainThreadDispatcher& aDispatcher) : fGuard(aDispatcher) {}

TBasePort::~TBasePort() {
    // Cancelling first keeps a pending main-thread call from running on a port that is being
    // destroyed.
    fGuard.Cancel();
}

void TBasePort::DoData() {
    if (auto handler = fOnData.Get()) handler(*this);
}

void TBasePort::DoDisconnect() {
    if (auto handler = fOnDisconnect.Get()) handler(*this);
}

void TBasePort::DoConnect() {
    fGuard.Send([this] {
        if (auto handler = fOnConnect.Get()) handler(*this);
    });
}

void TBasePort::DoLog(const std::string& aMessage) {
    if (auto handler = fOnLogEvent.Get()) handler(*this, aMessage);
}

bool SameTextIgnoringCase(std::string_view aLeft, std::string_view aRight) {
    return aLeft.size() == aRight.size() &&
           std::equal(aLeft.begin(), aLeft.end(), aRight.begin(), [](char x, char y) {
               // The cast to unsigned char keeps tolower defined for bytes above 127; texts of
               // different sizes fail before any compare.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void TBasePortDicovery::Discovery(const std::string& aPort, bool aFast) {
    {
        std::lock_guard lock(fLock);
        // The address is stored under the lock because WantedPort reads it on the search thread
        // that completes.
        fPort = aPort;
    }
    Discovery(aFast);
}

std::string TBasePortDicovery::WantedPort() const {
    std::lock_guard lock(fLock);
    return fPort;
}

// OnComplete wins when it is set. Otherwise the first port whose address matches the wanted one,
// ignoring case, is taken out and the search is cancelled; that port alone goes to OnPortComplete.
// With no match, nothing is reported.
void TBasePortDicovery::DoComplite(TPortList aPorts) {
    if (auto onComplete = fOnComplete.Get()) {
        onComplete(*this, std::move(aPorts));
        return;
    }
    auto onPortComplete = fOnPortComplete.Get();
    if (!onPortComplete) return; // the ports and the list are freed here
    const std::string wanted = WantedPort();
    const auto found = std::find_if(aPorts.begin(), aPorts.end(), [&](const auto& port) {
        return SameTextIgnoringCase(port->GetAddress(), wanted);
    });
    if (found == aPorts.end()) return;
    std::unique_ptr<TBasePort> port = std::move(*found);
    CancelDiscovery();
    onPortComplete(*this, std::move(port));
}

TMultiPortDiscovery::~TMultiPortDiscovery() {
    // Searches first: their threads may still be merging into the known list.
    fDiscoveryList.clear();
}

void TMultiPortDiscovery::IncludeDiscovery(std::unique_ptr<TBasePortDicovery> aDiscovery) {
    aDiscovery->SetOnComplete(
        [this](TBasePortDicovery&, TPortList aPorts) { HDiscoveryComplete(std::move(aPorts)); });
    fDiscoveryList.push_back(std::move(aDiscovery));
}

void TMultiPortDiscovery::Discovery(bool aFast) {
    for (auto& discovery : fDiscoveryList)
        discovery->Discovery(aFast);
}

void TMultiPortDiscovery::CancelDiscovery() {
    for (auto& discovery : fDiscoveryList)
        discovery->CancelDiscovery();
}

void TMultiPortDiscovery::HDiscoveryComplete(TPortList aPorts) {
    TPortList clones;
    {
        std::lock_guard lock(fMergeLock);
        for (auto& port : aPorts) {
            const std::string address = port->GetAddress();
            const auto known = std::find_if(fPortList.begin(), fPortList.end(),
                                            [&](const auto& k) { return k->GetAddress() == address; });
            // Addresses match exactly here, case included, unlike the match in DoComplite.
            if (known == fPortList.end())
                fPortList.push_back(std::move(port));
            else if (!port->GetName().empty() && (*known)->GetName().empty())
                *known = std::move(port); // the unnamed port is freed here
            // otherwise the new port is dropped and freed with aPorts
        }
        // Clones are made under the lock but reported after it is released, so the handler may
        // call back into this search.
        clones.reserve(fPortList.size());
        for (const auto& known : fPortList)
            clones.push_back(known->Clone());
    }
    DoComplite(std::move(clones));
}

} // namespace kestrova
