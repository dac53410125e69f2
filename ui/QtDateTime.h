#pragma once
// Date-times of the recordings (days since 30 December 1899) as Qt sees them, and the
// user's date and time formats the windows and the printed pages write them in.

#include "base/DateTime.h"

#include <QDateTime>
#include <QString>

namespace kestrova {

// An invalid QDateTime for a value outside the years 1..9999 or not finite.
QDateTime DateTimeToQDateTime(TDateTime aValue);
TDateTime QDateTimeToDateTime(const QDateTime& aValue);

// The user's short date and time-of-day (with seconds, without a zone) formats.
QString UserDateText(const QDateTime& aValue);
QString UserTimeText(const QDateTime& aValue);

// Whole years from aFrom to aTo (0 when aTo is not later by a full year).
int WholeYearsBetween(const QDate& aFrom, const QDate& aTo);

} // namespace kestrova
