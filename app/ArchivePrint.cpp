/*
 * Opens the strip report for a recording. The form gets the recording's conclusion and info, the
 * marker as its starting sample and the filtered signal. It is then localized, run modally and
 * destroyed on return.
 */
#include "app/ArchivePrint.h"

#include "platform/vadazo/VadAzoSignal.h"
#include "ui/DialogServices.h"
#include "ui/Report.h"
#include "ui/yLocl.h"

namespace kestrova {

void PrintRecording(QWidget* aParent, const TVadAzoSignal* aRecording, TEcgSignal* aFiltered,
                    std::int32_t aMarkerSample) {
    if (!aRecording || !aFiltered) return;
    TReportForm report(aParent);
    report.SetConclusion(QString::fromStdString(aRecording->GetConclusion()));
    report.SetEcgInfo(&aRecording->Info());
    report.SetStartTimeCount(aMarkerSample);
    report.SetEcgProcessor(aFiltered);
    report.SetLocl(Locl());
    LocalizeForm(&report);
    ExecDialog(report);
}

} // namespace kestrova
