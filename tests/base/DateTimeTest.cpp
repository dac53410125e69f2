/*
 * Tests conversion between calendar parts and TDateTime, a day count whose zero is 1899-12-30 and
 * whose fraction is the time of day. It also covers validation of parts, millisecond rounding, age
 * in whole years and Now.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

using namespace kestrova;

TEST(DateTime, EncodesDaysFrom1899AndDecodesBack) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Day 0 is 1899-12-30, so 1900-01-01 is day 2, and days before that epoch are negative.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
    const TDateTimeParts cases[] = {
        {2023, 3, 14, 12, 34, 56, 789},  {2000, 2, 29, 23, 59, 59, 999}, {1, 1, 1, 0, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59, 999}, {1850, 6, 1, 6, 30, 0, 5},
    };
    // The round trips reach both ends of the range, year 1 and year 9999, plus a leap day and the
    // last millisecond of a day.
    for (const TDateTimeParts& p : cases)
        EXPECT_EQ(DecodeDateTime(EncodeDateTime(p)), p) << p.Year;
}

TEST(DateTime, RejectsInvalidDatesAndTimes) {
    TDateTime t = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, t));
    // 1900 is divisible by 100 but not by 400, so it is no leap year and February 29 is rejected.
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, t));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, t));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, t));
    EXPECT_FALSE(TryEncodeDate(2023, 4, 31, t));
    EXPECT_THROW(EncodeDate(2023, 0, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    EXPECT_THROW(DecodeDateTime(1e300), ERangeError);
}

TEST(DateTime, DecodeRoundsToTheMillisecondAndCarries) {
    // 86,399,999.6 ms into the day rounds to 86,400,000 ms, a whole day, so the date carries into
    // the next year.
    const TDateTime almostMidnight = EncodeDate(2020, 12, 31) + 86'399'999.6 / 86'400'000.0;
    EXPECT_EQ(DecodeDateTime(almostMidnight), (TDateTimeParts{2021, 1, 1, 0, 0, 0, 0}));
}

TEST(DateTime, AgeCountsWholeCalendarYearsAtTheGivenDate) {
    struct TCase {
        TDateTimeParts Birth, At;
        int Age;
    } const cases[] = {
        {{1970, 3, 5}, {2024, 3, 4, 23, 59}, 53},
        {{1970, 3, 5}, {2024, 3, 5}, 54}, // on the birthday itself
        {{1970, 3, 5}, {2024, 3, 9, 10}, 54},
        {{2000, 2, 29}, {2023, 2, 28}, 22},
        {{2000, 2, 29}, {2023, 3, 1}, 23},
        {{2000, 2, 29}, {2024, 2, 29}, 24},
        {{2024, 3, 9}, {2024, 3, 9, 12}, 0},
        {{2025, 1, 1}, {2024, 3, 9}, 0}, // born after the date: no negative age
    };
    // A leap-day birthday counts as reached on March 1 in a common year, but on February 29 itself
    // in a leap year.
    for (const TCase& c : cases)
        EXPECT_EQ(AgeInYears(EncodeDateTime(c.Birth), EncodeDateTime(c.At)), c.Age)
            << c.Birth.Year << "-" << c.Birth.Month << "-" << c.Birth.Day << " at " << c.At.Year << "-"
            << c.At.Month << "-" << c.At.Day;
    EXPECT_EQ(AgeInYears(EncodeDate(1970, 3, 5), 1e9), 0); // outside the years 1..9999
}

TEST(DateTime, NowIsAPlausibleLocalTime) {
    const TDateTimeParts p = DecodeDateTime(Now());
    EXPECT_GE(p.Year, 2020);
    EXPECT_LE(p.Year, 9999);
}
