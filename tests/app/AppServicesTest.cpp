/*
 * Checks that SetClock installs a clock that Clock() then answers with, returns the clock it
 * replaced, and that restoring the previous one stops the fixed clock answering.
 */
#include "app/AppServices.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class TFixedClock : public IClock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2026, 3, 1), QTime(8, 0)); }
};

TEST(AppServices, InstalledClockAnswersUntilTheDefaultIsRestored) {
    TFixedClock fixed;
    IClock* previous = SetClock(&fixed);
    EXPECT_EQ(Clock().Now(), QDateTime(QDate(2026, 3, 1), QTime(8, 0)));
    EXPECT_EQ(SetClock(previous), &fixed);
    EXPECT_NE(&Clock(), &fixed);
}

} // namespace
} // namespace kestrova
