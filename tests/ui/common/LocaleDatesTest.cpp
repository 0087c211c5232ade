#include "ui/common/LocaleDates.h"

#include "ui/compare/ComparePane.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace corvellane;

TEST(LocaleDates, DayMonthYearFollowsTheLocaleWithoutTheWeekday)
{
    struct Case
    {
        const char* locale;
        QLocale::FormatType month;
        const char* pattern;
    };
    const Case cases[] = {
        {"en_US", QLocale::ShortFormat, "MMM d, yyyy"},
        {"en_GB", QLocale::ShortFormat, "d MMM yyyy"},
        {"de_DE", QLocale::ShortFormat, "d. MMM yyyy"},
        {"fr_FR", QLocale::ShortFormat, "d MMM yyyy"},
        {"es_ES", QLocale::ShortFormat, "d 'de' MMM 'de' yyyy"},
        {"hu_HU", QLocale::ShortFormat, "yyyy. MMM d."},
        {"ja_JP", QLocale::ShortFormat, "yyyy\u5e74M\u6708d\u65e5"},
        {"pl_PL", QLocale::LongFormat, "d MMMM yyyy"},
    };
    for (const Case& c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(LocaleDates::dayMonthYearPattern(c.month, locale), QString::fromUtf8(c.pattern)) << c.locale;
    }
    EXPECT_EQ(LocaleDates::dayMonthYear(QDate(2026, 12, 14), QLocale::ShortFormat, QLocale(QStringLiteral("en_US"))),
              QStringLiteral("Dec 14, 2026"));
}

TEST(LocaleDates, CompareFooterDateFollowsTheDefaultLocale)
{
    const QLocale before;
    const double noon = QDateTime(QDate(2026, 12, 14), QTime(12, 0)).toSecsSinceEpoch();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(ComparePane::dateText(noon), QStringLiteral("Dec 14, 2026"));
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(ComparePane::dateText(noon), QStringLiteral("14. Dez. 2026"));
    QLocale::setDefault(before);
}
