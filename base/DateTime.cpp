/*
 * Converts between calendar parts and the day-count doubles with epoch 1899-12-30. DaysFromCivil
 * and CivilFromDays do the whole-day arithmetic on a March-based year in 400-year eras. The encode
 * functions validate their parts and then add the time fraction to the day number. DecodeDateTime
 * rounds to milliseconds, splits off the day count and rebuilds the time from the remainder. The
 * local-time functions go through localtime_r and EncodeDateTime.
 */
#include "base/DateTime.h"

#include "base/Numeric.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace kestrova {

namespace {

// Days from 1899-12-30 for a proleptic Gregorian date (valid input only).
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Jan and Feb count as months of the previous year, so the leap day falls at that year's end.
    // Trace for 1899-12-30: era 4, yoe 299, mp 9, doy 304, doe 109511, and 4*146097 + 109511 -
    // 719468 + 25569 = 0. For 1970-01-01, era*146097 + doe is exactly 719468, giving 25569.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Subtracting 399 makes the integer division round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    // Days before the month's start in the March-based year; for example, mp 9 (December) gives
    // 275.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    constexpr std::int64_t cUnixDayZero = 25'569; // 1970-01-01 is day 25569
    return era * 146'097 + doe - 719'468 + cUnixDayZero;
}

// The inverse of DaysFromCivil. Trace for day 0: z 693899, era 4, doe 109511, yoe 299, doy 304, mp
// 9, giving day 30, month 12, year 1899.
void CivilFromDays(std::int64_t aDays, int& year, int& month, int& day) {
    const std::int64_t z = aDays - 25'569 + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // The three divisions take out the leap days at the 4-, 100- and 400-year boundaries before
    // dividing by 365.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

bool IsValidDate(int year, int month, int day) {
    static constexpr int cDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years are limited to 1..9999; the last day comes from the table, plus one for February in a
    // leap year.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const int last = cDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= last;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (!IsValidDate(year, month, day)) return false;
    result = static_cast<double>(DaysFromCivil(year, month, day));
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    // 60LL makes the sum 64-bit. Example: 12:00:00.000 is 43,200,000 ms, which gives 0.5.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    result = static_cast<double>(ms) / static_cast<double>(cMSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r = 0;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r = 0;
    if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    const TDateTime date = EncodeDate(p.Year, p.Month, p.Day);
    const TDateTime time = EncodeTime(p.Hour, p.Minute, p.Second, p.MSec);
    // Example: 1899-12-29 06:00 encodes as -1.25, not -0.75.
    return date < 0 ? date - time : date + time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    // Whole milliseconds first, so that 23:59:59.9996 carries into the next day.
    const auto total = RoundTo<std::int64_t>(value * static_cast<double>(cMSecsPerDay));
    // Division truncates toward zero, and the time is the remainder's absolute value. Example:
    // -1.25 gives total -108,000,000, then days -1 and ms 21,600,000, which is 06:00.
    const std::int64_t days = total / cMSecsPerDay;
    std::int64_t ms = std::llabs(total % cMSecsPerDay);
    TDateTimeParts p;
    CivilFromDays(days, p.Year, p.Month, p.Day);
    if (p.Year < 1 || p.Year > 9999) throw ERangeError("Range check error");
    p.MSec = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.Second = static_cast<int>(ms % 60);
    ms /= 60;
    p.Minute = static_cast<int>(ms % 60);
    p.Hour = static_cast<int>(ms / 60);
    return p;
}

int AgeInYears(TDateTime aBirth, TDateTime aAt) {
    TDateTimeParts born, at;
    try {
        born = DecodeDateTime(aBirth);
        at = DecodeDateTime(aAt);
    } catch (const EKestrovaError&) {
        return 0;
    }
    int years = at.Year - born.Year;
    // Not yet the birthday this year; one born on 29 February has it on 1 March in other years.
    if (std::tie(at.Month, at.Day) < std::tie(born.Month, born.Day)) --years;
    // A date before the birth would give a negative count, so it is clamped to 0.
    return std::max(years, 0);
}

TDateTime Now() {
    return ToLocalDateTime(std::chrono::system_clock::now());
}

std::int64_t SteadyTickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TDateTime ToLocalDateTime(std::chrono::system_clock::time_point aTime) {
    // Floor rather than truncation keeps the millisecond remainder in 0..999 for points before
    // 1970 as well. The milliseconds are carried separately because tm has no field for them.
    const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(aTime.time_since_epoch());
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(sinceEpoch).count());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const auto ms = sinceEpoch.count() - std::int64_t{seconds} * 1000;
    return EncodeDateTime(TDateTimeParts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                         local.tm_min, local.tm_sec, static_cast<int>(ms)});
}

TDateTime UtcToLocalDateTime(TDateTime aUtc) {
    using namespace std::chrono;
    // The UTC parts are rebuilt as a system_clock point, and ToLocalDateTime then applies the
    // local zone.
    const TDateTimeParts p = DecodeDateTime(aUtc);
    const sys_days date = year_month_day{year{p.Year}, month{static_cast<unsigned>(p.Month)},
                                         std::chrono::day{static_cast<unsigned>(p.Day)}};
    return ToLocalDateTime(date + hours{p.Hour} + minutes{p.Minute} + seconds{p.Second} +
                           milliseconds{p.MSec});
}

} // namespace kestrova
