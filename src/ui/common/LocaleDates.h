#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace corvellane::LocaleDates {

// Day, month name and year (no weekday), in the order and with the separators the locale
// writes its long dates: "Dec 14, 2026" in American English, "14. Dez. 2026" in German.
QString dayMonthYear(const QDate& day, QLocale::FormatType month, const QLocale& locale = QLocale());

// The locale's long date pattern without its weekday, the month abbreviated when `month`
// is QLocale::ShortFormat or QLocale::NarrowFormat.
QString dayMonthYearPattern(QLocale::FormatType month, const QLocale& locale = QLocale());

} // namespace corvellane::LocaleDates
