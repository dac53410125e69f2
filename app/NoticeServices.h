#pragma once
// How the archive window tells the user that something arrived: a wave sound (a file of
// the user's or one of the program's own), the window's flash in the task bar and a tray
// notice. The program uses Qt Multimedia, QApplication::alert and the tray icon; tests
// install their own and count what would be heard and seen.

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

// Same ownership rules as the other seams: the caller keeps what it installs, nullptr
// restores the program's own, the previous one is returned.
INotifier& Notifier();
INotifier* SetNotifier(INotifier* aNotifier);

} // namespace kestrova
