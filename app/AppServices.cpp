/*
 * Puts the real clock, Qt's file dialogs and the desktop shell behind the service interfaces. It
 * also keeps one TServiceSlot per service, and each accessor forwards to that slot's Get or Set.
 * Each real method is a single Qt call, so these classes hold no state of their own.
 */
#include "app/AppServices.h"

#include "ui/ServiceSlot.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QUrl>

namespace kestrova {

QDateTime TSystemClock::Now() const {
    return QDateTime::currentDateTime();
}

QString TQtFilePicker::ExistingDirectory(QWidget* aParent, const QString& aCaption, const QString& aStart) {
    return QFileDialog::getExistingDirectory(aParent, aCaption, aStart);
}

QString TQtFilePicker::OpenFileName(QWidget* aParent, const QString& aCaption, const QString& aStart,
                                    const QString& aFilter) {
    return QFileDialog::getOpenFileName(aParent, aCaption, aStart, aFilter);
}

QString TQtFilePicker::SaveFileName(QWidget* aParent, const QString& aCaption, const QString& aStart,
                                    const QString& aFilter) {
    return QFileDialog::getSaveFileName(aParent, aCaption, aStart, aFilter);
}

bool TDesktopShell::OpenPath(const QString& aPath) {
    // The path becomes a file URL, so a name with spaces or a colon is opened as a local file and
    // not read as a web address.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(aPath));
}

bool TDesktopShell::StartDetached(const QString& aProgram, const QStringList& aArguments) {
    return QProcess::startDetached(aProgram, aArguments);
}

bool TDesktopShell::StartDetachedIn(const QString& aProgram, const QStringList& aArguments,
                                    const QString& aWorkingFolder) {
    // Unlike the interface's default, the working folder reaches the started process.
    return QProcess::startDetached(aProgram, aArguments, aWorkingFolder);
}

namespace {

// Each slot pairs an interface with the program's own implementation; the Set functions return
// whatever the slot hands back.
TServiceSlot<IClock, TSystemClock> gClock;
TServiceSlot<IFilePicker, TQtFilePicker> gPicker;
TServiceSlot<IShell, TDesktopShell> gShell;

} // namespace

IClock& Clock() {
    return gClock.Get();
}

IClock* SetClock(IClock* aClock) {
    return gClock.Set(aClock);
}

IFilePicker& FilePicker() {
    return gPicker.Get();
}

IFilePicker* SetFilePicker(IFilePicker* aPicker) {
    return gPicker.Set(aPicker);
}

IShell& Shell() {
    return gShell.Get();
}

IShell* SetShell(IShell* aShell) {
    return gShell.Set(aShell);
}

} // namespace kestrova
