#pragma once
// Widget tests call EnsureQApplication() before touching Qt; tests that do not need Qt
// never create an application object.

class QApplication;

namespace kestrova::test {

QApplication& EnsureQApplication();

} // namespace kestrova::test
