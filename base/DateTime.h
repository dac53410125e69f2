#pragma once
// Date-time values as the recordings keep them: a double counting days since 30 December 1899, the fraction being the time of day.

#include "base/Errors.h"

#include <cstdint>

namespace kestrova {

using TDateTime = double;

// A date or time that cannot be encoded ("Invalid argument to date encode").
class EConvertError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    friend bool operator==(const TDateTimeParts&, const TDateTimeParts&) = default;
};

bool IsValidDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// Raise EConvertError for a date outside 1..9999 or a time outside the day.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Date plus time of day; for dates before 1899-12-30 the time counts away from zero.
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Rounded to the millisecond; ERangeError outside the years 1..9999.
TDateTimeParts DecodeDateTime(TDateTime value);

// The current local time.
TDateTime Now();

} // namespace kestrova
