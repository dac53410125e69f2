/*
 * Builds the combined recorder discovery that the windows and the port dialog request, and holds
 * the switch for simulated recorders. The program's discoveries add the classic Bluetooth and
 * Bluetooth LE discoveries in an order that depends on the caller. A simulated discovery is added
 * only while the switch is set. The switch is set from the start arguments through
 * TakeSimulatedRecorderArgument, and the active IPortDiscoveries can be replaced through
 * SetPortDiscoveries.
 */
#include "app/DiscoveryServices.h"

#include "link/BlueToothLEPortDiscovery.h"
#include "link/BlueToothPortDiscovery.h"
#include "platform/bluetooth/QtGattLink.h"
#include "sim/SimDiscovery.h"
#include "ui/ServiceSlot.h"

#include <atomic>

namespace kestrova {

namespace {

// Atomic, so any thread can read and set the switch.
std::atomic<bool> gSimulated{false};
TServiceSlot<IPortDiscoveries, TProgramDiscoveries> gDiscoveries;

} // namespace

// The window searches LE first and the dialog searches classic first; the returned vector keeps
// that order for the multi-discovery.
std::vector<std::unique_ptr<TBasePortDicovery>> MakeBluetoothDiscoveries(TDiscoveryUse aUse,
                                                                         IMainThreadDispatcher& aDispatcher) {
    std::unique_ptr<TBasePortDicovery> classic = std::make_unique<TBtPortDiscovery>(aDispatcher);
    std::unique_ptr<TBasePortDicovery> lowEnergy =
        std::make_unique<TBtLePortDiscovery>(aDispatcher, std::make_unique<TQtGattScanner>());
    std::vector<std::unique_ptr<TBasePortDicovery>> list;
    const auto add = [&list](std::unique_ptr<TBasePortDicovery>& aDiscovery) {
        if (aDiscovery) list.push_back(std::move(aDiscovery));
    };
    if (aUse == TDiscoveryUse::duWindow) {
        add(lowEnergy);
        add(classic);
    } else {
        add(classic);
        add(lowEnergy);
    }
    return list;
}

std::unique_ptr<TMultiPortDiscovery> TProgramDiscoveries::Create(TDiscoveryUse aUse,
                                                                 IMainThreadDispatcher& aDispatcher) {
    auto discovery = std::make_unique<TMultiPortDiscovery>();
    for (auto& transport : MakeBluetoothDiscoveries(aUse, aDispatcher))
        discovery->IncludeDiscovery(std::move(transport));
    // The switch is read at each Create, so it applies to discoveries made after it changes.
    if (SimulatedRecorderEnabled())
        discovery->IncludeDiscovery(
            std::make_unique<sim::TSimPortDiscovery>(aDispatcher, sim::ProgramSimOffers()));
    return discovery;
}

bool SimulatedRecorderEnabled() {
    return gSimulated.load();
}

void SetSimulatedRecorderEnabled(bool aEnabled) {
    gSimulated.store(aEnabled);
}

// The list is walked backwards so that removeAt does not shift entries still to be checked; the
// loop stops at index 1, so the program's name is kept. Example: [prog, --simulated-recorder, x,
// --simulated-recorder] becomes [prog, x] and returns true.
bool TakeSimulatedRecorderArgument(QStringList& aArguments) {
    bool found = false;
    for (qsizetype i = aArguments.size() - 1; i >= 1; --i)
        if (aArguments[i] == QLatin1String(cSimulatedRecorderArgument)) {
            aArguments.removeAt(i);
            found = true;
        }
    return found;
}

IPortDiscoveries& PortDiscoveries() {
    return gDiscoveries.Get();
}

IPortDiscoveries* SetPortDiscoveries(IPortDiscoveries* aDiscoveries) {
    return gDiscoveries.Set(aDiscoveries);
}

} // namespace kestrova
