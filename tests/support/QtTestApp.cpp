#include "QtTestApp.h"

#include <QApplication>

namespace kestrova::test {

QApplication& EnsureQApplication() {
    static int argc = 1;
    static char name[] = "kestrova-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // lives until the process ends
    return *app;
}

} // namespace kestrova::test
