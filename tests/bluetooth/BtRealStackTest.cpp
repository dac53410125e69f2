// Both real searches, classic (libbluetooth) and LE (Qt Bluetooth), in one combined
// discovery: on a machine without a radio or the kernel's Bluetooth sockets they report no
// recorder, and the debug log says why.

#include "CoreApp.h"
#include "link/BlueToothLEPortDiscovery.h"
#include "link/BlueToothPortDiscovery.h"
#include "platform/bluetooth/QtGattLink.h"
#include "support/DebugLines.h"
#include "support/TestDispatcher.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

TEST(BtRealStack, BothSearchesReportNoRecorderHereAndSayWhy) {
    KESTROVA_SKIP_UNDER_TSAN();
    EnsureCoreApplication();
    TDebugLines log;
    InitBTWS_API(); // false when libbluetooth is missing: the classic search then says so
    if (!DefaultBtStack().Radios().empty()) GTEST_SKIP() << "this machine has a Bluetooth radio";

    TTestDispatcher dispatcher;
    std::size_t reports = 0, ports = 0;
    {
        TMultiPortDiscovery discovery;
        discovery.IncludeDiscovery(std::make_unique<TBtPortDiscovery>(dispatcher));
        discovery.IncludeDiscovery(
            std::make_unique<TBtLePortDiscovery>(dispatcher, std::make_unique<TQtGattScanner>()));
        discovery.SetOnComplete([&](TBasePortDicovery&, TPortList aPorts) {
            ++reports;
            ports += aPorts.size();
        });
        discovery.Discovery(false);
        EXPECT_TRUE(dispatcher.PumpUntil([&] { return reports >= 1 && log.Has("Bluetooth LE: scan"); }))
            << log.All();
        discovery.CancelDiscovery();
    }
    EXPECT_EQ(ports, 0u);
    EXPECT_TRUE(log.Has("Bluetooth: no radio") || log.Has("Bluetooth library")) << log.All();
    EXPECT_TRUE(log.Has("Bluetooth: inquiry failed")) << log.All();
    EXPECT_TRUE(log.Has("Bluetooth LE: scan failed")) << log.All();
}

} // namespace
} // namespace kestrova::test
