/*
 * Reads and writes ISO 8601 text for the archive's date columns. ParseFields splits text into date
 * and time parts. Iso8601Key turns those parts into an integer that sorts in time order for the
 * ISO8601 collation, and Iso8601ToDateTime encodes them as a TDateTime. Formatting goes the other
 * way and drops milliseconds. A zero value formats as empty text, and text that fails to parse
 * reads back as 0.
 */
#include "archive/Iso8601.h"

#include "base/Errors.h"

#include <cstdio>
#include <cstring>

namespace kestrova {

namespace {

constexpr std::int64_t cMsPerDay = 86'400'000;

// Accepts exactly count decimal digits; it returns false when the text is too short or holds a
// non-digit.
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
    // Seconds and fraction are optional; only the first three fraction digits count, so ".5" gives
    // 500 ms and ".12345" gives 123 ms.
    int h = 0, m = 0, sec = 0, frac = 0;
    if (!Digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' || !Digits(s, pos + 3, 2, m))
        return false;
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
            for (; n < 3; ++n)
                frac *= 10;
        }
    }
    // The time must use up the rest of the text, so an offset such as "+01:00" makes the parse
    // fail.
    if (pos != s.size() || h > 23 || m > 59 || sec > 59) return false;
    ms = ((h * 60 + m) * 60 + sec) * 1000 + frac;
    return true;
}

// Zero and values that fail to decode give empty text.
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

namespace {

std::optional<TDateTimeParts> ParseFields(std::string_view s) {
    // A trailing Z is dropped; no other zone suffix is accepted.
    if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
    TDateTimeParts p;
    std::int64_t time = 0;
    // A leading T means the text is a time with no date.
    if (!s.empty() && s.front() == 'T') {
        if (!ParseTime(s, 1, time)) return std::nullopt;
    } else {
        if (!Digits(s, 0, 4, p.Year) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, p.Month) ||
            s[7] != '-' || !Digits(s, 8, 2, p.Day))
            return std::nullopt;
        // Day is only checked against 31; a day the month lacks reaches EncodeDateTime.
        if (p.Year < 1 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > 31) return std::nullopt;
        // Date and time may be separated by T or a space.
        if (s.size() > 10 && ((s[10] != 'T' && s[10] != ' ') || !ParseTime(s, 11, time))) return std::nullopt;
    }
    p.Hour = static_cast<int>(time / 3'600'000);
    p.Minute = static_cast<int>(time / 60'000 % 60);
    p.Second = static_cast<int>(time / 1000 % 60);
    p.MSec = static_cast<int>(time % 1000);
    return p;
}

} // namespace

std::optional<std::int64_t> Iso8601Key(std::string_view text) {
    const auto p = ParseFields(text);
    if (!p) return std::nullopt;
    // Field by field, so the key needs no calendar and stays cheap for the collation.
    const std::int64_t day = (std::int64_t{p->Year} * 13 + p->Month) * 32 + p->Day;
    return day * cMsPerDay + ((p->Hour * 60 + p->Minute) * 60 + p->Second) * 1000 + p->MSec;
}

std::string DateToIso8601(TDateTime value) {
    return Format(value, false);
}
std::string DateTimeToIso8601(TDateTime value) {
    return Format(value, true);
}

TDateTime Iso8601ToDateTime(std::string_view text) {
    const auto p = ParseFields(text);
    if (!p) return 0;
    try {
        return EncodeDateTime(*p);
    } catch (const EKestrovaError&) {
        return 0; // a day the month does not have
    }
}

int CompareIso8601(std::string_view a, std::string_view b) {
    const auto ta = Iso8601Key(a);
    const auto tb = Iso8601Key(b);
    // Text that parses sorts after text that does not, and text that does not parse is compared
    // byte by byte.
    if (ta && tb) return *ta < *tb ? -1 : (*ta > *tb ? 1 : 0);
    if (ta) return 1;
    if (tb) return -1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace kestrova
