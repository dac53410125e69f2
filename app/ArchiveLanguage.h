#pragma once
// The archive window's language switch: a new global localizer over the text table from a
// language document of the "language" folder, and the help file of that language.

#include <QString>

namespace kestrova {

// "eng.xml" for English, "ukr.xml" for Ukrainian, "rus.xml" for any other code.
QString LanguageDocument(int aLangCode);

// Stores "LangCode", puts in a new global localizer whose document is that of the code
// (a document that cannot be read leaves the built-in rows: nothing of the language used
// before stays), and chooses the help file of the language.
void InstallLanguage(int aLangCode, const QString& aRegistryPath, const QString& aLanguageFolder);

} // namespace kestrova
