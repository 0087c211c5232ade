/*
 * Checks the text shown while a library loads, first as a plain function of a count and a locale,
 * then on a live screen. The second test holds the first fetch open, so the load stays pending
 * while the test changes the service's progress and moves the test clock by hand. The default
 * locale is shared by the whole process, so it is saved at the start and put back at the end.
 */
#include "support/TestClock.h"

#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "ui/window/LoadingScreen.h"

#include <QLocale>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

TEST(LoadingScreen, TextGroupsTheCountAsTheLocaleDoes)
{
    struct Case
    {
        QLocale locale;
        std::optional<qint64> read;
        QString text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 12400, QStringLiteral("Reading photos\u2026 12,400")},
        {QLocale(QLocale::German, QLocale::Germany), 12400, QStringLiteral("Reading photos\u2026 12.400")},
        {QLocale(QLocale::English, QLocale::UnitedStates), 7, QStringLiteral("Reading photos\u2026 7")},
        // Before the scan has read anything there is no count to show.
        {QLocale(QLocale::English, QLocale::UnitedStates), 0, QStringLiteral("Loading library\u2026")},
        {QLocale(QLocale::English, QLocale::UnitedStates), std::nullopt, QStringLiteral("Loading library\u2026")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadingScreen::text(c.read, c.locale), c.text) << c.text.toStdString();
}

// The screen follows the scan while the first load runs, a few times a second.
TEST(LoadingScreen, ShowsHowManyPhotosTheScanHasReadSoFar)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::TestClock clock;
    MemoryPhotoService service;
    // Set before start(), so that the load stays pending until releaseFetch() and the screen has
    // something to follow.
    service.holdFetches = true;
    PhotoLibrary library(&service);
    LoadingScreen screen(library);
    screen.show();
    QCoro::Task<> starting = library.start();
    EXPECT_EQ(screen.currentText(), QStringLiteral("Loading library\u2026"));

    service.progress = 1200;
    clock.advance(0.125);
    EXPECT_EQ(screen.currentText(), QStringLiteral("Loading library\u2026")) << "not looked at again yet";
    // The two steps of 0.125 add up to 0.25, and only then is the new count picked up.
    clock.advance(0.125);
    EXPECT_EQ(screen.currentText(), QStringLiteral("Reading photos\u2026 1,200"));
    service.progress = 12400;
    clock.advance(0.25);
    EXPECT_EQ(screen.currentText(), QStringLiteral("Reading photos\u2026 12,400"));

    // Hidden, it stops looking.
    screen.hide();
    service.progress = 20000;
    clock.advance(1);
    EXPECT_EQ(screen.currentText(), QStringLiteral("Reading photos\u2026 12,400"));

    // The held fetch has to be let go before waitFor(), which would otherwise wait for a task that
    // cannot finish.
    service.progress.reset();
    service.releaseFetch();
    QCoro::waitFor(std::move(starting));
    QLocale::setDefault(saved);
}

} // namespace
} // namespace corvellane
