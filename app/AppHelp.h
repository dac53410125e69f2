#pragma once
// The program's help: the help file named by text row 100 in the "help" folder beside the
// program, opened with the desktop's program through the shell seam. A help file has no
// topics a desktop viewer could jump to, so the window's help context is only logged.

#include <QString>

namespace kestrova {

// The help file of the current language.
QString HelpFilePath();
// False when no program could open it.
bool ShowHelp(int aHelpContext);

} // namespace kestrova
