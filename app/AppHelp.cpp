#include "app/AppHelp.h"

#include "app/AppServices.h"
#include "base/Debug.h"
#include "ui/yLocl.h"

#include <QFileInfo>

namespace kestrova {

namespace {

QString gHelpFile;

} // namespace

void ChooseHelpFile(const QString& aLanguageFolder) {
    const TConstList& table = ConstList();
    const QString name = table.Count() > 100 ? table.GetItems(100) : QString();
    if (!name.isEmpty() && QFileInfo::exists(aLanguageFolder + name))
        gHelpFile = aLanguageFolder + name;
    else if (QFileInfo::exists(aLanguageFolder + cFallbackHelpFile))
        gHelpFile = aLanguageFolder + cFallbackHelpFile;
}

QString HelpFile() {
    return gHelpFile;
}

void SetHelpFile(const QString& aPath) {
    gHelpFile = aPath;
}

bool ShowHelp(int aHelpContext) {
    DebugMsg("Help context " + std::to_string(aHelpContext));
    if (gHelpFile.isEmpty() || !Shell().OpenPath(gHelpFile)) {
        DebugMsg("No help file could be opened: " + gHelpFile.toStdString());
        return false;
    }
    return true;
}

} // namespace kestrova
