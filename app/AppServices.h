#pragma once
// The seams the windows reach the system through, beside the dialog runner and link opener
// of ui/DialogServices.h: the clock, the file and folder pickers, and the shell. The program
// uses the real ones; tests install their own so that they drive the real windows without
// blocking, waiting for a date or starting programs.

#include <QDateTime>
#include <QString>
#include <QStringList>

class QWidget;

namespace kestrova {

class IClock {
public:
    virtual ~IClock() = default;
    // The local date and time now.
    virtual QDateTime Now() const = 0;
};

class TSystemClock : public IClock {
public:
    QDateTime Now() const override;
};

// Each answer is empty when the user cancels.
class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    virtual QString ExistingDirectory(QWidget* aParent, const QString& aCaption, const QString& aStart) = 0;
    virtual QString OpenFileName(QWidget* aParent, const QString& aCaption, const QString& aStart,
                                 const QString& aFilter) = 0;
    virtual QString SaveFileName(QWidget* aParent, const QString& aCaption, const QString& aStart,
                                 const QString& aFilter) = 0;
};

class TQtFilePicker : public IFilePicker {
public:
    QString ExistingDirectory(QWidget* aParent, const QString& aCaption, const QString& aStart) override;
    QString OpenFileName(QWidget* aParent, const QString& aCaption, const QString& aStart,
                         const QString& aFilter) override;
    QString SaveFileName(QWidget* aParent, const QString& aCaption, const QString& aStart,
                         const QString& aFilter) override;
};

class IShell {
public:
    virtual ~IShell() = default;
    // Opens a file or folder with the desktop's default program; false when nothing could.
    virtual bool OpenPath(const QString& aPath) = 0;
    // Starts a program with an argument list (never through a shell) and leaves it running.
    virtual bool StartDetached(const QString& aProgram, const QStringList& aArguments) = 0;
    // The same in the given working folder; shells that do not model folders ignore it.
    virtual bool StartDetachedIn(const QString& aProgram, const QStringList& aArguments,
                                 const QString& aWorkingFolder) {
        (void)aWorkingFolder;
        return StartDetached(aProgram, aArguments);
    }
};

class TDesktopShell : public IShell {
public:
    bool OpenPath(const QString& aPath) override;
    bool StartDetached(const QString& aProgram, const QStringList& aArguments) override;
    bool StartDetachedIn(const QString& aProgram, const QStringList& aArguments,
                         const QString& aWorkingFolder) override;
};

// The services in use; Set…(nullptr) restores the program's own. The caller keeps ownership
// of what it installs. Each Set returns the service it replaces.
IClock& Clock();
IClock* SetClock(IClock* aClock);
IFilePicker& FilePicker();
IFilePicker* SetFilePicker(IFilePicker* aPicker);
IShell& Shell();
IShell* SetShell(IShell* aShell);

} // namespace kestrova
