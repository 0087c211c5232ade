/*
 * Runs the main window over stores and photo services in good and bad condition, and checks which
 * screen, note or dialog tells the user about it. Two tests build a FolderPhotoService over a
 * temporary folder and hand it to open(); the others use the fixture's service in memory with two
 * photos. Judgements are followed from a key press or a direct call through the store to the
 * sidecar, the status strip and the filter counts. A service made inside a test has to outlive the
 * window, so those tests close the window first.
 */
#include "ui/window/MainWindow.h"
#include "model/FilterCount.h"
#include "ui/window/StatusStrip.h"

#include "app/CorvellaneApp.h"
#include "model/Focus.h"
#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "support/RawSqlite.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "ui/common/ScreenRoom.h"
#include "ui/filters/FilterPanel.h"
#include "ui/filters/RatingScale.h"
#include "ui/grid/GridView.h"
#include "ui/metadata/MetadataPanel.h"
#include "ui/support/WindowTestSupport.h"
#include "update/UpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace corvellane {
namespace {

class MainWindowTest : public test::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        addPhotos({"A", "B"}, QStringLiteral("/photos"));
    }

    // Creates missing parent folders and replaces what the file held before. The ASSERT leaves
    // only this function, so a test that calls it goes on even when the file could not be opened.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

TEST_F(MainWindowTest, EveryWayTheStoreComesUpReachesTheWindow)
{
    // One starting condition of the disk. prepare runs on an emptied home folder before the window
    // opens, and inMemory is what the application must then report about its store.
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        bool inMemory;
    };
    // The four conditions are nothing at all, a store at the predecessor's place, 4096 bytes that
    // are no database, and a folder where the store file should be. The predecessor's container is
    // a local of its lambda, so it is gone before the application starts. Only the folder forces
    // the store into memory, as a file cannot be opened in its place.
    const std::vector<Case> cases{
        {"fresh", [] {}, false},
        {"the predecessor's store",
         [] {
             auto legacy = ModelContainer::open(JudgementSchema::schema(), {CorvellaneApp::legacyStoreURL(), false});
         },
         false},
        {"a damaged store", [] { writeFile(CorvellaneApp::storeURL(), QByteArray(4096, 'z')); }, false},
        {"a store that cannot be opened now", [] { QDir().mkpath(CorvellaneApp::storeURL()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round begins with an empty home, else the store left by one case would decide the
        // next. The folders have to be made again before prepare() puts anything into them.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        QDir().mkpath(QFileInfo(CorvellaneApp::legacyStoreURL()).absolutePath());
        c.prepare();
        open();
        ASSERT_TRUE(app->container());
        EXPECT_EQ(app->storeInMemory(), c.inMemory);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::grid));
        EXPECT_EQ(root->library().assetCount(), 2);
        // The application has to let go of its store before the next round deletes the folder
        // beneath it. Settling afterwards gives work still pending its turn while the folder
        // exists.
        close();
        test::TestClock::settle();
    }
}

TEST_F(MainWindowTest, ACatalogueThatCannotBeMadeIsSaidInsteadOfNoPhotos)
{
    // The photo folder holds a photo; the catalogue's place cannot take a file.
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    test::writeTestPhoto(pictures.filePath(QStringLiteral("one.jpg")), 40, 30);
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(pictures.path())->toJson());
    // A plain file named "blocked" stands where the catalogue's path needs a folder, so the
    // catalogue cannot be created whatever rights the user running the test has.
    writeFile(home.filePath(QStringLiteral("blocked")), "a file");
    FolderPhotoService folder(settings, home.filePath(QStringLiteral("blocked/photos.catalog")));

    open(&folder);
    // A real folder is read here, so the loop waits in real time: at most 500 rounds of 10 ms,
    // about 5 seconds. hasLoaded() becomes true for a failed load as well, and the problem is told
    // apart by loadProblem().
    for (int i = 0; i < 500 && !root->library().hasLoaded(); ++i)
        QTest::qWait(10);
    test::TestClock::settle();
    ASSERT_TRUE(root->library().hasLoaded());
    EXPECT_FALSE(root->library().loadProblem().isEmpty());
    EXPECT_TRUE(window->catalogProblemScreen()->isVisible());
    // A failed load must not look like a folder without photos, so the empty screen has to stay
    // away while the problem is shown.
    EXPECT_FALSE(window->emptyScreen()->isVisible());
    const auto* message = window->catalogProblemScreen()->findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text().contains(root->library().loadProblem())) << message->text().toStdString();
    close(); // before the service it uses
}

TEST_F(MainWindowTest, TheMenuCommandsAndTheirShortcuts)
{
    open();
    const std::vector<std::pair<const char*, QKeySequence>> commands{
        {"checkForUpdates", QKeySequence()},
        {"importFromFolder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)},
        {"cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
        {"reloadLibrary", QKeySequence(Qt::CTRL | Qt::Key_R)},
        // The platform's quit keys; a display server without them (this one) gets Linux's.
        {"quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    // The shortcut is compared for each command, including the one without any: its empty
    // QKeySequence makes the test fail if a shortcut is ever given to it.
    for (const auto& [name, keys] : commands) {
        QAction* action = window->command(QString::fromLatin1(name));
        ASSERT_TRUE(action) << name;
        EXPECT_EQ(action->shortcut(), keys) << name;
        EXPECT_TRUE(action->isEnabled()) << name;
    }
    EXPECT_EQ(window->command(QStringLiteral("importFromFolder"))->text(), QStringLiteral("Import from Folder\u2026"));
    EXPECT_EQ(window->command(QStringLiteral("reloadLibrary"))->text(), QStringLiteral("Reload Library"));

    // Counted from here, so that fetches made while opening do not matter. One reload must cause
    // exactly one more.
    const int fetches = photos.fetchCount;
    window->command(QStringLiteral("reloadLibrary"))->trigger();
    test::TestClock::settle();
    EXPECT_EQ(photos.fetchCount, fetches + 1);
}

TEST_F(MainWindowTest, ThePermissionScreenUntilAccessIsGivenThenTheModesScreens)
{
    photos.status = PhotoAuthorization::notDetermined;
    open();
    auto* request = window->findChild<QPushButton*>(QStringLiteral("requestAccess"));
    ASSERT_TRUE(request);
    const auto* symbol = window->currentScreen()->findChild<QLabel*>(QStringLiteral("symbol"));
    ASSERT_TRUE(symbol);
    // The size is taken independent of the display's scale. At a ratio of 2 the pixmap has 88 × 88
    // pixels and still counts as 44 × 44.
    EXPECT_EQ(symbol->pixmap().deviceIndependentSize().toSize(), QSize(44, 44));
    // The button found in the whole window has to be the one on the screen shown, not one on a
    // page that is hidden.
    EXPECT_EQ(window->currentScreen()->findChild<QPushButton*>(QStringLiteral("requestAccess")), request);
    QTest::mouseClick(request, Qt::LeftButton);
    test::TestClock::settle();
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::grid));

    window->findChild<QAction*>(QStringLiteral("mode.pair"))->trigger();
    EXPECT_EQ(root->mode(), RootView::Mode::pair);
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::pair));
    root->setFullScreen(true);
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::cull));
    EXPECT_EQ(root->mode(), RootView::Mode::pair); // full screen is no mode
    root->setFullScreen(false);
    window->findChild<QAction*>(QStringLiteral("mode.grid"))->trigger();
    EXPECT_EQ(window->currentScreen(), window->screen(RootView::Mode::grid));

    // A real view takes a stand-in's place.
    auto* grid = new QWidget;
    // The replacement happens while the grid is the current mode, so the new widget must appear at
    // once, without the mode being chosen again.
    window->setScreen(RootView::Mode::grid, grid);
    EXPECT_EQ(window->currentScreen(), grid);
}

TEST_F(MainWindowTest, SelectAllSelectsTextBeingEditedElseEveryPhotoTheGridShows)
{
    open();
    // The field is a child of the grid's screen, so it can hold the focus while that screen is the
    // current one. This is the case in which the command has two possible meanings.
    auto* field = new QLineEdit(QStringLiteral("harbour"), window->screen(RootView::Mode::grid));
    field->show();
    int photosSelected = 0;
    QAction* selectAll = window->command(QStringLiteral("selectAll"));

    // No grid on screen: the standard action.
    field->setFocus();
    field->deselect();
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("harbour"));

    // With an action for photos in place, a focused text field still comes first: its text is
    // selected and the counter stays at 0.
    window->setSelectAllPhotos([&] { ++photosSelected; });
    field->deselect();
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("harbour"));
    EXPECT_EQ(photosSelected, 0);

    // The focus moves from the text field to the grid's screen, so the same command now goes to
    // the photos.
    window->screen(RootView::Mode::grid)->setFocusPolicy(Qt::StrongFocus);
    window->screen(RootView::Mode::grid)->setFocus();
    selectAll->trigger();
    EXPECT_EQ(photosSelected, 1);
}

// A question the window asks is titled with the program's display name
// alone; the window manager adds nothing to a title that already is it.
TEST_F(MainWindowTest, AQuestionIsTitledWithTheProgramsNameAlone)
{
    const QString before = QGuiApplication::applicationDisplayName();
    // The display name belongs to the whole process. The guard puts the old one back even when an
    // ASSERT ends the test early.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvellane"));
    const auto restore = qScopeGuard([&] { QGuiApplication::setApplicationDisplayName(before); });
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 2; }));
    root->focus().setSelection({QStringLiteral("A")});
    QString title;
    QString question;
    // The question is modal, so markTargets() does not return until it is answered, and the answer
    // has to be queued beforehand. The timer fires inside the dialog's own event loop, copies the
    // title and the text, and rejects, which lets the call below return. The checks then work on
    // the copies, not on the dialog.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        question = box->text();
        box->reject();
    });
    window->grid()->markTargets();
    EXPECT_EQ(question, QStringLiteral("Mark 1 photo for deletion?"));
    EXPECT_EQ(title, QStringLiteral("Corvellane"));
}

TEST_F(MainWindowTest, OneImportWindowIsBroughtForwardAgain)
{
    open();
    ImportWindow* first = window->openImportWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), QStringLiteral("import"));
    // 1100 × 760, or less on a screen with less room within the window's frame.
    const QSize room = ScreenRoom::of(static_cast<const QWidget*>(&*window));
    // boundedTo() takes the smaller value for each side and expandedTo() the larger. With room for
    // 1000 × 900 the expected size is 1000 × 760, unless the window's minimum is larger than that.
    EXPECT_EQ(first->size(), QSize(1100, 760).boundedTo(room).expandedTo(first->minimumSize()));
    // The menu command has to lead to the same window as the direct call, so the pointer is
    // compared and not just the visibility.
    window->command(QStringLiteral("importFromFolder"))->trigger();
    EXPECT_EQ(window->importWindow(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(window->size(), QSize(1280, 820));
}

TEST_F(MainWindowTest, ClosingTheUpdateSheetEndsItsPresentationSoTheNextCheckShowsItAgain)
{
    // A plain http manifest is refused before any request, so each check ends at once.
    updates.setManifest(QUrl(QStringLiteral("http://127.0.0.1/wersja.json")));
    open();
    window->command(QStringLiteral("checkForUpdates"))->trigger();
    EXPECT_TRUE(updates.isPresenting());
    auto* sheet = window->findChild<UpdateSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // Rejecting is what Escape does to a dialog. The state of the update check must follow,
    // otherwise it would still count as presenting when the next check is started.
    sheet->reject();
    EXPECT_FALSE(updates.isPresenting());
    // Gives the closed sheet time to go away before the next check. The old pointer is not used
    // again; the sheet is looked up anew below.
    test::TestClock::settle();
    window->command(QStringLiteral("checkForUpdates"))->trigger();
    EXPECT_TRUE(updates.isPresenting());
    ASSERT_TRUE(window->findChild<UpdateSheet*>());
    EXPECT_TRUE(window->findChild<UpdateSheet*>()->isVisible());
}

} // namespace
} // namespace corvellane

namespace corvellane {
namespace {

TEST_F(MainWindowTest, RatingsKeptOutOfTheFolderAreSaidOnceInTheStatusStrip)
{
    open();
    const QString note
        = QStringLiteral("Ratings can't be written beside the photos in this folder; they are kept in Corvellane");
    // The spy listens to the library and not to the service. Two identical signals from the
    // service must come out of the library as one, and the strip shows the note they carried.
    QSignalSpy said(&root->library(), &PhotoLibrary::ratingWritesRefused);
    emit photos.ratingsNotMirrored(note);
    emit photos.ratingsNotMirrored(note);
    EXPECT_EQ(said.count(), 1);
    EXPECT_EQ(window->statusStrip()->progressText(), note);
}

// Judgements through the window over a real folder: a sidecar another program
// made that cannot be written is told once in the status strip while the store
// keeps the rating; a judgement the store refuses is told there too, and
// neither the store nor the sidecar takes it, so the two never drift apart.
TEST_F(MainWindowTest, RefusedWritesOfJudgementsAreToldInTheWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::writeTestPhoto(folder.filePath(QStringLiteral("one.jpg")), 64, 48);
    test::writeTestPhoto(folder.filePath(QStringLiteral("two.jpg")), 64, 48);
    const QString foreign = folder.filePath(QStringLiteral("one.jpg.xmp"));
    writeFile(foreign, "written by another program, and not XMP");
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder.path())->toJson());
    // Declared before the guard below on purpose. Locals are destroyed in reverse order, so
    // close() runs while the service still exists, also when an ASSERT ends the test early.
    FolderPhotoService service(settings, home.filePath(QStringLiteral("photos.catalog")));
    // The window goes before the library service it uses.
    const auto closeFirst = qScopeGuard([&] { close(); });
    open(&service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 2; }));
    // The identifiers come from the folder service and are not known beforehand, so a photo is
    // found by the end of its path. The result is an empty string if no path ends with the name.
    auto idOf = [&](const QString& name) {
        for (const Asset& asset : root->library().assets())
            if (asset.path.endsWith(name))
                return asset.localIdentifier;
        return QString();
    };
    // No value means that the store holds no review for the photo, which is kept apart from a
    // review with 0 stars.
    auto stars = [&](const QString& id) -> std::optional<qint64> {
        auto found = root->context()->fetchWhere<Review>(Review::AssetID, id);
        if (found.objects.empty())
            return std::nullopt;
        return found.objects.front()->stars();
    };
    QSignalSpy refused(&root->library(), &PhotoLibrary::ratingWritesRefused);
    // Rates a photo the way a key press does. The photo is focused, the event loop runs briefly,
    // and the key goes straight to the grid, so no widget needs the keyboard focus. The key code
    // is counted from Key_0: '3' gives Key_0 + 3, which is Key_3. Waiting for the library's writes
    // and then for queued events makes sure that the store, the sidecar and the strip can all be
    // read when it returns.
    auto press = [&](const QString& id, char digit) {
        root->focus().setID(id);
        QTest::qWait(1);
        QKeyEvent event(QEvent::KeyPress, Qt::Key_0 + (digit - '0'), Qt::NoModifier, QString(QLatin1Char(digit)));
        EXPECT_TRUE(window->grid()->handleKey(&event));
        QCoro::waitFor(root->library().writesSettled());
        QCoreApplication::processEvents();
    };
    StatusStrip* strip = window->statusStrip();

    press(idOf(QStringLiteral("one.jpg")), '3');
    EXPECT_EQ(stars(idOf(QStringLiteral("one.jpg"))), 3);
    EXPECT_EQ(strip->progressText(), FolderPhotoService::foreignSidecarNote(QStringLiteral("one.jpg.xmp"), 1));
    QFile kept(foreign);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("written by another program, and not XMP"));
    // The second rating of one.jpg meets the same foreign sidecar and must not be reported again.
    // two.jpg has no sidecar yet, so its rating creates one holding 2.
    press(idOf(QStringLiteral("one.jpg")), '4');
    press(idOf(QStringLiteral("two.jpg")), '2');
    EXPECT_EQ(refused.count(), 1) << "told once";
    EXPECT_EQ(XmpSidecar::readRating(folder.filePath(QStringLiteral("two.jpg.xmp"))), 2);
    EXPECT_TRUE(strip->noteText().isEmpty());

    // The store refuses the next judgement, as a full disk would.
    test::RawSqlite db(CorvellaneApp::storeURL(), test::RawSqlite::Mode::readWrite);
    // The trigger is placed through a second connection while the application has the store open.
    // It stops updates of Review and nothing else, so it needs a photo that already has a review:
    // two.jpg was given 2 stars above, and changing that to 5 is an update. A first rating would
    // be an insert and would go through.
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON Review BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    press(idOf(QStringLiteral("two.jpg")), '5');
    EXPECT_FALSE(strip->noteText().isEmpty());
    EXPECT_TRUE(strip->noteText().contains(QStringLiteral("could not be stored"))) << strip->noteText().toStdString();
    EXPECT_EQ(stars(idOf(QStringLiteral("two.jpg"))), 2);
    // The sidecar still holds 2 like the store. Had it taken the 5, the two would disagree about
    // the photo.
    EXPECT_EQ(XmpSidecar::readRating(folder.filePath(QStringLiteral("two.jpg.xmp"))), 2);

    // Stored again, the note goes.
    ASSERT_TRUE(db.exec("DROP TRIGGER refuse;"));
    // The second connection is given up before the next judgement, so that it cannot hold a lock
    // on the store while the application writes.
    db.close();
    press(idOf(QStringLiteral("two.jpg")), '5');
    EXPECT_TRUE(strip->noteText().isEmpty());
    EXPECT_EQ(XmpSidecar::readRating(folder.filePath(QStringLiteral("two.jpg.xmp"))), 5);
}

TEST_F(MainWindowTest, TheInspectorHoldsTheMetadataPanel)
{
    open();
    auto* panel = window->findChild<MetadataPanel*>();
    ASSERT_TRUE(panel);
    // No photo focused: the panel says so.
    EXPECT_TRUE(panel->content()->findChild<QLabel*>(QStringLiteral("noPhoto")));
}

TEST_F(MainWindowTest, TheSidebarIsTheFilterPanelAndCountsTheWindowsJudgements)
{
    open();
    auto* panel = qobject_cast<FilterPanel*>(window->sidebar());
    ASSERT_TRUE(panel);
    EXPECT_GE(panel->minimumWidth(), 190);
    EXPECT_LE(panel->maximumWidth(), 340);
    // 230 lies between the two limits checked above. value(0) gives 0 instead of reading out of
    // range if the splitter has no panes.
    EXPECT_EQ(window->mainSplitter()->sizes().value(0), 230);
    panel->count().setPause(1);
    // Waits for a finished count with the expected number. Both parts are needed: straight after a
    // rating the recount may not have begun, so a quiet counter alone proves nothing, and a number
    // seen during a count is not final yet.
    const auto counted = [&](FilterChoice::Grade grade, qint64 count) {
        return QTest::qWaitFor(
            [&] { return !panel->count().isCounting() && panel->tally().gradeCount(grade) == count; });
    };
    ASSERT_TRUE(counted(FilterChoice::Grade::unrated, 2));
    ASSERT_TRUE(root->judgements());
    ASSERT_TRUE(root->judgements()->rate(QStringLiteral("A"), 3));
    ASSERT_TRUE(counted(FilterChoice::Grade::three, 1));
    // Stars changed on a photo rated already: still recounted.
    ASSERT_TRUE(root->judgements()->rate(QStringLiteral("A"), 4));
    ASSERT_TRUE(counted(FilterChoice::Grade::four, 1));
    // A has moved from one grade to the other. With 4 stars it counts under four alone, so three
    // is back at 0.
    EXPECT_EQ(panel->tally().gradeCount(FilterChoice::Grade::three), 0);
    EXPECT_EQ(panel->ratingScale()->cellText(FilterChoice::Grade::four), QStringLiteral("1"));
}

} // namespace
} // namespace corvellane
