#pragma once
// The program's own small pictures, drawn at the size asked for.

#include <QPixmap>

namespace kestrova {

// A heart-beat trace on a red disc: the tray icon and the start window's picture.
QPixmap EcgMark(int aSize);

} // namespace kestrova
