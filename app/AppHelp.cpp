#include "app/AppHelp.h"

#include "app/AppServices.h"
#include "base/Debug.h"
#include "ui/yLocl.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrova {

QString HelpFilePath() {
    const TConstList& table = ConstList();
    const QString name = table.Count() > 100 ? table.GetItems(100) : QString();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help/") + name);
}

bool ShowHelp(int aHelpContext) {
    DebugMsg("Help context " + std::to_string(aHelpContext));
    return Shell().OpenPath(HelpFilePath());
}

} // namespace kestrova
