// Pictures of the main window's states for review, written only when asked
// for: scripts/screenshots sets CORVELLANE_SCREENSHOT_DIR and CORVELLANE_SAMPLE_LIBRARY.

#include "support/StoreTestSupport.h"

#include "app/RootView.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Clock.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFolder.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"
#include "ui/common/Thumbnail.h"
#include "ui/grid/GridView.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/MainWindow.h"
#include "ui/window/PreviewInspector.h"
#include "ui/window/SyncControl.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace corvellane;

// The pictures show the window as a laptop's screen holds it.
constexpr QSize laptop{1280, 720};

namespace {

// The program's dark appearance, for as long as the pictures are taken.
class DarkAppearance
{
public:
    // The style goes in before the palette because switching styles can reset the application's
    // palette. The old palette is kept first, so that the destructor can put it back.
    DarkAppearance()
        : m_palette(QApplication::palette())
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(Appearance::darkPalette());
    }
    ~DarkAppearance() { QApplication::setPalette(m_palette); }

private:
    QPalette m_palette;
};

// Skips itself unless both environment variables are set, so an ordinary test run writes no
// pictures. The store's own SetUp runs only after that check. GoogleTest leaves out the test body
// after a skip but still calls TearDown.
class WindowScreenshots : public test::StoreTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("CORVELLANE_SCREENSHOT_DIR");
        photos = qEnvironmentVariable("CORVELLANE_SAMPLE_LIBRARY");
        if (out.isEmpty() || photos.isEmpty())
            GTEST_SKIP() << "scripts/screenshots runs these";
        StoreTest::SetUp();
        ImagingLibraries::initialize("screenshots");
        // Creates missing parent folders too and does nothing if the folder already exists.
        QDir().mkpath(out);
    }

    // Saves a picture of the window under `name` in the output folder; the suffix of the name
    // selects the image format. EXPECT lets the remaining pictures be taken when one cannot be
    // written.
    void save(QWidget& window, const char* name)
    {
        // qWait keeps the event loop running, so pending layouts and repaints are done before the
        // grab.
        QTest::qWait(300);
        EXPECT_TRUE(window.grab().save(QDir(out).filePath(QString::fromLatin1(name))));
    }

    QString out;
    QString photos;
};

} // namespace

// The states build on one another: ratings, focus and marks set for the workspace picture are
// still there in the later ones. Only the first-start picture has a window of its own, closed at
// the end of its block.
TEST_F(WindowScreenshots, MainStates)
{
    DarkAppearance dark;
    UpdateCheck updates;

    {
        // First start: no folder chosen yet.
        Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
        // Fresh settings hold no folder key, which is what leaves this window in its first-start
        // state. The catalog has its own file, apart from the one used below.
        FolderPhotoService service(settings, folder.filePath(QStringLiteral("empty.catalog")));
        RootView root(container.get(), &service, settings);
        MainWindow window(root, updates);
        window.resize(laptop);
        window.show();
        root.start();
        processEvents();
        save(window, "window-permission.png");
    }

    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    // The folder and the thumbnail size are stored before the service and the window are built, so
    // both are there from the start.
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    settings.setDouble(QStringLiteral("grid.thumb"), 150);
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    RootView root(container.get(), &service, settings);
    MainWindow window(root, updates);
    window.resize(laptop);
    window.show();
    root.start();
    // Waits up to 60 s for more than 20 photos, enough for the indices up to 11 used below. The
    // scan may still be going on when this returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.library().assetCount() > 20; }, 60000));

    const auto& assets = root.library().assets();
    // An index past the end falls back to the last photo, so a short list does not read out of
    // bounds.
    const auto id = [&](size_t i) { return assets[std::min(i, assets.size() - 1)].localIdentifier; };
    Review::rate({id(1), id(4), id(9)}, 5.0, context);
    Review::rate({id(2), id(6), id(11)}, 3.0, context);
    Review::mark({id(5)}, true, context);
    processEvents();
    // Focuses one of the photos just given three stars, so the preview is of a rated photo.
    root.focus().setID(id(2));
    GridView* grid = window.grid();
    ASSERT_TRUE(grid);
    // True once each tile in the shown range, `end` excluded, has its final thumbnail and the
    // preview has its full image. A tile that does not exist yet counts as unsettled, so the wait
    // goes on instead of photographing gaps.
    const auto settled = [&] {
        const auto [first, end] = grid->tileGrid()->shownItems();
        for (qsizetype i = first; i < end; ++i) {
            const Thumbnail* tile = grid->thumbnail(grid->visible()[i].localIdentifier);
            if (!tile || !tile->isSettled())
                return false;
        }
        AssetImage* preview = window.focusedPreview()->inspector()->image();
        return !preview->isWaiting() && !preview->isDegraded();
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 60000));
    save(window, "window-workspace.png");
    // The inspector's column: the preview above the metadata panel.
    QTest::qWait(300);
    EXPECT_TRUE(window.focusedPreview()->grab().save(QDir(out).filePath(QStringLiteral("window-inspector.png"))));

    // A bulk confirmation: its question is the dialog's text.
    QTimer::singleShot(300, [&] {
        // Runs inside the dialog's own event loop. Closing the box ends that loop and lets
        // markTargets() return.
        if (QWidget* box = QApplication::activeModalWidget()) {
            EXPECT_TRUE(box->grab().save(QDir(out).filePath(QStringLiteral("window-confirmation.png"))));
            box->close();
        }
    });
    // The timer has to be armed before this call, which does not come back until the confirmation
    // is closed.
    grid->markTargets();

    // Busy: fingerprints computing, an exchange running, a newer file waiting.
    root.similarity().setWorking(true);
    root.similarity().setTotal(int(assets.size()));
    // Integer division, so 25 photos would show 8 / 25.
    root.similarity().setProgress(int(assets.size()) / 3);
    window.setStoreProblem(QStringLiteral("The store at ~/.local/share/xq.ardune.corvellane/corvellane.store cannot "
                                          "be opened (database is locked). Judgements made now are kept in memory "
                                          "only and are lost when Corvellane quits."),
                           true);
    processEvents();
    save(window, "window-busy.png");
    root.similarity().setWorking(false);
}

TEST_F(WindowScreenshots, SyncMenuAndStage)
{
    DarkAppearance dark;
    UpdateCheck updates;
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    // The sample's files of other installations, when it wrote some: the summary then tells of them.
    const QDir sample(photos + QStringLiteral("-shared"));
    // A missing sample folder gives an empty list, and nothing is copied. Working on copies keeps
    // the sync away from the sample's own files.
    for (const QString& name : sample.entryList(QDir::Files))
        QFile::copy(sample.filePath(name), QDir(shared.path()).filePath(name));
    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    settings.setDouble(QStringLiteral("grid.thumb"), 150);
    // Remembered before the RootView is built on these settings, so the sync has its folder when
    // it is first asked to run.
    ASSERT_FALSE(SyncFolder::remember(shared.path(), settings));
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    RootView root(container.get(), &service, settings);
    MainWindow window(root, updates);
    window.resize(laptop);
    window.show();
    root.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.library().assetCount() > 20; }, 60000));

    // A sync has run: the menu shows its summary.
    QCoro::waitFor(root.sync().synchronise(context, &root.similarity(), &root.library(), false));
    ASSERT_TRUE(root.sync().summary());
    auto* control = window.findChild<SyncControl*>(QStringLiteral("syncControl"));
    ASSERT_TRUE(control);
    // Armed ahead of showMenu(), since the popup holds control until it is closed. The half second
    // gives it time to open and paint.
    QTimer::singleShot(500, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            // The popup is a window of its own: drawn over the main window where it opened.
            QPixmap picture = window.grab();
            QPainter painter(&picture);
            // The popup's corner is taken to screen coordinates and then into the window's, which
            // puts it in the picture where the user would see it.
            painter.drawPixmap(window.mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab());
            // The painter must let go of the pixmap before it is saved.
            painter.end();
            EXPECT_TRUE(picture.save(QDir(out).filePath(QStringLiteral("window-sync-menu.png"))));
            menu->close();
        }
    });
    control->showMenu();

    // A sync under way: the strip shows its stage until it is let go.
    Cancellation release;
    // `release` is captured by value, yet cancelling the outer object still ends the sleep in
    // here, so the copies share their state. The hour is only an upper bound that the picture
    // never waits for.
    root.sync().exchangeStep = [release](LibrarySync::Exchange exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
        exchange.report(LibrarySync::mergingStage);
        auto held = Clock::sleep(3600, release);
        co_await held;
        co_return LibrarySync::ExchangeResult{};
    };
    auto syncing = root.sync().synchronise(context, &root.similarity(), &root.library(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.sync().stage() == LibrarySync::mergingStage; }, 10000));
    save(window, "window-sync-stage.png");
    release.cancel();
    // Waiting for the task lets the exchange finish while root, context and window still exist.
    QCoro::waitFor(std::move(syncing));
}
