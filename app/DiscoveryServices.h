#pragma once
// The seam through which the windows find recorders: each window and the port dialog ask
// it for their combined discovery. The program's own fills it with the Bluetooth
// discoveries and, only when the program was started with --simulated-recorder, the
// simulated recorders; tests install one that reports the ports they script.

#include "base/MainThread.h"
#include "link/BasePortDiscovery.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace kestrova {

// Who asks: the recorder window searches Bluetooth LE first, the port dialog classic
// Bluetooth first.
enum class TDiscoveryUse { duWindow, duDialog };

inline constexpr const char* cSimulatedRecorderArgument = "--simulated-recorder";

class IPortDiscoveries {
public:
    virtual ~IPortDiscoveries() = default;
    virtual std::unique_ptr<TMultiPortDiscovery> Create(TDiscoveryUse aUse,
                                                        IMainThreadDispatcher& aDispatcher) = 0;
};

class TProgramDiscoveries : public IPortDiscoveries {
public:
    std::unique_ptr<TMultiPortDiscovery> Create(TDiscoveryUse aUse,
                                                IMainThreadDispatcher& aDispatcher) override;
};

// The classic Bluetooth and Bluetooth LE discoveries in the order aUse searches them.
std::vector<std::unique_ptr<TBasePortDicovery>> MakeBluetoothDiscoveries(TDiscoveryUse aUse,
                                                                         IMainThreadDispatcher& aDispatcher);

// Whether the simulated recorders are offered; off unless the program's start switches it on.
bool SimulatedRecorderEnabled();
void SetSimulatedRecorderEnabled(bool aEnabled);
// Removes every cSimulatedRecorderArgument from the arguments (the program's name first
// is kept); true when there was one.
bool TakeSimulatedRecorderArgument(QStringList& aArguments);

// Same ownership rules as the other services.
IPortDiscoveries& PortDiscoveries();
IPortDiscoveries* SetPortDiscoveries(IPortDiscoveries* aDiscoveries);

} // namespace kestrova
