/*
 * Holds the process-wide dialog runner and URL opener in TServiceSlot instances, each defaulting
 * to a Qt-backed implementation, and the free functions read or swap them. LocalizeForm applies
 * the localizer when one exists, and then widens a top-level window so that its whole title fits.
 */
#include "ui/DialogServices.h"

#include "ui/ServiceSlot.h"
#include "ui/yLocl.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QUrl>
#include <QWidget>

#include <algorithm>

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
    // Only top-level windows are widened; a child widget passed in is only localized.
    if (auto* window = qobject_cast<QWidget*>(aForm); window && window->isWindow()) FitWindowTitle(*window);
}

int TitleBarWidth(const QWidget& aWindow) {
    QFont font = aWindow.font();
    font.setBold(true);
    // Width of the title in the bold font, plus the frame allowance: a title 200 px wide gives
    // 320.
    return QFontMetrics(font).horizontalAdvance(aWindow.windowTitle()) + cTitleBarFrame;
}

void FitWindowTitle(QWidget& aWindow) {
    // A window of fixed size keeps it.
    if (aWindow.minimumWidth() == aWindow.maximumWidth()) return;
    const int width = TitleBarWidth(aWindow);
    // Only ever grows the minimum: with a minimum of 0, a size hint of 350 and a title width of
    // 320, nothing changes.
    if (width > std::max(aWindow.minimumWidth(), aWindow.minimumSizeHint().width()))
        aWindow.setMinimumWidth(width);
}

} // namespace kestrova
