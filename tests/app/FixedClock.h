#pragma once
// A clock standing at the time the test sets, installed for the test's lifetime.

#include "app/AppServices.h"

#include <QDateTime>

namespace kestrova::test {

class TFixedClock : public IClock {
public:
    explicit TFixedClock(QDateTime aTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 1, 234)))
        : Time(std::move(aTime)), fPrevious(SetClock(this)) {}
    ~TFixedClock() override { SetClock(fPrevious); }
    TFixedClock(const TFixedClock&) = delete;
    TFixedClock& operator=(const TFixedClock&) = delete;
    QDateTime Now() const override { return Time; }

    QDateTime Time;

private:
    IClock* fPrevious;
};

} // namespace kestrova::test
