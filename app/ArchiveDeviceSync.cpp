#include "app/ArchiveDeviceSync.h"

#include "app/PatientsFrm.h"
#include "ui/DialogServices.h"
#include "ui/GroupProg.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QEvent>
#include <QKeyEvent>

namespace kestrova {

namespace {

QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

// The patient for the copies that have none; an empty record when the user gives up.
TPatient AskPatient(QWidget* aParent) {
    while (true) {
        TPatientsForm form(aParent);
        LocalizeForm(&form);
        form.setWindowTitle(Row(73));
        if (ExecDialog(form) == QDialog::Accepted && form.fPatientInfo.ID != 0) return form.fPatientInfo;
        if (MessageDEx(Row(72), mtWarning, MsgButtons({mbYes, mbNo})) == mrYes) return {};
    }
}

// Keeps the progress window up until the sync ends: its cancel button asks the syncer to
// stop, and the end closes it; closing it otherwise would free a syncer at work.
class TKeepOpen : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Close) {
            aEvent->ignore();
            return true;
        }
        if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Escape)
            return true;
        return QObject::eventFilter(aWatched, aEvent);
    }
};

} // namespace

void RunDeviceSync(QWidget* aParent, IDeviceSync& aSync, const std::function<void()>& aOnEnd) {
    TProgForm progress(aParent);
    LocalizeForm(&progress);
    TKeepOpen keepOpen;
    progress.installEventFilter(&keepOpen);
    bool ended = false;
    aSync.SetOnProgress([&progress](TDeviceSyncStage aStage, std::int32_t aValue, bool& aCanceled) {
        progress.SetStyle(aStage == TDeviceSyncStage::dsLoading ? pbstNormal : pbstMarquee);
        progress.SetProgress(aValue);
        aCanceled = progress.Canceled();
    });
    aSync.SetOnNeedPatientInfo([aParent, &aSync] { aSync.SetPatientInfo(AskPatient(aParent)); });
    aSync.SetOnEnd([&progress, &ended, &aOnEnd](std::int32_t aResult, std::int32_t) {
        ended = true;
        progress.done(QDialog::Accepted);
        if (aResult == cDeviceSyncNoRecorder)
            MessageDEx(Row(71), mtInformation, MsgButtons({mbOK}));
        else if (aResult == cDeviceSyncNoRecordings)
            MessageDEx(Row(74), mtInformation, MsgButtons({mbOK}));
        if (aOnEnd) aOnEnd();
    });
    // The handlers refer to this frame's window: none may run after it, a raise included.
    struct TDetach {
        IDeviceSync& Sync;
        ~TDetach() {
            Sync.SetOnProgress({});
            Sync.SetOnEnd({});
            Sync.SetOnNeedPatientInfo({});
        }
    } detach{aSync};
    aSync.Sync();
    // A sync that ended inside Sync (cancelled at once, no recorder) shows no window.
    if (!ended && !aSync.Canceled()) ExecDialog(progress);
}

} // namespace kestrova
