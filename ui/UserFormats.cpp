/*
 * Converts recording date-times to and from QDateTime through their calendar parts, and writes and
 * reads dates, times and numbers in the default QLocale, which each call builds afresh, so a
 * change of the default locale shows on the next call.
 */
#include "ui/UserFormats.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace kestrova {

QDateTime DateTimeToQDateTime(TDateTime aValue) {
    if (!std::isfinite(aValue)) return {};
    try {
        // A value DecodeDateTime refuses with EKestrovaError gives the invalid QDateTime as well.
        const TDateTimeParts p = DecodeDateTime(aValue);
        return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.MSec));
    } catch (const EKestrovaError&) {
        return {};
    }
}

TDateTime QDateTimeToDateTime(const QDateTime& aValue) {
    const QDate d = aValue.date();
    const QTime t = aValue.time();
    return EncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

QString UserDateText(const QDateTime& aValue) {
    return QLocale().toString(aValue.date(), QLocale::ShortFormat);
}

QString UserTimeText(const QDateTime& aValue) {
    // The long format carries the seconds; a zone has no meaning for a recording's clock.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Each run of zone letters goes together with the blanks around it, e.g. "HH:mm:ss t" becomes
    // "HH:mm:ss".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return aValue.time().toString(format.trimmed());
}

QLocale UserNumberLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString UserNumberText(double aValue) {
    return UserNumberLocale().toString(aValue, 'g', 12);
}

bool ReadUserNumber(const QString& aText, double& aValue) {
    bool ok = false;
    const double value = QLocale().toDouble(aText.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return false;
    aValue = value;
    return true;
}

} // namespace kestrova
