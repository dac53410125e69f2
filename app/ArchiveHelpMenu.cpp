#include "app/ArchiveHelpMenu.h"

#include "app/AppServices.h"
#include "ui/About.h"
#include "ui/DialogServices.h"
#include "ui/yLocl.h"

#include <QFileInfo>

namespace kestrova {

namespace {

QString Row(int aRow) {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

} // namespace

void ShowArchiveAbout(QWidget* aParent) {
    TAboutForm about(aParent);
    LocalizeForm(&about);
    about.SetAppName(Row(45));
    ExecDialog(about);
}

bool SendSupportEmail() {
    return UrlOpener().Open(QStringLiteral("mailto:") + QString::fromLatin1(cMakerEmail));
}

bool OpenServiceWebSite() {
    return UrlOpener().Open(QString::fromLatin1(cSendingServiceSite));
}

bool OpenPrivacyPolicy(const QString& aLanguageFolder, const QString& aProgramFolder) {
    const QString target = Row(48);
    if (target.isEmpty()) return false;
    if (target.contains(QStringLiteral("://"))) return UrlOpener().Open(target);
    // Only a plain file name of ours: a row from a language document names no other folder.
    if (target.contains('/') || target.contains('\\') || target == QStringLiteral("..")) return false;
    QString file = aLanguageFolder + target;
    if (!QFileInfo::exists(file)) file = aProgramFolder + target;
    return Shell().OpenPath(file);
}

QString FetcherPath(const QString& aProgramFolder) {
    return aProgramFolder + QStringLiteral("VEVodevod/DEDevudozEravado.exe");
}

bool StartFetcher(const QString& aFetcherPath) {
    const QFileInfo file(aFetcherPath);
    if (!file.isFile()) return false;
    return Shell().StartDetachedIn(file.absoluteFilePath(), {}, file.absolutePath());
}

} // namespace kestrova
