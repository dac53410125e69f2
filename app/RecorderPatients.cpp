/*
 * Keeps the recorder window's selected patient and doctor ids in the current user's settings and
 * turns those ids into label texts. Also converts between archive patients and the recorder's
 * patient record, and runs the patient and doctor directories through one template. A failed
 * database read while fetching a name is logged and shows the same way as no name.
 */
#include "app/RecorderPatients.h"

#include "app/DoctorsFrm.h"
#include "app/PatientsFrm.h"
#include "archive/ArchiveClientDB.h"
#include "archive/import/KV2ADefs.h"
#include "base/Debug.h"
#include "platform/settings/RegFunc.h"
#include "ui/DialogServices.h"
#include "ui/yLocl.h"

#include <cmath>
#include <functional>
#include <limits>

namespace kestrova {

namespace {

// A value that is missing reads as 0.
std::int64_t ReadId(const char* aName) {
    return GetIntParamFromRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QString::fromLatin1(aName),
                                   0);
}

void WriteId(const char* aName, std::int64_t aId) {
    // The value is kept in 32 bits; an id beyond them is not stored as another row's.
    if (aId < std::numeric_limits<std::int32_t>::min() || aId > std::numeric_limits<std::int32_t>::max())
        return;
    SetIntParamToRegistry(TRootKey::rkCurrentUser, cProductRegistryPath, QString::fromLatin1(aName),
                          static_cast<std::int32_t>(aId));
}

// A database that cannot be read shows as no choice.
QString NameOrNone(const std::function<std::string()>& aName) {
    std::string name;
    try {
        // Only std::exception is caught; any other exception reaches the caller.
        name = aName();
    } catch (const std::exception& e) {
        DebugMsg(std::string("Archive database: ") + e.what());
    }
    // An empty name, whether it was read or left empty by a failure, gives row 250 of the constant
    // list.
    return name.empty() ? ConstList().GetItems(250) : QString::fromStdString(name);
}

bool SameDay(TDateTime aA, TDateTime aB) {
    // Compares whole days only: 45000.2 and 45000.9 both floor to 45000 and match.
    return std::floor(aA) == std::floor(aB);
}

} // namespace

std::int64_t SelectedPatientId() {
    return ReadId("SelectedPatient");
}

void SetSelectedPatientId(std::int64_t aId) {
    WriteId("SelectedPatient", aId);
}

std::int64_t SelectedDoctorId() {
    return ReadId("SelectedDoctor");
}

void SetSelectedDoctorId(std::int64_t aId) {
    WriteId("SelectedDoctor", aId);
}

QString PatientLabelText(std::int64_t aId) {
    return NameOrNone([aId] { return ArchiveClientDB()->GetPatient(aId).Name; });
}

QString DoctorLabelText(std::int64_t aId) {
    return NameOrNone([aId] { return ArchiveClientDB()->GetDoctor(aId).DoctorName; });
}

TRecPatientInfoRec RecorderPatientRecord(const TRecPatientInfoRec& aCurrent, const TPatient& aPatient) {
    TRecPatientInfoRec record = aCurrent;
    record.Birthdate = aPatient.Birthdate;
    // The database keeps 0 for male, the recorder true.
    record.Gender = aPatient.Gender == 0;
    record.Height = aPatient.Height;
    record.Weight = aPatient.Weight;
    record.Name = aPatient.Name;
    record.Note = aPatient.Note;
    record.IdCode = aPatient.IdCode;
    record.Address = aPatient.Address;
    record.Phone = aPatient.Telephone;
    record.Extra = aPatient.Extra;
    record.Email = aPatient.Email;
    return record;
}

std::optional<std::int64_t> ArchivePatientOfRecord(const TRecPatientInfoRec& aReported) {
    // An empty name gives nothing, with neither a lookup nor an insert.
    if (aReported.Name.empty()) return std::nullopt;
    auto db = ArchiveClientDB();
    // A name alone would hand one patient's details to a namesake.
    for (const TPatient& patient : db->GetPatient(aReported.Name))
        if (SameDay(patient.Birthdate, aReported.Birthdate)) return patient.ID;
    // Passed as 0, the id the patient dialog also uses for a new patient, and read back afterwards
    // as the new patient's id.
    std::int64_t id = 0;
    // The gender goes back the other way: true becomes 0 and false becomes 1.
    db->UpdatePatient(id, aReported.Name, aReported.Gender ? 0 : 1, aReported.Email, aReported.Phone,
                      aReported.Address, aReported.Note, aReported.IdCode, aReported.Weight, aReported.Height,
                      aReported.Birthdate);
    return id;
}

namespace {

// Each form type must have an fSelected field that is read before the dialog runs and after it
// ends. Cancel gives nothing, so the caller's selection stays as it was.
template <class TForm> std::optional<std::int64_t> ChooseRow(QWidget* aParent, std::int64_t aSelected) {
    TForm form(aParent);
    // Localized before exec, so the dialog shows its translated texts from the start.
    LocalizeForm(&form);
    form.fSelected = aSelected;
    if (ExecDialog(form) != QDialog::Accepted) return std::nullopt;
    return form.fSelected;
}

} // namespace

std::optional<std::int64_t> ChoosePatient(QWidget* aParent, std::int64_t aSelected) {
    return ChooseRow<TPatientsForm>(aParent, aSelected);
}

std::optional<std::int64_t> ChooseDoctor(QWidget* aParent, std::int64_t aSelected) {
    return ChooseRow<TDoctorsForm>(aParent, aSelected);
}

} // namespace kestrova
