/*
 * Carries out the archive window's help-menu commands other than the help file. Each one reads its
 * target from a text-table row through Row, or from a constant, and hands it to the desktop
 * through UrlOpener or Shell. The privacy policy is handled in three layers: PrivacyPolicyTarget
 * resolves row 48 to a web address or a file path, OpenPrivacyPolicy opens it, and
 * PrivacyPolicyCommand shows the not-opened message when that fails.
 */
#include "app/ArchiveHelpMenu.h"

#include "app/AppHelp.h"
#include "app/AppServices.h"
#include "ui/About.h"
#include "ui/DialogServices.h"
#include "ui/yLocl.h"

#include <QFileInfo>

namespace kestrova {

namespace {

// A row number outside the table gives an empty text instead of an out-of-range read, so a table
// lacking row 45 or 48 yields an empty name.
QString Row(int aRow) {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

bool IsWebAddress(const QString& aTarget) {
    return aTarget.contains(QStringLiteral("://"));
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

QString PrivacyPolicyTarget(const QString& aLanguageFolder, const QString& aProgramFolder) {
    const QString target = Row(48);
    if (target.isEmpty() || IsWebAddress(target)) return target;
    // Only a plain file name of ours: a row from a language document names no other folder.
    if (target.contains('/') || target.contains('\\') || target == QStringLiteral("..")) return QString();
    const QString file = aLanguageFolder + target;
    // The language folder's copy wins. When it is absent, the program folder's path is returned
    // without checking it, which is why OpenPrivacyPolicy checks that the file exists.
    return QFileInfo::exists(file) ? file : aProgramFolder + target;
}

bool OpenPrivacyPolicy(const QString& aLanguageFolder, const QString& aProgramFolder) {
    const QString target = PrivacyPolicyTarget(aLanguageFolder, aProgramFolder);
    if (target.isEmpty()) return false;
    if (IsWebAddress(target)) return UrlOpener().Open(target);
    // A missing document would fail only in the desktop's program, unseen.
    return QFileInfo::exists(target) && Shell().OpenPath(target);
}

void PrivacyPolicyCommand(const QString& aLanguageFolder, const QString& aProgramFolder) {
    if (OpenPrivacyPolicy(aLanguageFolder, aProgramFolder)) return;
    const QString target = PrivacyPolicyTarget(aLanguageFolder, aProgramFolder);
    // The target is worked out again because OpenPrivacyPolicy returns only a bool. When the row
    // was refused as a path, the message names the raw row text.
    ShowNotOpened(target.isEmpty() ? Row(48) : target);
}

QString FetcherPath(const QString& aProgramFolder) {
    return aProgramFolder + QStringLiteral("VEVodevod/DEDevudozEravado.exe");
}

bool StartFetcher(const QString& aFetcherPath) {
    const QFileInfo file(aFetcherPath);
    // A directory or a missing path returns false before anything starts, and the fetcher runs
    // with its own folder as the working folder.
    if (!file.isFile()) return false;
    return Shell().StartDetachedIn(file.absoluteFilePath(), {}, file.absolutePath());
}

} // namespace kestrova
