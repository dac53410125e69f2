/*
 * Holter commands of the recorder window. Each one asks for confirmation with a localized text row
 * and then makes one call on the processor. Each returns what was done, so the window can update
 * its button and fields.
 */
#include "app/HolterCommands.h"

#include "link/BufEcgDataProcessor.h"
#include "ui/DialogServices.h"
#include "ui/HolterParamsFrm.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

namespace kestrova {

namespace {

QString Row(int aRow) {
    return ConstList().GetItems(aRow);
}

bool Confirmed(int aRow) {
    return MessageDEx(Row(aRow), mtConfirmation, MsgButtons({mbOK, mbCancel})) == mrOk;
}

constexpr std::uint32_t cSecondsPerHour = 3600;
constexpr std::uint8_t cCompressedMethod = 2;
constexpr std::uint8_t cPlainMethod = 1;

} // namespace

THolterCommand StartStopHolter(TBufEcgDataProcessor& aProcessor) {
    // A running investigation can always be stopped, whatever the battery status.
    if (aProcessor.RecordingState().onHolterInv()) {
        if (!Confirmed(115)) return THolterCommand::hcNothing;
        aProcessor.StopHolterInv();
        return THolterCommand::hcStopped;
    }
    // The threshold is inclusive: status 50 offers a start, while 49 falls through to the
    // explanation.
    if (aProcessor.GetBatteryStatus() >= cHolterLeastBattery) {
        if (!Confirmed(114)) return THolterCommand::hcNothing;
        aProcessor.StartHolterInv();
        return THolterCommand::hcStarted;
    }
    // Row 117 only explains; its answer is ignored and nothing is sent.
    MessageDEx(Row(117), mtConfirmation, MsgButtons({mbOK, mbCancel}));
    return THolterCommand::hcNothing;
}

QString HolterButtonCaption(bool aRunning) {
    return Row(aRunning ? 112 : 111);
}

std::optional<int> ChangeHolterParams(QWidget* aParent, TBufEcgDataProcessor& aProcessor) {
    THolterParamsForm dialog(aParent);
    LocalizeForm(&dialog);
    THolterParamsRec holter = aProcessor.HolterParamsRec();
    TEcgParamsRec ecg = aProcessor.EcgParamsRec();
    // The recorder keeps seconds and the dialog whole hours, so integer division drops the rest:
    // 5400 s shows as 1 hour and is sent back as 3600 s on OK.
    dialog.SetInvDureation(static_cast<int>(holter.rInvDuration / cSecondsPerHour));
    // Only method 2 counts as compressed; any other value leaves the box unchecked and becomes 1
    // on OK.
    dialog.SetCompressEcg(ecg.rReconstructionMethod == cCompressedMethod);
    dialog.SetMode(aProcessor.GetModel(), aProcessor.GetCableID(), aProcessor.SupportCompressEcg(),
                   aProcessor.GetEcgMeasFreq(), aProcessor.GetFlashCapacity());
    if (ExecDialog(dialog) != QDialog::Accepted) return std::nullopt;
    const int hours = dialog.InvDureation();
    holter.rInvDuration = static_cast<std::uint32_t>(hours) * cSecondsPerHour;
    // Both parameter sets are sent on every OK, changed or not, Holter parameters first.
    aProcessor.SetHolterParams(holter);
    ecg.rReconstructionMethod = dialog.CompressEcg() ? cCompressedMethod : cPlainMethod;
    aProcessor.SetEcgParams(ecg);
    return hours;
}

bool SetHolterMode(TBufEcgDataProcessor& aProcessor) {
    if (!Confirmed(119)) return false;
    aProcessor.SetHolterOperationMode();
    return true;
}

bool PowerOffRecorder(TBufEcgDataProcessor& aProcessor) {
    if (!Confirmed(113)) return false;
    aProcessor.PowerOffDevice();
    return true;
}

} // namespace kestrova
