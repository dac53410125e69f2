/*
 * Builds the program's two simulated offers and runs a simulated search for them. The constructor
 * makes one shared recorder per offer, and Discovery stops and joins any earlier search before
 * starting a thread that runs Execute. Execute waits out the search time and, unless cancelled,
 * hands DoComplite one port per offer, each wired to the recorder at the same index.
 */
#include "sim/SimDiscovery.h"

namespace kestrova::sim {

std::vector<TSimOffer> ProgramSimOffers() {
    std::vector<TSimOffer> offers(2);
    offers[0].port.address = "(5A:00:00:00:00:12)";
    offers[0].port.name = cSimRecorderName;
    offers[0].recorder.model = cSimTwelveLeadModel;
    offers[0].recorder.serial = 900012;
    offers[1].port.address = "(5A:00:00:00:00:70)";
    offers[1].port.name = std::string(cSimRecorderName) + " Holter";
    offers[1].recorder.model = cSimHolterModel;
    offers[1].recorder.serial = 900070;
    // Settings common to both offers; the recorder takes its port's name, so the Holter offer
    // reports the longer name.
    for (auto& offer : offers) {
        offer.port.latency = cSimLinkLatency;
        offer.recorder.name = offer.port.name;
        offer.recorder.paced = true;
        offer.recorder.samplesPerBlock = 1000; // as many as are due and fit
    }
    return offers;
}

TSimPortDiscovery::TSimPortDiscovery(IMainThreadDispatcher& aDispatcher, std::vector<TSimOffer> aOffers,
                                     std::chrono::milliseconds aSearchTime)
    : fDispatcher(aDispatcher), fOffers(std::move(aOffers)), fSearchTime(aSearchTime) {
    // Kept in offer order, so fRecorders[i] belongs to fOffers[i]; Execute and Recorder rely on
    // that.
    for (const auto& offer : fOffers)
        fRecorders.push_back(std::make_shared<TSimRecorder>(offer.recorder));
}

TSimPortDiscovery::~TSimPortDiscovery() {
    CancelDiscovery();
    Join();
}

void TSimPortDiscovery::Join() {
    // A std::thread joining itself throws, so a call made from the search thread skips the join.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TSimPortDiscovery::Discovery(bool) {
    CancelDiscovery();
    Join();
    // Cleared only after the old thread is joined, so the cancel meant for it does not end the new
    // search at once.
    fCancel.Reset();
    fThread = std::thread([this] { Execute(); });
}

void TSimPortDiscovery::CancelDiscovery() {
    fCancel.Set();
}

void TSimPortDiscovery::Execute() {
    // A cancel during the search time ends the search with no report.
    if (fCancel.WaitAndResetUntil(TEvent::TClock::now() + fSearchTime)) return;
    TPortList ports;
    for (std::size_t i = 0; i < fOffers.size(); ++i) {
        auto port = std::make_unique<TSimPort>(fDispatcher, fOffers[i].port);
        // The handler holds the shared recorder, so a port keeps working after this discovery is
        // destroyed.
        port->SetHandler([recorder = fRecorders[i]](ByteSpan request) { return recorder->Handle(request); });
        ports.push_back(std::move(port));
    }
    DoComplite(std::move(ports));
}

} // namespace kestrova::sim
