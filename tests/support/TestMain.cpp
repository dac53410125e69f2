// GoogleTest main for every test program: a C locale and Qt's offscreen platform, so
// tests behave the same on any machine and widget tests need no display; diagnostic
// lines are dropped.

#include "base/Debug.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::setlocale(LC_ALL, "C");
    // Diagnostic lines are never shown to users; tests that check one install their own sink.
    kestrova::SetDebugSink([](std::string_view) {});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
