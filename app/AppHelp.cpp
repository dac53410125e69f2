/*
 * Holds the chosen help file and the file the language asked for in two file-scope strings.
 * ChooseHelpFile sets them from a language folder, and ShowHelp opens the chosen one through the
 * shell seam, only logging the context. HelpCommand falls back to a warning that names
 * HelpFileWanted.
 */
#include "app/AppHelp.h"

#include "app/AppServices.h"
#include "base/Debug.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QFileInfo>

namespace kestrova {

namespace {

QString gHelpFile;
QString gWantedHelpFile; // the language's own file, where it was looked for

// A row outside the text list gives an empty name, so a short language document leads to the
// fallback file.
QString Row(int aRow) {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

} // namespace

void ChooseHelpFile(const QString& aLanguageFolder) {
    const QString name = Row(100);
    // Set even when neither file exists, so the warning names what the language asked for while
    // gHelpFile keeps its earlier value.
    gWantedHelpFile = aLanguageFolder + (name.isEmpty() ? cFallbackHelpFile : name);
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

QString HelpFileWanted() {
    return gHelpFile.isEmpty() ? gWantedHelpFile : gHelpFile;
}

void ShowNotOpened(const QString& aTarget) {
    DebugMsg("Could not be opened: " + aTarget.toStdString());
    MessageDEx(Row(cNotOpenedRow) + QStringLiteral("\n") + aTarget, mtWarning, MsgButtons({mbOK}));
}

void HelpCommand(int aHelpContext) {
    if (!ShowHelp(aHelpContext)) ShowNotOpened(HelpFileWanted());
}

} // namespace kestrova
