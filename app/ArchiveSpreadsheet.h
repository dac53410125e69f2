#pragma once
// The archive list as an .xlsx sheet: one sheet row per list row, in the list's order and
// without a header, 13 typed columns (date-times, texts, the priority as a number and the
// important mark as a Boolean). Rows whose recording began outside the chosen interval
// stay empty, so the sheet keeps the list's row numbers.

#include "app/ArchiveList.h"
#include "base/DateTime.h"

#include <string>

namespace kestrova {

// Writes the sheet under a temporary name beside aFileName and renames it into place, so
// a failed write leaves no file that looks complete; temporary sheets that killed exports
// left there are cleared first. Rows count when aFrom <= start <
// aUntil. Raises EKestrovaError with the reason when the file cannot be written; an empty
// list writes nothing and returns false.
bool WriteArchiveSpreadsheet(const std::string& aFileName, const TFileItemList& aRows, TDateTime aFrom,
                             TDateTime aUntil);

} // namespace kestrova
