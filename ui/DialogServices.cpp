#include "ui/DialogServices.h"

#include "ui/ServiceSlot.h"
#include "ui/yLocl.h"

#include <QDesktopServices>
#include <QDialog>
#include <QUrl>

namespace kestrova {

int TQtDialogRunner::Execute(QDialog& aDialog) {
    return aDialog.exec();
}

namespace {

TServiceSlot<IDialogRunner, TQtDialogRunner> gRunner;
TServiceSlot<IUrlOpener, TDesktopUrlOpener> gOpener;

} // namespace

IDialogRunner& DialogRunner() {
    return gRunner.Get();
}

IDialogRunner* SetDialogRunner(IDialogRunner* aRunner) {
    return gRunner.Set(aRunner);
}

int ExecDialog(QDialog& aDialog) {
    return gRunner.Get().Execute(aDialog);
}

bool TDesktopUrlOpener::Open(const QString& aUrl) {
    return QDesktopServices::openUrl(QUrl(aUrl));
}

IUrlOpener& UrlOpener() {
    return gOpener.Get();
}

IUrlOpener* SetUrlOpener(IUrlOpener* aOpener) {
    return gOpener.Set(aOpener);
}

void LocalizeForm(QObject* aForm) {
    if (TLocl* locl = Locl()) locl->Localization(aForm);
}

} // namespace kestrova
