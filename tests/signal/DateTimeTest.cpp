/*
 * Checks conversion between calendar parts and a day count from 1899-12-30 whose fraction is the
 * time of day: known values in both directions, rounding to milliseconds, rejected input and the
 * current time.
 */
#include "signal/DateTime.h"
#include "signal/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrova;

TEST(DateTime, EncodesKnownDayCountsAndRoundTrips) {
    struct Case {
        TDateTimeParts parts;
        double value;
    };
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // time still counts forward before the epoch day
        {{9999, 12, 31, 23, 59, 59, 999}, 2958465.0 + 86399999.0 / 86400000.0},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value) << c.value;
        EXPECT_EQ(DecodeDateTime(c.value), c.parts) << c.value;
    }
}

TEST(DateTime, DecodeRoundsToMillisecondsAndCarriesIntoTheNextDay) {
    // 1 − 1e-10 rounds up to a whole millisecond, which carries into the next day.
    const TDateTimeParts p = DecodeDateTime(1.0 - 1e-10);
    EXPECT_EQ(p, (TDateTimeParts{1899, 12, 31, 0, 0, 0, 0}));
}

TEST(DateTime, RejectsInvalidInput) {
    // 2023 is not a leap year, and year 0 and hour 24 are out of range.
    EXPECT_THROW(EncodeDate(2023, 2, 29), ERangeError);
    EXPECT_THROW(EncodeDate(0, 1, 1), ERangeError);
    EXPECT_THROW(EncodeDateTime({2024, 1, 1, 24, 0, 0, 0}), ERangeError);
    EXPECT_THROW(DecodeDateTime(std::numeric_limits<double>::quiet_NaN()), ERangeError);
    // NaN and 3e6, which lies beyond 9999-12-31 (day 2958465), have no date.
    EXPECT_THROW(DecodeDateTime(3e6), ERangeError);
}

TEST(DateTime, NowIsAPlausibleLocalTime) {
    const TDateTimeParts p = DecodeDateTime(Now());
    EXPECT_GE(p.Year, 2020);
}
