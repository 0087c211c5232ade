#include "ui/import/ImportBrowser.h"
#include "import/ImportBrowserState.h"
#include "import/ImportDecision.h"
#include "import/ImportFiles.h"
#include "import/ImportImages.h"
#include "import/ImportSession.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "ui/import/ImportFooter.h"
#include "ui/import/ImportGrid.h"
#include "ui/import/ImportSheet.h"
#include "ui/import/ImportTile.h"
#include "ui/import/ImportViewer.h"
#include "ui/import/ImportWindow.h"
#include "ui/support/QuitKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace corvellane::test {
namespace {

using Show = ImportBrowserState::Show;

// A window over folders of real JPEG files made for each test, with a
// settings suite of its own and a folder chooser that answers for the user.
class ImportBrowserTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ImportWindow> window;
    QStringList answers; // the chooser's answers, first first
    int chooserCalls = 0;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        settings = std::make_unique<Settings>(
            QStringLiteral("test-importui-")
            + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const QString& key : settings->allKeys())
            settings->remove(key);
        ImportImages::thumbnails().clear();
        ImportImages::frames().clear();
    }

    void TearDown() override { window.reset(); }

    // `count` photos p1.jpg … in a folder of their own, each of its own colour.
    QString makeFolder(const QString& name, int count, QSize size = QSize(64, 48))
    {
        const QString folder = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        for (int i = 1; i <= count; ++i) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 40) % 360, 200, 220));
            EXPECT_TRUE(image.save(folder + QStringLiteral("/p%1.jpg").arg(i), "JPEG", 90));
        }
        return folder;
    }

    void makeWindow()
    {
        window = std::make_unique<ImportWindow>(*settings);
        window->folderChooser = [this](QWidget*) {
            ++chooserCalls;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }

    // Opens the folder through the chooser and waits until scan, thumbnails and scores are done.
    ImportBrowser* review(const QString& folder)
    {
        if (!window) {
            makeWindow();
            window->show();
        }
        answers << folder;
        window->chooseFolder();
        ImportBrowser* browser = window->browser();
        EXPECT_TRUE(browser);
        if (browser) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return browser->isStartupDone(); }, 20000));
        }
        return browser;
    }

    static void key(ImportBrowser* browser, int code, const QString& text = {})
    {
        QWidget* target = QApplication::focusWidget();
        if (!target || !browser->isAncestorOf(target))
            target = browser->page() == QStringLiteral("viewer") ? static_cast<QWidget*>(browser->viewer())
                                                                 : static_cast<QWidget*>(browser->grid());
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }

    static QString current(ImportBrowser* browser)
    {
        return browser->state().currentID().value_or(QStringLiteral("-")).remove(QStringLiteral(".jpg"));
    }
};

TEST_F(ImportBrowserTest, TheEmptyStateInvitesAndReturnChoosesAFolder)
{
    makeWindow();
    window->show();
    EXPECT_FALSE(window->session());
    EXPECT_EQ(window->size(), QSize(1100, 760));
    EXPECT_TRUE(window->emptyDescription().startsWith(QStringLiteral("Pick a folder of photos")));
    EXPECT_EQ(window->chooseButton()->text(), QStringLiteral("Choose Folder…"));

    // Return presses "Choose Folder…"; a cancelled chooser changes nothing.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_FALSE(window->session());

    answers << makeFolder(QStringLiteral("card"), 2);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(window->session());
    ASSERT_TRUE(window->browser());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("card"));
}

TEST_F(ImportBrowserTest, TheLastFolderIsReopenedOrSaidToBeOutOfReach)
{
    const QString folder = makeFolder(QStringLiteral("drive"), 1);
    ImportBrowser* browser = review(folder);
    ASSERT_TRUE(browser);
    window.reset();

    // The folder is back on the next opening.
    makeWindow();
    window->show();
    ASSERT_TRUE(window->session());
    EXPECT_EQ(window->session()->folder(), folder);
    EXPECT_FALSE(window->isUnreachable());
    window.reset();

    // The drive is gone: the unreachable text, and the bookmark stays for next time.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    makeWindow();
    window->show();
    EXPECT_FALSE(window->session());
    EXPECT_TRUE(window->isUnreachable());
    EXPECT_EQ(window->emptyDescription(), QStringLiteral("The last folder isn't reachable — is the drive connected?"));
    EXPECT_FALSE(settings->stringValue(QStringLiteral("import.folderBookmark")).isEmpty());
}

// A file the scan had to leave out is counted in the footer and named on
// request, so a user never empties a card believing everything was shown.
TEST_F(ImportBrowserTest, FilesTheScanLeftOutAreCountedAndNamedOnRequest)
{
    const QString folder = makeFolder(QStringLiteral("card"), 2);
    const QByteArray badName = QFile::encodeName(folder) + "/bad\xff.jpg";
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/p1.jpg"), folder + QStringLiteral("/tmp.jpg")));
    ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/tmp.jpg")).constData(), badName.constData()), 0);
    ImportBrowser* browser = review(folder);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->footer()->countsText(),
              QStringLiteral("2 to import · 0 left out · 0 in the library · 1 not shown"));
    auto* which = browser->footer()->findChild<QPushButton*>(QStringLiteral("leftOut"));
    ASSERT_TRUE(which);
    EXPECT_TRUE(which->isVisibleTo(browser));
    EXPECT_EQ(browser->footer()->leftOutText(), QStringLiteral("bad\uFFFD.jpg (a name that is not valid UTF-8)"));
    which->click();
    auto* box = browser->window()->findChild<QMessageBox*>(QStringLiteral("leftOutBox"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->detailedText(), browser->footer()->leftOutText());
    box->close();
    ::unlink(badName.constData());
}

TEST_F(ImportBrowserTest, TheKeyboardRatesLeavesOutAndOpensTheViewer)
{
    ImportBrowser* browser = review(makeFolder(QStringLiteral("card"), 5));
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->page(), QStringLiteral("grid"));
    EXPECT_EQ(browser->footer()->countsText(), QStringLiteral("5 to import · 0 left out · 0 in the library"));
    EXPECT_TRUE(browser->footer()->factsText().isEmpty());
    EXPECT_TRUE(browser->footer()->progressText().isEmpty()); // thumbnails and scores are done

    key(browser, Qt::Key_Right);
    EXPECT_EQ(current(browser), QStringLiteral("p1"));
    EXPECT_TRUE(browser->footer()->factsText().startsWith(QStringLiteral("p1.jpg | 64×48 | aesthetics ")))
        << browser->footer()->factsText().toStdString();

    key(browser, Qt::Key_3, QStringLiteral("3"));
    EXPECT_EQ(browser->session().decision(browser->session().items()[0]).stars, 3);
    EXPECT_EQ(current(browser), QStringLiteral("p2"));
    key(browser, Qt::Key_X, QStringLiteral("x"));
    EXPECT_TRUE(browser->session().decision(browser->session().items()[1]).rejected);
    EXPECT_EQ(current(browser), QStringLiteral("p3"));
    EXPECT_EQ(browser->footer()->countsText(), QStringLiteral("4 to import · 1 left out · 0 in the library"));

    // Return opens the viewer on the current photo, which shows its large image.
    key(browser, Qt::Key_Return);
    ASSERT_EQ(browser->page(), QStringLiteral("viewer"));
    EXPECT_TRUE(browser->backButton()->isVisibleTo(browser));
    EXPECT_FALSE(browser->tileSizeSlider()->isVisibleTo(browser));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser->viewer()->isLoading(); }, 10000));
    EXPECT_EQ(browser->viewer()->item()->id, QStringLiteral("p3.jpg"));
    EXPECT_EQ(browser->viewer()->image().size(), QSize(64, 48));
    EXPECT_EQ(browser->viewer()->capsuleText(), QStringLiteral("☆"));
    // Its neighbours were loaded after it.
    for (const char* name : {"p4.jpg", "p2.jpg", "p5.jpg"})
        EXPECT_FALSE(ImportImages::frames()
                         .find(ImportImages::key(browser->session().folder() + u'/' + QLatin1String(name),
                                                 ImportImages::viewerSide))
                         .isNull())
            << name;

    // Judging in the viewer: left and "x" on the photo left out takes the mark off.
    key(browser, Qt::Key_Left);
    EXPECT_EQ(browser->viewer()->item()->id, QStringLiteral("p2.jpg"));
    EXPECT_EQ(browser->viewer()->capsuleText(), QStringLiteral("☆  left out"));
    key(browser, Qt::Key_Up); // one step in the viewer
    EXPECT_EQ(current(browser), QStringLiteral("p1"));
    EXPECT_EQ(browser->viewer()->capsuleText(), QStringLiteral("★★★"));

    // Escape goes back to the grid, and again is left to the window.
    key(browser, Qt::Key_Escape);
    EXPECT_EQ(browser->page(), QStringLiteral("grid"));
    EXPECT_FALSE(browser->backButton()->isVisibleTo(browser));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(browser->grid(), &escape);
    EXPECT_FALSE(escape.isAccepted());
}

TEST_F(ImportBrowserTest, UpAndDownMoveByTheColumnsTheGridShows)
{
    settings->setDouble(QStringLiteral("import.thumb"), 150);
    ImportBrowser* browser = review(makeFolder(QStringLiteral("card"), 9));
    ASSERT_TRUE(browser);
    // (1100 − 12 + 6) / 156 = 7 columns, less the scroll bar's share when there is one.
    const int columns = browser->grid()->tileLayout().columns();
    EXPECT_EQ(browser->state().columns(), columns);
    EXPECT_GE(columns, 2);
    key(browser, Qt::Key_Right);
    key(browser, Qt::Key_Down);
    EXPECT_EQ(browser->state().currentIndex(), columns);

    // A larger tile from the slider: fewer columns, and the keys follow.
    browser->tileSizeSlider()->setValue(320);
    EXPECT_EQ(settings->doubleValue(QStringLiteral("import.thumb")), 320);
    EXPECT_LT(browser->state().columns(), columns);
    key(browser, Qt::Key_Up);
    EXPECT_EQ(browser->state().currentIndex(), std::max(0, columns - browser->state().columns()));
}

TEST_F(ImportBrowserTest, OrderFilterAndImport)
{
    ImportBrowser* browser = review(makeFolder(QStringLiteral("card"), 3));
    ASSERT_TRUE(browser);
    QSignalSpy importing(browser, &ImportBrowser::importRequested);
    EXPECT_TRUE(browser->importButton()->isEnabled());
    browser->importButton()->click();
    EXPECT_EQ(importing.count(), 1);

    // Changing the order makes the first photo of the new order current, and is kept.
    key(browser, Qt::Key_Right);
    key(browser, Qt::Key_Right);
    browser->orderPicker()->setCurrentIndex(1);
    EXPECT_EQ(settings->stringValue(QStringLiteral("import.order")), QStringLiteral("weakest"));
    ASSERT_FALSE(browser->state().shown().empty());
    EXPECT_EQ(browser->state().currentID(), browser->state().shown().front().id);

    // Every photo left out: nothing to import, and "to import" shows an empty grid with its footer.
    browser->orderPicker()->setCurrentIndex(0);
    key(browser, Qt::Key_X, QStringLiteral("x"));
    key(browser, Qt::Key_X, QStringLiteral("x"));
    key(browser, Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(browser->session().rejectedCount(), 3);
    EXPECT_FALSE(browser->importButton()->isEnabled());
    browser->showButton(Show::keep)->click();
    EXPECT_EQ(browser->state().show(), Show::keep);
    EXPECT_TRUE(browser->state().shown().empty());
    EXPECT_EQ(browser->page(), QStringLiteral("grid"));
    EXPECT_EQ(browser->footer()->countsText(), QStringLiteral("0 to import · 3 left out · 0 in the library"));
}

// "Import…" opens the import sheet over the window only when there is a
// library to copy into; closing the sheet leaves no sheet behind.
TEST_F(ImportBrowserTest, ImportOpensTheSheetOverTheLibrary)
{
    ImportBrowser* browser = review(makeFolder(QStringLiteral("trip"), 2));
    ASSERT_TRUE(browser);
    browser->importButton()->click();
    EXPECT_EQ(window->findChild<ImportSheet*>(), nullptr) << "no library, no sheet";

    MemoryPhotoService library;
    window->setLibrary(&library);
    browser->importButton()->click();
    auto* sheet = window->findChild<ImportSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isModal());
    sheet->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<ImportSheet*>(), nullptr);
    window.reset(); // the importer goes before the library it copies into
}

// Photos the user deleted from the library are offered again: after the
// scan, and whenever the program comes forward, but only once the library
// answers for certain.
TEST_F(ImportBrowserTest, ImportsTheLibraryNoLongerHoldsAreForgotten)
{
    const QString folder = makeFolder(QStringLiteral("trip"), 3);
    ImportDecision kept, gone;
    kept.imported = QStringLiteral("kept-id");
    gone.stars = 4;
    gone.imported = QStringLiteral("gone-id");
    ASSERT_TRUE(ImportFiles::writeDecisions({{QStringLiteral("p1.jpg"), kept}, {QStringLiteral("p2.jpg"), gone}},
                                            ImportFiles::file(ImportFiles::storeName(folder))));
    MemoryPhotoService library;
    Asset asset;
    asset.localIdentifier = QStringLiteral("kept-id");
    library.addAsset(asset);
    makeWindow();
    window->setLibrary(&library);
    window->show();
    auto imported = [&](const char* id) { return window->session()->decisions().at(QString::fromLatin1(id)).imported; };

    ImportBrowser* browser = review(folder);
    ASSERT_TRUE(browser);
    EXPECT_EQ(imported("p1.jpg"), QStringLiteral("kept-id"));
    EXPECT_FALSE(imported("p2.jpg")) << "forgotten after the scan";
    EXPECT_EQ(window->session()->decisions().at(QStringLiteral("p2.jpg")).stars, 4) << "its stars stay";

    ImportDecision again;
    again.imported = QStringLiteral("gone-too");
    window->session()->setDecision(QStringLiteral("p3.jpg"), again);
    library.answersPresence = false;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(imported("p3.jpg"), QStringLiteral("gone-too")) << "a library that cannot say forgets nothing";
    library.answersPresence = true;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QCoreApplication::processEvents();
    EXPECT_EQ(imported("p3.jpg"), QStringLiteral("gone-too"));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !window->session()->decisions().contains(QStringLiteral("p3.jpg")); }, 5000))
        << "an empty decision goes once its import is forgotten";
    EXPECT_EQ(imported("p1.jpg"), QStringLiteral("kept-id"));
    window.reset(); // the importer goes before the library it copies into
}

TEST_F(ImportBrowserTest, AFolderWithoutPhotosSaysSo)
{
    const QString folder = root.filePath(QStringLiteral("bare"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    ImportBrowser* browser = review(folder);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->page(), QStringLiteral("empty"));
    EXPECT_FALSE(browser->importButton()->isEnabled());
    EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("emptyTitle"))->text(),
              QStringLiteral("No photos in this folder"));
    key(browser, Qt::Key_Right);
    key(browser, Qt::Key_Return);
    EXPECT_EQ(browser->page(), QStringLiteral("empty"));
}

TEST_F(ImportBrowserTest, WaitingDecisionsAreWrittenWhenTheFolderChangesOrTheWindowCloses)
{
    const QString first = makeFolder(QStringLiteral("first"), 2);
    ImportBrowser* browser = review(first);
    ASSERT_TRUE(browser);
    const QString firstFile = ImportFiles::file(browser->session().storeName());
    key(browser, Qt::Key_Right);
    key(browser, Qt::Key_5, QStringLiteral("5"));
    // Another folder at once, well within the save's delay.
    browser = review(makeFolder(QStringLiteral("second"), 1));
    ASSERT_TRUE(browser);
    EXPECT_EQ(ImportFiles::readDecisions(firstFile).at(QStringLiteral("p1.jpg")).stars, 5);

    const QString secondFile = ImportFiles::file(browser->session().storeName());
    key(browser, Qt::Key_Right);
    key(browser, Qt::Key_X, QStringLiteral("x"));
    window->close();
    EXPECT_TRUE(ImportFiles::readDecisions(secondFile).at(QStringLiteral("p1.jpg")).rejected);

    // The same folder chosen again reads the flushed decisions in a fresh browser.
    window->show();
    browser = review(first);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->session().decision(browser->session().items()[0]).stars, 5);
    EXPECT_FALSE(browser->state().currentID());
}

// Ctrl+Q in the import window, or in the import sheet over it, quits the
// program as the main window's Quit does, and the decision still waiting for
// its save is written on the way.
TEST_F(ImportBrowserTest, CtrlQInTheWindowOrItsSheetQuitsAndWritesTheWaitingDecisions)
{
    ImportBrowser* browser = review(makeFolder(QStringLiteral("card"), 2));
    ASSERT_TRUE(browser);
    const QString file = ImportFiles::file(browser->session().storeName());
    browser->grid()->setFocus();
    key(browser, Qt::Key_Right);
    key(browser, Qt::Key_4, QStringLiteral("4"));
    EXPECT_TRUE(quitsOnCtrlQ(window.get()));
    EXPECT_FALSE(window->isVisible());
    const ImportFiles::Decisions written = ImportFiles::readDecisions(file);
    ASSERT_TRUE(written.count(QStringLiteral("p1.jpg")));
    EXPECT_EQ(written.at(QStringLiteral("p1.jpg")).stars, 4);

    MemoryPhotoService library;
    window->setLibrary(&library);
    window->show();
    browser->importButton()->click();
    auto* sheet = window->findChild<ImportSheet*>();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(quitsOnCtrlQ(sheet));
    EXPECT_FALSE(window->isVisible());
    window.reset(); // the importer goes before the library it copies into
}

TEST_F(ImportBrowserTest, TheGridFollowsTheCurrentPhotoAndTilesStartFromMemory)
{
    settings->setDouble(QStringLiteral("import.thumb"), 300);
    const QString folder = makeFolder(QStringLiteral("card"), 40, QSize(40, 30));

    // Before its scan a browser shows the scan's progress.
    {
        auto session = ImportSession::open(folder, *settings);
        ImportBrowser scanning(*session, *settings, {});
        EXPECT_EQ(scanning.page(), QStringLiteral("scanning"));
        EXPECT_EQ(scanning.scanningText(), QStringLiteral("Reading folder… 0"));
        EXPECT_FALSE(scanning.importButton()->isEnabled());
    }

    ImportBrowser* browser = review(folder);
    ASSERT_TRUE(browser);
    ImportGrid* grid = browser->grid();
    // The prefetch put every thumbnail in memory: the tiles on screen hold theirs already.
    const auto [first, end] = grid->shownItems();
    ASSERT_LT(first, end);
    for (qsizetype i = first; i < end; ++i)
        EXPECT_TRUE(grid->tile(browser->state().shown()[size_t(i)].id)->hasImage()) << i;

    auto inView = [&] {
        const QRect rect = grid->tileRect(*browser->state().currentIndex());
        return grid->viewport()->rect().contains(rect);
    };
    key(browser, Qt::Key_Right);
    for (int i = 0; i < 8; ++i)
        key(browser, Qt::Key_Down);
    ASSERT_EQ(browser->state().currentIndex(), std::min<qsizetype>(39, 8 * browser->state().columns()));
    EXPECT_TRUE(QTest::qWaitFor(inView, 5000));
    EXPECT_GT(grid->scrollOffset(), 0);

    // Back from the viewer the current tile stands in the middle.
    key(browser, Qt::Key_Return);
    key(browser, Qt::Key_Left);
    key(browser, Qt::Key_Escape);
    ASSERT_EQ(browser->page(), QStringLiteral("grid"));
    const QRect rect = grid->tileRect(*browser->state().currentIndex());
    EXPECT_TRUE(inView());
    EXPECT_LE(std::abs(rect.center().y() - grid->viewport()->rect().center().y()), rect.height() / 2 + 1);
}

TEST_F(ImportBrowserTest, ATileDimsALeftOutPhotoButNotItsBadges)
{
    ImportItem item;
    item.id = QStringLiteral("a.jpg");
    item.url = QStringLiteral("/card/a.jpg");
    QImage white(100, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    ImportTile tile(item, white);
    EXPECT_FALSE(tile.kind());

    QImage canvas(120, 120, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&](const ImportDecision& decision, bool isCurrent) {
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        tile.paint(painter, QRect(10, 10, 100, 100), decision, isCurrent);
    };
    paint(ImportDecision{}, false);
    EXPECT_EQ(QColor(canvas.pixel(60, 60)), QColor(Qt::white));
    EXPECT_EQ(QColor(canvas.pixel(11, 11)), QColor(Qt::white)); // no frame, no badge

    paint(ImportDecision{0, true, QStringLiteral("X/L0/001")}, true);
    const QColor centre(canvas.pixel(60, 60));
    EXPECT_NEAR(centre.red(), 255 * ImportTile::rejectedOpacity, 3) << "dimmed over the black square";
    // The cross at the top trailing corner and the check at the bottom trailing one, undimmed.
    auto pixelsLike = [&](QRect box, auto test) {
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                count += test(QColor(canvas.pixel(x, y))) ? 1 : 0;
        return count;
    };
    auto red = [](const QColor& c) { return c.red() > 220 && c.green() < 110; };
    auto green = [](const QColor& c) { return c.green() > 180 && c.red() < 110; };
    EXPECT_GT(pixelsLike(QRect(85, 15, 20, 20), red), 40);
    EXPECT_GT(pixelsLike(QRect(85, 85, 20, 20), green), 40);
    EXPECT_EQ(pixelsLike(QRect(15, 15, 70, 70), red) + pixelsLike(QRect(15, 15, 70, 70), green), 0);
    // The frame of the current tile, inside its edge.
    EXPECT_NE(QColor(canvas.pixel(11, 60)), centre);
}

} // namespace
} // namespace corvellane::test
