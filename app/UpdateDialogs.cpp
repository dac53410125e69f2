/*
 * Start records the check time and gives the update checker two callbacks. The result callback
 * calls Result on the main thread while the owner window exists. The work callback holds only the
 * shared state and calls WorkOn from the download thread. Result answers the check, runs the
 * progress window modally during a download and ends it. WorkOn posts progress and the window's
 * closing through the state's guard. ProgForm and the atomic Cancelled flag are the state both
 * sides share.
 */
#include "app/UpdateDialogs.h"

#include "app/AppServices.h"
#include "app/KV2xFT.h"
#include "app/UpdateServices.h"
#include "platform/settings/RegFunc.h"
#include "ui/DialogServices.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QPushButton>
#include <QWidget>

namespace kestrova {

namespace {

// A row outside the text list gives a null QString instead of failing.
QString Row(int aRow) {
    const TConstList& list = ConstList();
    return aRow >= 0 && aRow < list.Count() ? list.GetItems(aRow) : QString();
}

void ShowCheckError(const QString& aErrorText) {
    QString text = Row(42);
    // The error text is added only when there is one: "timeout" gives row 42 followed by "
    // (timeout)".
    if (!aErrorText.isEmpty()) text += QStringLiteral(" (") + aErrorText + ')';
    MessageDlgTitle(Row(40), text, mtWarning, {Row(35)}, MsgButtons({mbOK}));
}

} // namespace

TUpdateDialogs::TUpdateDialogs(QWidget& aOwner, IMainThreadDispatcher& aDispatcher)
    : fOwner(aOwner), fState(std::make_shared<TState>(aDispatcher)) {}

TUpdateDialogs::~TUpdateDialogs() {
    // The state can outlive this object through the work callback, so cancelling the guard drops
    // the progress and close posts still queued.
    fState->Guard.Cancel();
}

void TUpdateDialogs::Start(const QString& aVersion, const QString& aRegistryPath,
                           const QString& aUpdateFolder, bool aSilent) {
    SetFloatParamToRegistry(TRootKey::rkCurrentUser, aRegistryPath, QStringLiteral("LastCheckUpdate"),
                            DateTimeToValue(Clock().Now()));
    // Reset for each check, so a cancel or a download from an earlier check cannot change what
    // this check's end shows.
    fState->Started = false;
    fState->Cancelled = false;
    const QPointer<QWidget> owner(&fOwner);
    UpdateChecker().CheckForUpdates(
        aVersion, std::filesystem::path(aUpdateFolder.toStdString()),
        [this, owner, aSilent](std::int32_t aKind, std::int32_t aValue, const QString& aText1,
                               const QString& aText2) {
            // Gone with its window: nothing to answer.
            if (!owner) return false;
            // A silent check shows neither the error (below 0) nor the up-to-date answer (0); only
            // a newer version (above 0) reaches Result.
            if (aKind == urChecked && aSilent && aValue <= 0) return false;
            return Result(aKind, aValue, aText1, aText2);
        },
        [state = fState](std::int32_t aPercent, bool aDone) { return WorkOn(state, aPercent, aDone); },
        aSilent);
}

bool TUpdateDialogs::Result(std::int32_t aKind, std::int32_t aValue, const QString& aText1,
                            const QString& aText2) {
    switch (aKind) {
    case urChecked:
        if (aValue < 0) {
            ShowCheckError(aText1);
            return false;
        }
        if (aValue == 0) {
            MessageDlgTitle(Row(40), Row(43), mtInformation, {Row(35)}, MsgButtons({mbOK}));
            return false;
        }
        // aText2 takes the place of "%s". Yes returns true, which asks the checker to download.
        return MessageDlgTitle(Row(40), Row(44).replace(QStringLiteral("%s"), aText2), mtInformation,
                               {Row(21), Row(22)}, MsgButtons({mbYes, mbNo})) == mrYes;
    case urDownloading: {
        fState->Started = true;
        auto* form = new TProgForm(&fOwner);
        fState->ProgForm = form;
        // The download thread reads only this flag.
        QObject::connect(form->CancelProcButton(), &QPushButton::clicked, form,
                         [state = fState] { state->Cancelled = true; });
        LocalizeForm(form);
        form->setWindowTitle(Row(41));
        // Blocks until the window closes. Meanwhile the download reports through WorkOn, whose
        // posts update or close this form.
        ExecDialog(*form);
        // Closed by the end of the download, or by the user.
        if (fState->ProgForm == form) {
            if (form->Canceled()) fState->Cancelled = true;
            fState->ProgForm = nullptr;
        }
        form->deleteLater();
        return true;
    }
    case urFinished:
        // Whatever ended the download, its progress window goes.
        CloseProgForm();
        // A value above 0 means the installer started. The failure is shown only when a download
        // began and the user did not cancel it.
        if (aValue > 0) {
            fOwner.close();
        } else if (fState->Started && !fState->Cancelled) {
            ShowCheckError(aText1);
        }
        fState->Started = false;
        return true;
    default:
        return false;
    }
}

void TUpdateDialogs::CloseProgFormOf(TState& aState) {
    if (!aState.ProgForm) return;
    TProgForm* form = aState.ProgForm;
    // The form's cancel state is read before it closes, so a cancel the user made just before the
    // download ended is kept.
    if (form->Canceled()) aState.Cancelled = true;
    aState.ProgForm = nullptr;
    form->done(QDialog::Rejected);
}

void TUpdateDialogs::CloseProgForm() {
    CloseProgFormOf(*fState);
}

bool TUpdateDialogs::Work(std::int32_t aPercent, bool aDone) {
    return WorkOn(fState, aPercent, aDone);
}

bool TUpdateDialogs::WorkOn(const std::shared_ptr<TState>& aState, std::int32_t aPercent, bool aDone) {
    if (aDone) {
        // This runs on the download thread, and ProgForm is for the main thread only, so the close
        // is posted rather than done here.
        aState->Guard.Post([aState] { CloseProgFormOf(*aState); });
        return true;
    }
    aState->Guard.Post([aState, aPercent] {
        if (aState->ProgForm) aState->ProgForm->SetProgress(aPercent);
    });
    // The atomic flag is set on the main thread by the cancel button. Once it is set, false tells
    // the download to stop.
    return !aState->Cancelled.load();
}

} // namespace kestrova
