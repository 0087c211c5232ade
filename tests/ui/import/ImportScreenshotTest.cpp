// Pictures of the import window over the sample folder, written only when asked
// for: scripts/screenshots sets CORVELLANE_SCREENSHOT_DIR and CORVELLANE_SAMPLE_LIBRARY.

#include "import/ImportBrowserState.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/import/ImportBrowser.h"
#include "ui/import/ImportGrid.h"
#include "ui/import/ImportSheet.h"
#include "ui/import/ImportViewer.h"
#include "ui/import/ImportWindow.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvellane;

namespace {

// Takes pictures of the window in the program's dark look. Style and palette belong to the whole
// application, so the palette found at the start is kept and put back afterwards.
class ImportScreenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("CORVELLANE_SCREENSHOT_DIR");
        photos = qEnvironmentVariable("CORVELLANE_SAMPLE_LIBRARY");
        // The skip ends SetUp here and keeps the test body from running, but TearDown still runs.
        // It therefore repeats this condition, or it would install a palette that was never saved.
        if (out.isEmpty() || photos.isEmpty())
            GTEST_SKIP() << "scripts/screenshots runs these";
        ImagingLibraries::initialize("screenshots");
        QDir().mkpath(out);
        palette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(Appearance::darkPalette());
    }

    void TearDown() override
    {
        if (!out.isEmpty() && !photos.isEmpty())
            QApplication::setPalette(palette);
    }

    // The wait keeps the event loop running for 300 ms, so layout and late drawing finish before
    // the grab. A file that can't be written fails the test without stopping the pictures after
    // it.
    void save(QWidget& window, const char* name)
    {
        QTest::qWait(300);
        EXPECT_TRUE(window.grab().save(QDir(out).filePath(QString::fromLatin1(name))));
    }

    // Sends the press straight to the widget and returns once it is handled, so neither focus nor
    // an active window is needed. No release follows.
    static void key(QWidget* target, int code, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }

    QString out;
    QString photos;
    QPalette palette;
};

TEST_F(ImportScreenshots, GridAndViewer)
{
    Settings settings(QStringLiteral("screenshots-import"));
    // Settings left from an earlier run, such as the conversion turned on below, would change the
    // pictures.
    for (const QString& key : settings.allKeys())
        settings.remove(key);
    MemoryPhotoService library; // outlives the window's importer
    ImportWindow window(settings);
    // A laptop's screen below the title bar.
    window.resize(1280, 720);
    window.show();
    save(window, "import-empty.png");

    window.folderChooser = [this](QWidget*) { return photos; };
    window.chooseFolder();
    ImportBrowser* browser = window.browser();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isStartupDone(); }, 120000));
    // A few judgements, so the badges show.
    QWidget* grid = browser->grid();
    key(grid, Qt::Key_Right);
    // The key code is 0, so only the event's text tells which judgement is meant.
    for (const char* judgement : {"5", "3", "x", "4", "x", "1"})
        key(grid, 0, QString::fromLatin1(judgement));
    key(grid, Qt::Key_Left);
    save(window, "import-grid.png");

    // The sheet over the grid, with the conversion on.
    window.setLibrary(&library);
    // The sheet takes its choices from the settings when it is made, so this has to come before
    // the click that opens it.
    settings.setBool(QString::fromLatin1(ImportSheet::convertKey), true);
    browser->importButton()->click();
    auto* sheet = window.findChild<ImportSheet*>();
    ASSERT_TRUE(sheet);
    QTest::qWait(300);
    // The sheet is a window of its own and missing from the grab of the main window. The picture
    // is put together by hand: the window darkened, then the sheet centred 40 points from the top.
    // A sheet 480 wide in a window of 1280 starts at x = 400.
    QImage picture = window.grab().toImage();
    {
        QPainter painter(&picture);
        const QPoint at((window.width() - sheet->width()) / 2, 40);
        painter.fillRect(picture.rect(), QColor(0, 0, 0, 90));
        painter.drawPixmap(at, sheet->grab());
    }
    EXPECT_TRUE(picture.save(QDir(out).filePath(QStringLiteral("import-sheet.png"))));
    sheet->reject();
    // Deletions queued by closing the sheet run now, before the viewer opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    key(grid, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->viewer()->isLoading(); }, 30000));
    save(window, "import-viewer.png");
    window.close();
}

} // namespace
