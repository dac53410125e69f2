#pragma once
// The program's help file, one for every window: chosen from the language folder when the
// language is set and opened with the desktop's program through the shell seam. A desktop
// viewer cannot be told a topic, so a window's help context is only logged.

#include <QString>

namespace kestrova {

inline const QString cFallbackHelpFile = QStringLiteral("Kestrova_help_ru.chm");

// The language folder's file named by text row 100 when it exists, else the fallback when
// that exists; otherwise the help file stays as it was.
void ChooseHelpFile(const QString& aLanguageFolder);
QString HelpFile();
void SetHelpFile(const QString& aPath);
// False when there is no help file or no program could open it.
bool ShowHelp(int aHelpContext);

} // namespace kestrova
