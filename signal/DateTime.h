#pragma once
// Date-times as the recordings, the recorder and the archive keep them: a day count
// from 30 December 1899 whose fraction is the time of day, in local time. Before that
// day the fraction still counts forward from midnight of the (negative) day.

#include <cstdint>

namespace kestrova {

using TDateTime = double;

struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MilliSecond = 0;

    bool operator==(const TDateTimeParts&) const = default;
};

// Years 1 to 9999; an invalid date or time raises ERangeError.
TDateTime EncodeDateTime(const TDateTimeParts& parts);
TDateTime EncodeDate(int year, int month, int day);

// Rounded to the millisecond; NaN or a day outside years 1 to 9999 raises ERangeError.
TDateTimeParts DecodeDateTime(TDateTime value);

// The current local time.
TDateTime Now();

} // namespace kestrova
