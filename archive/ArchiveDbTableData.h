#pragma once
// Patient and doctor data as they travel between the archive database, the archive
// window, the patient and doctor dialogs, device synchronisation and the HRV window.
// Plain records without code, so the user-interface library can use them without
// depending on the archive library.

#include "base/DateTime.h"

#include <cstdint>
#include <string>

namespace kestrova {

struct TPatInfoRec {
    std::int64_t Id = 0; // Patient row id
    std::string Name;
    std::int32_t Gender = 0; // 0 male, 1 female
    TDateTime Birthdate = 0;
    std::int32_t Height = 0;
    std::int32_t Weight = 0;
    std::string IdCode;
    std::string Note;
    std::string Address;
    std::string Telephone;
    std::string Email;
    std::string Uri;
    std::string Extra;
    std::int32_t Status = 0;

    bool operator==(const TPatInfoRec&) const = default;
};

struct TDocInfoRec {
    std::int64_t Id = 0; // Doctor row id
    std::string Organization;
    std::string DoctorName;
    TDateTime Birthdate = 0;
    std::string Department;
    std::string Address;
    std::string Telephone;
    std::string Fax;
    std::string MobilePhone;
    std::string Email;
    std::string Url;
    std::int32_t Status = 0;

    bool operator==(const TDocInfoRec&) const = default;
};

} // namespace kestrova
