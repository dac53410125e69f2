#pragma once
// Date-time values as the recordings keep them: a double counting days since 30 December 1899, the fraction
// being the time of day.

#include "base/Errors.h"
#include "base/WireRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <tuple>

namespace kestrova {

using TDateTime = double;

inline constexpr std::int64_t cMSecsPerDay = 86'400'000;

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

// A person's age in whole calendar years on the date of aAt; 0 when aAt is not a full year
// after the birth or either value is out of range.
int AgeInYears(TDateTime aBirth, TDateTime aAt);

// The current local time.
TDateTime Now();
// A point in time as local time, to the millisecond.
TDateTime ToLocalDateTime(std::chrono::system_clock::time_point aTime);
// A date-time given in UTC as local time; ERangeError outside the years 1..9999.
TDateTime UtcToLocalDateTime(TDateTime aUtc);
// Milliseconds of the monotonic clock, for spans that must not follow changes of the wall clock.
std::int64_t SteadyTickMs();

// The packed date of the recording files and of the recorder's records: 4 bytes, day,
// month, year.
struct TDateRec {
    static constexpr std::size_t cSize = 4;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint16_t year = 0;

    static constexpr auto Fields() { return std::tuple{&TDateRec::day, &TDateRec::month, &TDateRec::year}; }
    void SetDate(std::uint16_t y, std::uint8_t m, std::uint8_t d) {
        year = y;
        month = m;
        day = d;
    }
    friend bool operator==(const TDateRec&, const TDateRec&) = default;
};
static_assert(RecordSize<TDateRec>() == TDateRec::cSize);

} // namespace kestrova
