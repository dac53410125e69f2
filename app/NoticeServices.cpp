/*
 * The desktop notifier plays sounds through Qt, flashes a window and shows tray notices. A
 * function-local service slot holds whichever INotifier is current. TDesktopNotifierScope installs
 * the desktop notifier for its lifetime and then puts the previous one back.
 */
#include "app/NoticeServices.h"

#include "platform/sound/Sound.h"
#include "ui/ServiceSlot.h"

#include <QApplication>
#include <QSoundEffect>
#include <QSystemTrayIcon>
#include <QUrl>

#include <memory>

namespace kestrova {

struct TDesktopNotifier::TState {
    TQtSound Sounds;
    std::unique_ptr<QSoundEffect> File; // the user's wave, replaced by the next one
};

TDesktopNotifier::TDesktopNotifier() : fState(std::make_unique<TState>()) {}

TDesktopNotifier::~TDesktopNotifier() = default;

void TDesktopNotifier::PlayWaveFile(const QString& aFileName) {
    // Assigning the new effect destroys the previous one; holding it in the state keeps it alive
    // after play() returns.
    fState->File = std::make_unique<QSoundEffect>();
    fState->File->setSource(QUrl::fromLocalFile(aFileName));
    fState->File->play();
}

void TDesktopNotifier::PlayResourceSound(const QString& aName) {
    fState->Sounds.PlayAsync(aName);
}

void TDesktopNotifier::Flash(QWidget& aWindow) {
    QApplication::alert(&aWindow);
}

void TDesktopNotifier::TrayNotice(QSystemTrayIcon& aTray, const QString& aText) {
    aTray.showMessage(QString(), aText, QSystemTrayIcon::Information);
}

namespace {
TServiceSlot<INotifier, TSilentNotifier>& NotifierSlot() {
    static TServiceSlot<INotifier, TSilentNotifier> slot;
    return slot;
}
} // namespace

INotifier& Notifier() {
    return NotifierSlot().Get();
}
INotifier* SetNotifier(INotifier* aNotifier) {
    return NotifierSlot().Set(aNotifier);
}

// fNotifier is declared before fPrevious, so it is built before its address is installed; the
// destructor restores the previous notifier before fNotifier is destroyed.
TDesktopNotifierScope::TDesktopNotifierScope() : fPrevious(SetNotifier(&fNotifier)) {}

TDesktopNotifierScope::~TDesktopNotifierScope() {
    SetNotifier(fPrevious);
}

} // namespace kestrova
