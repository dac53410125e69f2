#include "app/DiscoveryServices.h"

#include "sim/SimDiscovery.h"
#include "ui/ServiceSlot.h"

#include <atomic>

namespace kestrova {

namespace {

std::atomic<bool> gSimulated{false};
TServiceSlot<IPortDiscoveries, TProgramDiscoveries> gDiscoveries;

} // namespace

std::vector<std::unique_ptr<TBasePortDicovery>> MakeBluetoothDiscoveries(TDiscoveryUse,
                                                                         IMainThreadDispatcher&) {
    return {};
}

std::unique_ptr<TMultiPortDiscovery> TProgramDiscoveries::Create(TDiscoveryUse aUse,
                                                                 IMainThreadDispatcher& aDispatcher) {
    auto discovery = std::make_unique<TMultiPortDiscovery>();
    for (auto& transport : MakeBluetoothDiscoveries(aUse, aDispatcher))
        discovery->IncludeDiscovery(std::move(transport));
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
