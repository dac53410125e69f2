/*
 * Checks how the simulated-recorder switch is taken out of the command-line arguments and how the
 * program's discovery honours it. The first test runs argument lists through
 * TakeSimulatedRecorderArgument and compares both the returned flag and the list left behind. The
 * second sets the global switch off and then on, creates a dialog discovery on a test dispatcher,
 * and waits on a condition variable for its completion callback. The switch is global state, so it
 * is put back to off at the end.
 */
#include "app/DiscoveryServices.h"

#include "support/SkipUnderTsan.h"
#include "support/TestDispatcher.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova {
namespace {

using test::cWaitLimit;

TEST(DiscoveryServices, SimulatedRecorderSwitchIsTakenFromTheArguments) {
    struct TCase {
        QStringList given, left;
        bool found;
    };
    // The match is exact and case-sensitive, so the capitalised form stays in the list and counts
    // as not found. When the switch is removed, the arguments after it keep their order.
    const TCase cases[] = {
        {{"kestrova", "--simulated-recorder"}, {"kestrova"}, true},
        {{"kestrova", "--simulated-recorder", "/updated"}, {"kestrova", "/updated"}, true},
        {{"kestrova", "/records/a.zar"}, {"kestrova", "/records/a.zar"}, false},
        {{"kestrova", "--Simulated-Recorder"}, {"kestrova", "--Simulated-Recorder"}, false},
    };
    for (const TCase& c : cases) {
        QStringList arguments = c.given;
        // The joined input is streamed into the failure message, so a failing case names its
        // arguments.
        EXPECT_EQ(TakeSimulatedRecorderArgument(arguments), c.found) << c.given.join(' ').toStdString();
        EXPECT_EQ(arguments, c.left);
    }
}

// The simulated recorders are listed only when the program was started with the switch.
TEST(DiscoveryServices, ProgramDiscoveryOffersSimulatedRecordersOnlyWhenSwitchedOn) {
    KESTROVA_SKIP_UNDER_TSAN(); // the program's discovery runs the real Bluetooth searches
    test::TTestDispatcher dispatcher;
    TProgramDiscoveries discoveries;
    for (const bool enabled : {false, true}) {
        SetSimulatedRecorderEnabled(enabled);
        auto discovery = discoveries.Create(TDiscoveryUse::duDialog, dispatcher);
        std::mutex lock;
        std::condition_variable reported;
        std::vector<std::string> names;
        bool done = false;
        // The callback may run on another thread, so it fills names and sets done under the same
        // mutex that the waiting test holds.
        discovery->SetOnComplete([&](TBasePortDicovery&, TPortList aPorts) {
            std::lock_guard hold(lock);
            for (const auto& port : aPorts)
                names.push_back(port->GetName());
            done = true;
            reported.notify_all();
        });
        discovery->Discovery(true);
        std::unique_lock hold(lock);
        // Disabled, a short look suffices: nothing would report anyway.
        EXPECT_EQ(reported.wait_for(hold, enabled ? cWaitLimit : std::chrono::milliseconds(1000),
                                    [&] { return done; }),
                  enabled);
        if (enabled) {
            EXPECT_EQ(names, (std::vector<std::string>{"Simulated recorder", "Simulated recorder Holter"}));
        }
        hold.unlock();
        // Releases the discovery before the mutex, vector and flag that its callback captures go
        // out of scope. Because it was declared first, it would otherwise be destroyed after them.
        discovery.reset();
    }
    // Leaves the global switch off, so later tests start from the default.
    SetSimulatedRecorderEnabled(false);
}

} // namespace
} // namespace kestrova
