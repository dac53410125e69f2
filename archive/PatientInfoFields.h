#pragma once
// Writes a patient record of the archive (TPatInfoRec or the table's TPatient, which
// share these fields) into a recording's patient tag.

#include "signal/RarOzuderArContainerTypes.h"

namespace kestrova {

template <class TPatientRecord>
void SetPatientInfoFields(TPatientInfo& aInfo, const TPatientRecord& aPatient) {
    aInfo.SetName(aPatient.Name);
    aInfo.SetGender(aPatient.Gender == 0);
    aInfo.SetBirthDate(aPatient.Birthdate);
    aInfo.SetHeight(aPatient.Height);
    aInfo.SetWeight(aPatient.Weight);
    aInfo.SetIdCode(aPatient.IdCode);
    aInfo.SetNote(aPatient.Note);
    aInfo.SetAddress(aPatient.Address);
    aInfo.SetPhone(aPatient.Telephone);
    aInfo.SetEmail(aPatient.Email);
    aInfo.SetExtra(aPatient.Extra);
}

} // namespace kestrova
