/*
 * Converts between calendar parts and a day count from 1899-12-30 whose fraction is the time of
 * day. EncodeDateTime validates the parts, counts whole days with std::chrono's civil calendar,
 * then adds the time-of-day fraction (or subtracts it for negative days). DecodeDateTime reverses
 * this, rounding to the millisecond. Now reads the system clock as local time and passes it
 * through EncodeDateTime.
 */
#include "DateTime.h"

#include "Errors.h"
#include "Numeric.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace kestrova {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kDelphiEpochDays = -25'569;

bool ValidParts(const TDateTimeParts& p) {
    using namespace std::chrono;
    if (p.Year < 1 || p.Year > 9999) return false;
    // Month and Day are also tested as ints, since the unsigned casts would hand negative values
    // to chrono as large ones.
    const year_month_day ymd{year{p.Year}, month{static_cast<unsigned>(p.Month)},
                             day{static_cast<unsigned>(p.Day)}};
    return p.Month >= 1 && p.Day >= 1 && ymd.ok() && p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 &&
           p.Minute < 60 && p.Second >= 0 && p.Second < 60 && p.MilliSecond >= 0 && p.MilliSecond < 1000;
}

} // namespace

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    using namespace std::chrono;
    if (!ValidParts(p)) throw ERangeError("Invalid argument to date encode");
    const sys_days date{year_month_day{year{p.Year}, month{static_cast<unsigned>(p.Month)},
                                       day{static_cast<unsigned>(p.Day)}}};
    // Shifts chrono's count from 1970-01-01 to the 1899 epoch: 1970-01-01 gives 0 + 25569 = 25569.
    const auto days = static_cast<double>(date.time_since_epoch().count() - kDelphiEpochDays);
    const double time =
        static_cast<double>(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.MilliSecond) /
        static_cast<double>(kMsPerDay);
    // Below day 0 the fraction moves away from zero, so 1899-12-29 06:00 is -1 - 0.25 = -1.25,
    // which DecodeDateTime reads back through truncation and fabs.
    return days >= 0 ? days + time : days - time;
}

TDateTime EncodeDate(int year, int month, int day) {
    return EncodeDateTime(TDateTimeParts{year, month, day, 0, 0, 0, 0});
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    using namespace std::chrono;
    // 0001-01-01 is -693593, 9999-12-31 is 2958465.
    if (!std::isfinite(value) || value <= -693594.0 || value >= 2958466.0)
        throw ERangeError("Invalid date-time value");
    auto days = TruncTo<std::int64_t>(value);
    auto ms = RoundTo<std::int64_t>(std::fabs(value - static_cast<double>(days)) * static_cast<double>(kMsPerDay));
    // Rounding can reach a whole day: 0.9999999999 gives 86400000 ms, which becomes 00:00:00.000
    // of day 1.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++days;
    }
    const year_month_day ymd{sys_days{std::chrono::days{days + kDelphiEpochDays}}};
    TDateTimeParts p;
    p.Year = static_cast<int>(ymd.year());
    p.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.Hour = static_cast<int>(ms / 3'600'000);
    p.Minute = static_cast<int>(ms / 60'000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.MilliSecond = static_cast<int>(ms % 1000);
    // The day carry can pass the range test above, as when a value just under 2958466 rounds into
    // year 10000.
    if (p.Year < 1 || p.Year > 9999) throw ERangeError("Invalid date-time value");
    return p;
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // This is the millisecond within the second, which is negative only for a clock before 1970,
    // where 0 is used.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return EncodeDateTime(TDateTimeParts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                         local.tm_min, local.tm_sec, static_cast<int>(ms < 0 ? 0 : ms)});
}

} // namespace kestrova
