#pragma once
// How the archive window tells the user that something arrived: a wave sound (a file of
// the user's or one of the program's own), the window's flash in the task bar and a tray
// notice. The program uses Qt Multimedia, QApplication::alert and the tray icon; tests
// install their own and count what would be heard and seen. Outside the program's scope
// nothing is heard or seen.

#include <QString>

#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace kestrova {

class INotifier {
public:
    virtual ~INotifier() = default;
    // Both return at once; an unknown name or a file that does not play is silent.
    virtual void PlayWaveFile(const QString& aFileName) = 0;
    virtual void PlayResourceSound(const QString& aName) = 0;
    virtual void Flash(QWidget& aWindow) = 0;
    // An information notice with an empty title.
    virtual void TrayNotice(QSystemTrayIcon& aTray, const QString& aText) = 0;
};

class TDesktopNotifier : public INotifier {
public:
    TDesktopNotifier();
    ~TDesktopNotifier() override;
    void PlayWaveFile(const QString& aFileName) override;
    void PlayResourceSound(const QString& aName) override;
    void Flash(QWidget& aWindow) override;
    void TrayNotice(QSystemTrayIcon& aTray, const QString& aText) override;

private:
    struct TState;
    std::unique_ptr<TState> fState;
};

// One that tells nothing: what is in use outside the program's scope.
class TSilentNotifier : public INotifier {
public:
    void PlayWaveFile(const QString&) override {}
    void PlayResourceSound(const QString&) override {}
    void Flash(QWidget&) override {}
    void TrayNotice(QSystemTrayIcon&, const QString&) override {}
};

// Same ownership rules as the other seams: the caller keeps what it installs, nullptr
// restores the silent one, the previous one is returned.
INotifier& Notifier();
INotifier* SetNotifier(INotifier* aNotifier);

// The program's own notifier, in use while the scope lives. Main ends it before the
// application object: sound objects destroyed after that object crash the program at exit.
class TDesktopNotifierScope {
public:
    TDesktopNotifierScope();
    ~TDesktopNotifierScope();
    TDesktopNotifierScope(const TDesktopNotifierScope&) = delete;
    TDesktopNotifierScope& operator=(const TDesktopNotifierScope&) = delete;

private:
    TDesktopNotifier fNotifier;
    INotifier* fPrevious;
};

} // namespace kestrova
