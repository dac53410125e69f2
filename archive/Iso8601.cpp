#include "Iso8601.h"

#include "signal/Errors.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace kestrova {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 0001-01-01 to 1899-12-30.
constexpr std::int64_t kDelphiEpochFromYear1 = 693'593;

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Parses "HH:MM[:SS[.f...]]" at pos to the end of the text.
bool ParseTime(std::string_view s, std::size_t pos, std::int64_t& ms) {
    int h = 0, m = 0, sec = 0, frac = 0;
    if (!Digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' || !Digits(s, pos + 3, 2, m)) return false;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
        if (!Digits(s, pos + 1, 2, sec)) return false;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            std::size_t n = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                if (n < 3) frac = frac * 10 + (s[pos] - '0');
                ++n;
                ++pos;
            }
            if (n == 0) return false;
            for (; n < 3; ++n) frac *= 10;
        }
    }
    if (pos != s.size() || h > 23 || m > 59 || sec > 59) return false;
    ms = ((h * 60 + m) * 60 + sec) * 1000 + frac;
    return true;
}

std::string Format(TDateTime value, bool withTime) {
    if (value == 0) return {};
    TDateTimeParts p;
    try {
        p = DecodeDateTime(value);
    } catch (const EKestrovaError&) {
        return {};
    }
    char buffer[32];
    if (withTime) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                      p.Minute, p.Second);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    }
    return buffer;
}

} // namespace

std::optional<std::int64_t> ParseIso8601(std::string_view s) {
    if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
    std::int64_t time = 0;
    if (!s.empty() && s.front() == 'T') {
        if (!ParseTime(s, 1, time)) return std::nullopt;
        return kDelphiEpochFromYear1 * kMsPerDay + time;
    }
    int y = 0, m = 0, d = 0;
    if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
        !Digits(s, 8, 2, d))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (y < 1 || !ymd.ok()) return std::nullopt;
    if (s.size() > 10) {
        if ((s[10] != 'T' && s[10] != ' ') || !ParseTime(s, 11, time)) return std::nullopt;
    }
    static const sys_days kYear1{year_month_day{year{1}, January, day{1}}};
    const std::int64_t days = (sys_days{ymd} - kYear1).count();
    return days * kMsPerDay + time;
}

std::string DateToIso8601(TDateTime value) { return Format(value, false); }
std::string DateTimeToIso8601(TDateTime value) { return Format(value, true); }

TDateTime Iso8601ToDateTime(std::string_view text) {
    const auto ms = ParseIso8601(text);
    if (!ms) return 0;
    const std::int64_t days = *ms / kMsPerDay - kDelphiEpochFromYear1;
    const double time = static_cast<double>(*ms % kMsPerDay) / static_cast<double>(kMsPerDay);
    const auto whole = static_cast<double>(days);
    return days >= 0 ? whole + time : whole - time;
}

int CompareIso8601(std::string_view a, std::string_view b) {
    const auto ta = ParseIso8601(a);
    const auto tb = ParseIso8601(b);
    if (ta && tb) return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    if (ta) return 1;
    if (tb) return -1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace kestrova
