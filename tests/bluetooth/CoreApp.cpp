/*
 * Creates Qt's core application once, if none exists yet, with static argument storage that lives
 * as long as it does.
 */
#include "CoreApp.h"

#include <QCoreApplication>

namespace kestrova::test {

void EnsureCoreApplication() {
    static int argc = 1;
    static char name[] = "bluetooth_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

} // namespace kestrova::test
