#pragma once
// The user's formats the windows and the printed pages write in: date-times of the
// recordings (days since 30 December 1899) as Qt sees them, dates, times and numbers.

#include "base/DateTime.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kestrova {

// An invalid QDateTime for a value outside the years 1..9999 or not finite.
QDateTime DateTimeToQDateTime(TDateTime aValue);
TDateTime QDateTimeToDateTime(const QDateTime& aValue);

// The user's short date and time-of-day (with seconds, without a zone) formats.
QString UserDateText(const QDateTime& aValue);
QString UserTimeText(const QDateTime& aValue);

// The user's locale with its decimal separator and without digit grouping.
QLocale UserNumberLocale();
// A number in that format ("10,5" in Russian), as short as it reads back exactly.
QString UserNumberText(double aValue);
// A number read back in the user's format; false (aValue untouched) when it does not read.
bool ReadUserNumber(const QString& aText, double& aValue);

} // namespace kestrova
