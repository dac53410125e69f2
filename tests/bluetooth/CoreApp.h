#pragma once
// Qt's core application for the tests that reach Qt Bluetooth or D-Bus; made once, never run.

#include "support/SkipUnderTsan.h"

namespace kestrova::test {

void EnsureCoreApplication();

} // namespace kestrova::test
