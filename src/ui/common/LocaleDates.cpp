#include "ui/common/LocaleDates.h"

#include <QRegularExpression>

namespace corvellane::LocaleDates {

QString dayMonthYearPattern(QLocale::FormatType month, const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the separator that joins it to the rest: the one after it when
    // it leads ("dddd, MMMM d, yyyy"), the one before it otherwise ("yyyy. MMMM d., dddd").
    static const QRegularExpression leading(QStringLiteral("^d{3,4}[,\\s]*"));
    static const QRegularExpression elsewhere(QStringLiteral("[,\\s]*d{3,4}"));
    if (pattern.contains(leading))
        pattern.remove(leading);
    else
        pattern.remove(elsewhere);
    if (month != QLocale::LongFormat)
        pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}

QString dayMonthYear(const QDate& day, QLocale::FormatType month, const QLocale& locale)
{
    return locale.toString(day, dayMonthYearPattern(month, locale));
}

} // namespace corvellane::LocaleDates
