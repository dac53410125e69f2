#pragma once
// What a window shows during an update check: the answer of the check, the download's
// progress window and the end of the download. The recorder window and the archive window
// both offer the check and show exactly these dialogs.
//
// Threads: Result and CloseProgForm run on the main thread; Work runs on the download
// thread and only posts to the main thread and reads the cancel flag. The work callback
// holds the shared state, not the object, so a check that outlives the window finds its
// posts dropped by the cancelled guard.

#include "base/MainThread.h"
#include "ui/GroupProg.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QWidget;

namespace kestrova {

class TUpdateDialogs {
public:
    // aOwner owns the progress window and is closed once the installer has started.
    TUpdateDialogs(QWidget& aOwner, IMainThreadDispatcher& aDispatcher);
    ~TUpdateDialogs();
    TUpdateDialogs(const TUpdateDialogs&) = delete;
    TUpdateDialogs& operator=(const TUpdateDialogs&) = delete;

    // Stores "LastCheckUpdate" = now under aRegistryPath and starts the check of the update
    // checker in use, downloading into aUpdateFolder. A silent check says nothing unless a
    // newer version is offered.
    void Start(const QString& aVersion, const QString& aRegistryPath, const QString& aUpdateFolder,
               bool aSilent);
    // The result callback: kind 0 the check's answer (true asks for the download), kind 1 the
    // progress window shown modally, kind 2 the end (a started installer closes the owner,
    // a failed download says why).
    bool Result(std::int32_t aKind, std::int32_t aValue, const QString& aText1, const QString& aText2);
    // The work callback: false once the user cancelled.
    bool Work(std::int32_t aPercent, bool aDone);
    void CloseProgForm();
    TProgForm* ProgForm() const { return fState->ProgForm; }

private:
    struct TState {
        explicit TState(IMainThreadDispatcher& aDispatcher) : Guard(aDispatcher) {}
        TCallGuard Guard;
        std::atomic<bool> Cancelled{false};
        // Main thread only.
        QPointer<TProgForm> ProgForm;
        bool Started = false;
    };
    static bool WorkOn(const std::shared_ptr<TState>& aState, std::int32_t aPercent, bool aDone);
    static void CloseProgFormOf(TState& aState);

    QWidget& fOwner;
    std::shared_ptr<TState> fState;
};

} // namespace kestrova
