#include "app/RecordingHrv.h"

#include "signal/BsecRecordFile.h"
#include "ui/DialogServices.h"
#include "ui/Hrv.h"
#include "ui/unMessageDlgEx.h"
#include "ui/yLocl.h"

#include <QDialog>
#include <QEventLoop>
#include <QVBoxLayout>

#include <limits>

namespace kestrova {

std::optional<THrvSpan> HrvSpan(std::int64_t aLengthSamples, std::int64_t aRate, std::int64_t aMarkerSample) {
    if (aRate <= 0) return std::nullopt;
    THrvSpan span;
    span.RecordingMs = aLengthSamples * 1000 / aRate;
    if (span.RecordingMs <= cHrvWindowMs) {
        span.LengthMs = span.RecordingMs;
        return span;
    }
    span.LengthMs = cHrvWindowMs;
    span.StartMs = std::clamp<std::int64_t>(aMarkerSample * 1000 / aRate, 0, span.RecordingMs - cHrvWindowMs);
    return span;
}

THrvPatient HrvPatientOfRecording(TBsecRecordFile& aRecording) {
    const TPatientInfo& tag = aRecording.PatientInfo();
    THrvPatient patient;
    patient.Name = tag.Name();
    patient.Gender = tag.Gender() ? 0 : 1;
    patient.Birthdate = tag.BirthDate();
    patient.Note = tag.Note();
    return patient;
}

namespace {

// The analysis window is a main window of its own; shown modally inside a dialog so that
// it goes through the dialog runner like every other modal window.
void ShowModally(QWidget* aParent, std::unique_ptr<THrvForm> aForm) {
    QDialog host(aParent);
    host.setObjectName(QStringLiteral("HrvHost"));
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    THrvForm* form = aForm.release();
    // Localized while still a window of its own: its caption is a window title only then.
    LocalizeForm(form);
    form->setParent(&host, Qt::Widget);
    layout->addWidget(form);
    host.resize(form->size().expandedTo(QSize(900, 640)));
    host.setWindowTitle(form->windowTitle());
    ExecDialog(host);
}

} // namespace

void ShowRecordingHrv(QWidget* aParent, TEcgSignal& aRecording, const THrvPatient& aPatient,
                      TDateTime aStartTime, std::int64_t aMarkerSample) {
    const auto span = HrvSpan(aRecording.GetEcgLength(), aRecording.GetEcgMeasFreq(), aMarkerSample);
    if (!span || span->RecordingMs < cHrvShortestMs) {
        MessageDEx(ConstList().GetItems(451), mtInformation, MsgButtons({mbOK}));
        return;
    }
    // A window of five minutes starts below 2^31 ms for any recording shorter than 24 days.
    if (span->StartMs > std::numeric_limits<std::int32_t>::max() - cHrvWindowMs) return;
    TPatInfoRec patient;
    patient.Name = aPatient.Name;
    patient.Gender = aPatient.Gender;
    patient.Birthdate = aPatient.Birthdate;
    patient.Note = aPatient.Note;
    auto form = ShowHrvForm(aRecording, patient, static_cast<std::int32_t>(span->StartMs),
                            static_cast<std::int32_t>(span->LengthMs), aStartTime);
    if (form) ShowModally(aParent, std::move(form));
}

void ShowRecordingHrv(QWidget* aParent, TBsecRecordFile& aRecording, std::int64_t aMarkerSample) {
    ShowRecordingHrv(aParent, aRecording, HrvPatientOfRecording(aRecording), aRecording.StartRecordTime(),
                     aMarkerSample);
}

} // namespace kestrova
