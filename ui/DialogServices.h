#pragma once
// The seams through which dialogs reach the user: running a dialog modally and opening a
// link with the desktop's program. The program uses QDialog::exec and QDesktopServices;
// tests install their own so that no test blocks or starts a browser.

#include <QString>

class QDialog;
class QObject;
class QWidget;

namespace kestrova {

class IDialogRunner {
public:
    virtual ~IDialogRunner() = default;
    // Shows the dialog modally and returns its result (QDialog::Accepted or Rejected).
    virtual int Execute(QDialog& aDialog) = 0;
};

class TQtDialogRunner : public IDialogRunner {
public:
    int Execute(QDialog& aDialog) override;
};

// The runner in use; SetDialogRunner(nullptr) restores the QDialog::exec one. The caller
// keeps ownership of what it installs. Returns the previous runner.
IDialogRunner& DialogRunner();
IDialogRunner* SetDialogRunner(IDialogRunner* aRunner);

// Runs the dialog through the current runner.
int ExecDialog(QDialog& aDialog);

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // Opens a web address or a "mailto:" link; false when nothing could open it.
    virtual bool Open(const QString& aUrl) = 0;
};

class TDesktopUrlOpener : public IUrlOpener {
public:
    bool Open(const QString& aUrl) override;
};

// Same ownership rules as the dialog runner.
IUrlOpener& UrlOpener();
IUrlOpener* SetUrlOpener(IUrlOpener* aOpener);

// Applies the global localizer to a form when one exists; a window is then made wide enough
// for its title (FitWindowTitle).
void LocalizeForm(QObject* aForm);

// Room the window frame takes beside the title: its icon and buttons, and the margins.
inline constexpr int cTitleBarFrame = 120;
// The width a window's title bar needs to show the whole title, in the bold title font.
int TitleBarWidth(const QWidget& aWindow);
// Widens a window's minimum width to its title bar's; a fixed-size window is left alone.
void FitWindowTitle(QWidget& aWindow);

} // namespace kestrova
