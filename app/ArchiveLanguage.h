#pragma once
// The program's language: which one a code stands for, and the archive window's switch (a
// new global localizer over the text table from a language document of the "language"
// folder, and the help file of that language).

#include <QString>

namespace kestrova {

// The language a code runs the program in, the one both windows' language menus check:
// English (9), Ukrainian (22), and Russian (19) for any other code, as for a system language
// other than these when none is stored.
int LanguageInUse(int aLangCode);

// "eng.xml" for English, "ukr.xml" for Ukrainian, "rus.xml" for Russian.
QString LanguageDocument(int aLangCode);

// Stores "LangCode", puts in a new global localizer whose document is that of the code
// (a document that cannot be read leaves the built-in rows: nothing of the language used
// before stays), and chooses the help file of the language.
void InstallLanguage(int aLangCode, const QString& aRegistryPath, const QString& aLanguageFolder);

} // namespace kestrova
