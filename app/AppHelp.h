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
// The file Help names when it cannot open one: the help file, else the language's own as
// looked for.
QString HelpFileWanted();

// The text row of the message that names what could not be opened.
inline constexpr int cNotOpenedRow = 85;
// Tells the user that a file or web address could not be opened.
void ShowNotOpened(const QString& aTarget);
// The Help command: the help file, or the message naming it.
void HelpCommand(int aHelpContext);

} // namespace kestrova
