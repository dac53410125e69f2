// GoogleTest main for every test program: a C locale and Qt's offscreen platform, so
// tests behave the same on any machine and widget tests need no display; diagnostic
// lines are dropped unless KESTROVA_DEBUG_LINES is set to something other than 0.

#include "base/Debug.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::setlocale(LC_ALL, "C");
    // Diagnostic lines are never shown to users; tests that check one install their own
    // sink. The variable also reaches the companion library's own copy of the sink.
    ::setenv(kestrova::cDebugLinesVariable, "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
