#pragma once
// Date-times as the archive stores them: ISO 8601 text, "YYYY-MM-DD" for dates and
// "YYYY-MM-DDTHH:MM:SS" for date-times, local time; the zero date-time is stored as
// empty text. The ISO8601 collation compares such texts chronologically.

#include "base/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

std::string DateToIso8601(TDateTime value);
std::string DateTimeToIso8601(TDateTime value);

// Empty or unreadable text gives 0.
TDateTime Iso8601ToDateTime(std::string_view text);

// An order key of "YYYY-MM-DD", optionally followed by "T" or a blank and
// "HH:MM[:SS[.fff]]", or of a time alone ("THH:MM[:SS[.fff]]", on 1899-12-30); a final
// "Z" is ignored. Fields out of range give no key. Keys order as the dates do.
std::optional<std::int64_t> Iso8601Key(std::string_view text);

// Chronological order; texts without a value sort before every date, among themselves
// byte by byte.
int CompareIso8601(std::string_view a, std::string_view b);

} // namespace kestrova
