/*
 * Checks the look of the import window at the size of a laptop's screen: no text cut off or hard
 * to read, and the chosen segment of a control plain to see. The window is really shown and its
 * drawn pixels and texts are examined, first with the invitation, then with the browser over a
 * folder of three photos, then with the sheet. The helpers return the texts at fault, so an empty
 * list passes and a failure prints the list. Events have to settle before each look, or a layout
 * still on its way would be judged.
 */
#include "import/ImportFixture.h"
#include "support/TestClock.h"
#include "ui/support/ClippedTexts.h"
#include "ui/support/ContrastCheck.h"
#include "ui/support/ProgramAppearance.h"

#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/photos/MemoryPhotoService.h"
#include "ui/import/ImportBrowser.h"
#include "ui/import/ImportSheet.h"
#include "ui/import/ImportWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

std::string listed(const QStringList& texts)
{
    return texts.join(QStringLiteral("\n")).toStdString();
}

// The chosen segment of a segmented control stands out from the others:
// the middle of its left edge, inside the button, is drawn in another shade.
void expectChosenSegmentShows(QWidget* control)
{
    // A failed ASSERT leaves only this function, which must return void for that; the calling test
    // goes on.
    ASSERT_TRUE(control);
    const QList<QToolButton*> segments = control->findChildren<QToolButton*>();
    ASSERT_GE(segments.size(), 2);
    const QImage drawn = control->grab().toImage();
    // A default QColor is invalid and stays so if no segment is checked, which the assertion after
    // the loop reports.
    QColor chosen;
    QList<QColor> others;
    for (QToolButton* segment : segments) {
        // Three points in and halfway down is past the outline but still beside the text. In a
        // segment 28 high that is the point (3, 14), mapped into the picture of the whole control.
        const QPoint at = segment->mapTo(control, QPoint(3, segment->height() / 2));
        (segment->isChecked() ? chosen : others.emplace_back()) = drawn.pixelColor(at);
    }
    ASSERT_TRUE(chosen.isValid()) << "no segment chosen";
    for (const QColor& other : others)
        EXPECT_GE(test::contrastRatio(chosen, other), 1.3)
            << chosen.name().toStdString() << " vs " << other.name().toStdString();
}

// Builds the window anew for each test with the invitation showing; a test that wants the browser
// calls chooseFolder itself.
class ImportWindowLookTest : public test::ImportFixture
{
protected:
    void SetUp() override
    {
        ImportFixture::SetUp();
        folder = folderOnVolume(QStringLiteral("Holiday 2024"));
        for (int i = 1; i <= 3; ++i) {
            QImage image(64, 48, QImage::Format_RGB32);
            // The hues are 60, 120 and 180, so the photos are yellow, green and cyan and can be
            // told apart.
            image.fill(QColor::fromHsv(i * 60, 200, 220));
            ASSERT_TRUE(image.save(folder + QStringLiteral("/p%1.jpg").arg(i), "JPEG"));
        }
        window = std::make_unique<ImportWindow>(*settings);
        window->folderChooser = [this](QWidget*) { return folder; };
        // The window on a laptop's screen.
        window->resize(1280, 680);
        window->show();
    }
    void TearDown() override
    {
        // The sheet is a child of the window, so it is deleted while the window still stands. Both
        // go before the fixture ends, since both use its settings.
        delete sheet;
        window.reset();
        ImportFixture::TearDown();
    }

    static void settle() { test::TestClock::settle(); }

    // Declared first, so it is constructed before the window and destroyed after it.
    test::ProgramAppearance appearance;
    QString folder;
    std::unique_ptr<ImportWindow> window;
    MemoryPhotoService library;
    PhotosImport importer{library};
    QPointer<ImportSheet> sheet;
};

TEST_F(ImportWindowLookTest, TheInvitationIsWholeAndReadable)
{
    settle();
    EXPECT_TRUE(test::clippedTexts(window.get()).isEmpty()) << listed(test::clippedTexts(window.get()));
    EXPECT_TRUE(test::illegibleTexts(window.get()).isEmpty()) << listed(test::illegibleTexts(window.get()));
}

TEST_F(ImportWindowLookTest, TheBrowserFitsALaptopShowsItsFilterAndReads)
{
    window->chooseFolder();
    ImportBrowser* browser = window->browser();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isStartupDone(); }, 20000));
    settle();
    // A minimum height above 680 would make the window grow beyond the screen when the browser
    // replaces the invitation. The next line confirms that it kept its size.
    EXPECT_LE(window->minimumSizeHint().height(), 680);
    EXPECT_EQ(window->size(), QSize(1280, 680));
    expectChosenSegmentShows(browser->findChild<QWidget*>(QStringLiteral("showPicker")));
    EXPECT_TRUE(test::illegibleTexts(window.get()).isEmpty()) << listed(test::illegibleTexts(window.get()));
    EXPECT_TRUE(test::clippedTexts(window.get()).isEmpty()) << listed(test::clippedTexts(window.get()));
}

// The sheet gets a session of its own here; the window serves only as its parent and never opens
// the folder.
TEST_F(ImportWindowLookTest, TheSheetShowsItsChosenModeAndEveryLineOfItsNotes)
{
    auto session = ImportSession::open(folder, *settings);
    session->scan();
    while (session->isScanning())
        settle();
    sheet = new ImportSheet(*session, importer, *settings, window.get());
    sheet->open();
    auto* convert = sheet->findChild<QCheckBox*>(QStringLiteral("convert"));
    ASSERT_TRUE(convert);
    // A click toggles, so it is sent only if the conversion is off. It lands 4 points from the
    // left, on the box: the middle of a wide check box can lie outside the part that reacts.
    if (!convert->isChecked())
        QTest::mouseClick(convert, Qt::LeftButton, {}, QPoint(4, convert->height() / 2));
    auto* modes = sheet->findChild<QWidget*>(QStringLiteral("modes"));
    ASSERT_TRUE(modes && modes->isVisible());
    // Each mode brings its own explanation with its own length, so the texts are checked again
    // after every click.
    for (QToolButton* segment : modes->findChildren<QToolButton*>()) {
        QTest::mouseClick(segment, Qt::LeftButton);
        settle();
        // Names the segment in each failure, including those raised inside the helper.
        SCOPED_TRACE(segment->text().toStdString());
        expectChosenSegmentShows(modes);
        EXPECT_TRUE(test::clippedTexts(sheet).isEmpty()) << listed(test::clippedTexts(sheet));
        EXPECT_TRUE(test::illegibleTexts(sheet).isEmpty()) << listed(test::illegibleTexts(sheet));
    }
}

} // namespace
} // namespace corvellane
