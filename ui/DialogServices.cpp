#include "ui/DialogServices.h"

#include "ui/yLocl.h"

#include <QDesktopServices>
#include <QDialog>
#include <QUrl>

namespace kestrova {

int TQtDialogRunner::Execute(QDialog& aDialog) {
    return aDialog.exec();
}

namespace {

// One installable service: the current one, or the program's own when none is installed.
template <class I, class TDefault> class TServiceSlot {
public:
    I& Get() { return *fCurrent; }
    I* Set(I* aService) {
        I* previous = fCurrent;
        fCurrent = aService ? aService : &fDefault;
        return previous;
    }

private:
    TDefault fDefault;
    I* fCurrent = &fDefault;
};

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
