/*
 * Maps a language code to the language in use and its document, and switches the global text
 * table. InstallLanguage stores the code, rebuilds the table from the built-in rows, lays the
 * document's rows over them through a new localizer that replaces the old one, then picks the
 * matching help file.
 */
#include "app/ArchiveLanguage.h"

#include "app/AppHelp.h"
#include "base/Debug.h"
#include "platform/settings/RegFunc.h"
#include "ui/yConsts.h"
#include "ui/yLocl.h"

#include <filesystem>
#include <memory>

namespace kestrova {

int LanguageInUse(int aLangCode) {
    return aLangCode == lcEnglish || aLangCode == lcUkrainian ? aLangCode : lcRussian;
}

QString LanguageDocument(int aLangCode) {
    switch (LanguageInUse(aLangCode)) {
    case lcEnglish:
        return QStringLiteral("eng.xml");
    case lcUkrainian:
        return QStringLiteral("ukr.xml");
    default:
        return QStringLiteral("rus.xml");
    }
}

void InstallLanguage(int aLangCode, const QString& aRegistryPath, const QString& aLanguageFolder) {
    SetIntParamToRegistry(TRootKey::rkCurrentUser, aRegistryPath, QStringLiteral("LangCode"), aLangCode);
    // Clearing before RegConst leaves only the built-in rows, so a document that fails to load
    // keeps nothing of the previous language.
    ConstList().Clear();
    RegConst(ConstList());
    auto locl = std::make_unique<TLocl>();
    locl->SetConstList(&ConstList());
    const QString document = aLanguageFolder + LanguageDocument(aLangCode);
    // A throw while loading is logged, and the localizer is still installed, just without a
    // document.
    try {
        auto xml = std::make_unique<TXmlObject>();
        if (xml->LoadFromFile(std::filesystem::path(document.toStdString())))
            locl->SetLangXml(std::move(xml));
    } catch (const std::exception& e) {
        DebugMsg("Language document " + document.toStdString() + ": " + e.what());
    }
    SetLocl(std::move(locl));
    ChooseHelpFile(aLanguageFolder);
}

} // namespace kestrova
