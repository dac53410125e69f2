#pragma once
// A discovery that finds simulated recorders: after a short search time it reports one
// port per recorder it offers, each answering from its own recorder model. The program
// offers it only when started with --simulated-recorder.

#include "base/Event.h"
#include "link/BasePortDiscovery.h"
#include "sim/SimPort.h"
#include "sim/SimRecorder.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kestrova::sim {

struct TSimOffer {
    TSimPortOptions port;
    TSimRecorderOptions recorder;
};

// The name every simulated recorder is listed under and reports as its model, so that a
// recording made with one says so.
inline constexpr const char* cSimRecorderName = "Simulated recorder";
// A model code outside the family's capability tables: the program offers it every cable,
// "10A (12S)" among them.
inline constexpr std::uint16_t cSimTwelveLeadModel = 41090;
// The Holter model of the family.
inline constexpr std::uint16_t cSimHolterModel = 41070;
// Like a Bluetooth link's round trip.
inline constexpr std::chrono::milliseconds cSimLinkLatency{30};

// What the program offers: a 12-lead recorder and a Holter recorder, both paced in real
// time behind a Bluetooth-like latency.
std::vector<TSimOffer> ProgramSimOffers();

// Destruction order: the search thread is stopped and joined first; the recorders live on
// in the ports already handed out, which share them.
class TSimPortDiscovery : public TBasePortDicovery {
public:
    TSimPortDiscovery(IMainThreadDispatcher& aDispatcher, std::vector<TSimOffer> aOffers,
                      std::chrono::milliseconds aSearchTime = std::chrono::milliseconds(300));
    ~TSimPortDiscovery() override;

    void Discovery(bool aFast) override;
    // Only tells the search to end; the thread is joined by the next search or the destructor.
    void CancelDiscovery() override;
    // The recorder model behind the offer of that index.
    std::shared_ptr<TSimRecorder> Recorder(std::size_t aIndex) const { return fRecorders.at(aIndex); }

private:
    void Join();
    void Execute();

    IMainThreadDispatcher& fDispatcher;
    std::vector<TSimOffer> fOffers;
    std::vector<std::shared_ptr<TSimRecorder>> fRecorders;
    std::chrono::milliseconds fSearchTime;
    TEvent fCancel; // wakes the search; cleared when the next one starts
    std::thread fThread;
};

} // namespace kestrova::sim
