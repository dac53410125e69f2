#pragma once
// The selected patient and doctor of the recorder window: the directories that choose
// them, the record the recorder gets, and the archive patient a recorder's own record
// stands for. The selection is kept in the settings, shared with the archive window.

#include "link/QebComRecords.h"

#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace kestrova {

struct TPatient;

std::int64_t SelectedPatientId();
void SetSelectedPatientId(std::int64_t aId);
std::int64_t SelectedDoctorId();
void SetSelectedDoctorId(std::int64_t aId);

// The name of the archive patient (doctor), or row 250 when there is none or the archive
// cannot be read.
QString PatientLabelText(std::int64_t aId);
QString DoctorLabelText(std::int64_t aId);

// The record sent to the recorder: the recorder's current one with the archive patient's
// birth date, gender, height, weight, name, note, identification code, address,
// telephone, extra field and e-mail.
TRecPatientInfoRec RecorderPatientRecord(const TRecPatientInfoRec& aCurrent, const TPatient& aPatient);

// The archive patient of a record the recorder reported: the first with the same name and
// birth date, else a new one made from the record. Nothing for an empty name.
std::optional<std::int64_t> ArchivePatientOfRecord(const TRecPatientInfoRec& aReported);

// The directories, preselecting aSelected; the chosen row after OK (-1: selection cleared).
std::optional<std::int64_t> ChoosePatient(QWidget* aParent, std::int64_t aSelected);
std::optional<std::int64_t> ChooseDoctor(QWidget* aParent, std::int64_t aSelected);

} // namespace kestrova
