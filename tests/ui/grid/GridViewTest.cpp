#include "ui/support/GridViewTestSupport.h"

#include "platform/system/CapturingLogSink.h"
#include "support/TestPhotos.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace corvellane;

namespace {

class GridViewTest : public test::GridFixture
{
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        previousSink = Log::setSink(log);
    }
    void TearDown() override { Log::setSink(previousSink); }

    QSet<QString> ids(std::initializer_list<int> ns)
    {
        QSet<QString> set;
        for (int n : ns)
            set.insert(idOf(n));
        return set;
    }

    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

} // namespace

TEST_F(GridViewTest, ArrowsStepByTheColumnsAndClampAtTheEnds)
{
    makeLibrary(10);
    makeGrid(685); // four columns of at least 140
    ASSERT_EQ(grid->columns(), 4);
    focus.setID(idOf(2));
    focus.setSelection(ids({0, 1, 4, 5, 8}));

    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(focus.id(), idOf(6));
    EXPECT_EQ(focus.selection(), ids({6}));
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(focus.id(), idOf(9)); // clamped to the last
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(focus.id(), idOf(5));
    EXPECT_EQ(focus.selection(), ids({5}));

    // Without a focus the first photo is where the keys start.
    focus.clearID();
    QSignalSpy opened(grid.get(), &GridView::openRequested);
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_EQ(focus.id(), idOf(1));
    EXPECT_TRUE(key(Qt::Key_Left));
    EXPECT_TRUE(key(Qt::Key_Left));
    EXPECT_EQ(focus.id(), idOf(0));
    focus.clearID();
    EXPECT_TRUE(key(Qt::Key_Return));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][0].value<Asset>().localIdentifier, idOf(0));
    EXPECT_TRUE(key(Qt::Key_Space, QStringLiteral(" ")));
    EXPECT_EQ(opened.count(), 2);
}

TEST_F(GridViewTest, UpAndDownStepByTheColumnsTheLayoutReallyShows)
{
    makeLibrary(12);
    // 576 wide: four columns fit with three gaps of 3, though (576 - 6) / 143 is below 4.
    makeGrid(576);
    ASSERT_EQ(grid->tileGrid()->viewport()->width(), 576);
    ASSERT_EQ(grid->tileGrid()->tileLayout().columns(), 4);
    EXPECT_EQ(grid->columns(), 4);
    focus.setID(idOf(1));
    key(Qt::Key_Down);
    EXPECT_EQ(focus.id(), idOf(5));
    // Tile size 280 gives two columns, a narrow grid one.
    settings->setDouble(QStringLiteral("grid.thumb"), 280);
    EXPECT_EQ(grid->columns(), 2);
    key(Qt::Key_Down);
    EXPECT_EQ(focus.id(), idOf(7));
}

TEST_F(GridViewTest, TheTileSizeSettingResizesTheTilesLive)
{
    makeLibrary(30);
    makeGrid(700);
    const int before = grid->tileGrid()->tileLayout().side();
    settings->setDouble(QStringLiteral("grid.thumb"), 220);
    EXPECT_GT(grid->tileGrid()->tileLayout().side(), before);
    EXPECT_EQ(grid->thumbSize(), 220);
    // A value no slider gives keeps the last size and does not crash.
    settings->setDouble(QStringLiteral("grid.thumb"), 1e12);
    EXPECT_EQ(grid->thumbSize(), 220);
    settings->setDouble(QStringLiteral("grid.thumb"), 0);
    EXPECT_EQ(grid->thumbSize(), 220);
}

TEST_F(GridViewTest, DigitsRateTheCurrentPhotoWriteChangedStarsAndAdvance)
{
    makeLibrary(10);
    rate(idOf(3), 3);
    makeGrid();
    focus.setID(idOf(1));

    // A photo without a review: created, rated, written, focus moves on.
    EXPECT_TRUE(type(u'4'));
    ASSERT_TRUE(review(idOf(1)));
    EXPECT_EQ(review(idOf(1))->stars(), 4);
    EXPECT_EQ(review(idOf(1))->judgements(), 1);
    EXPECT_EQ(focus.id(), idOf(2));
    EXPECT_EQ(focus.selection(), ids({2}));
    // An unrated photo rated 0: recorded, but its stars stay 0 so nothing is written.
    EXPECT_TRUE(type(u'0'));
    EXPECT_TRUE(review(idOf(2))->isRated());
    EXPECT_EQ(focus.id(), idOf(3));
    // The same stars again: a new judgement. The library never had them (they
    // were stored here alone), so it hears of them now.
    EXPECT_TRUE(type(u'3'));
    EXPECT_EQ(review(idOf(3))->judgements(), 2);
    EXPECT_EQ(ratingsWritten(), (std::map<QString, int>{{idOf(1), 4}, {idOf(3), 3}}));
    // Again: the library holds them now, nothing is written.
    service.performed.clear();
    focus.setID(idOf(3));
    EXPECT_TRUE(type(u'3'));
    EXPECT_TRUE(ratingsWritten().empty());
    focus.setID(idOf(4));
    // The store's change reaches the tile and the visible list stays.
    EXPECT_EQ(grid->reviewsByID().value(idOf(1))->stars(), 4);

    // The last photo keeps the focus.
    focus.setID(idOf(9));
    EXPECT_TRUE(type(u'5'));
    EXPECT_EQ(focus.id(), idOf(9));
    EXPECT_EQ(review(idOf(9))->stars(), 5);

    // Other characters are not the grid's; "6" is no rating.
    EXPECT_FALSE(type(u'6'));
    EXPECT_FALSE(type(u'q'));
    EXPECT_FALSE(key(Qt::Key_4, QStringLiteral("4"), Qt::ControlModifier));
    const QStringList lines = log->lines(u"timing").filter(QStringLiteral("EVENT grid"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("EVENT grid key 4 on P0001/L0 index 1\u21922 of 10"));
    EXPECT_EQ(lines.last(), QStringLiteral("EVENT grid key 5 on P0009/L0 index 9\u21929 of 10"));
}

TEST_F(GridViewTest, ToDeleteCountsOnlyMarkedPhotosTheLibraryHolds)
{
    makeLibrary(5);
    for (int n : {1, 2, 3})
        rate(idOf(n), 2, true);
    rate(QStringLiteral("GONE/L0/001"), 2, true); // marked on another device, never here
    makeGrid();
    focus.setSelection(ids({0}));
    processEvents();
    auto deletions = [&]() -> QPushButton* {
        for (auto* button : grid->findChildren<QPushButton*>())
            if (button->text().endsWith(QStringLiteral(" to delete")))
                return button;
        return nullptr;
    };
    EXPECT_EQ(grid->toDeleteCount(), 3);
    ASSERT_TRUE(deletions());
    EXPECT_EQ(deletions()->text(), QStringLiteral("3 to delete"));

    // A marked photo leaves the library: the deletion review would not list it.
    service.removeAsset(idOf(2));
    library.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.assetCount() == 4; }));
    filters->setAll(library.sharedAssets());
    processEvents();
    EXPECT_EQ(grid->toDeleteCount(), 2);
    EXPECT_EQ(deletions()->text(), QStringLiteral("2 to delete"));
}

TEST_F(GridViewTest, XMarksOnePhotoOrTogglesASelection)
{
    makeLibrary(10);
    rate(idOf(1), 2, true);
    rate(idOf(2), 2, true);
    makeGrid();
    focus.setID(idOf(1));
    focus.setSelection(ids({1, 2, 3}));

    EXPECT_TRUE(type(u'x'));
    EXPECT_TRUE(review(idOf(3))->markedForDeletion());
    EXPECT_EQ(grid->lastMarked(), 1);
    EXPECT_EQ(grid->marked().size(), 3u);
    auto marks = marksWritten();
    EXPECT_TRUE(marks[idOf(1)] && marks[idOf(2)] && marks[idOf(3)]);

    EXPECT_TRUE(type(u'X'));
    for (int n : {1, 2, 3})
        EXPECT_FALSE(review(idOf(n))->markedForDeletion());
    EXPECT_EQ(grid->lastMarked(), 1);
    marks = marksWritten();
    EXPECT_FALSE(marks[idOf(1)] || marks[idOf(2)] || marks[idOf(3)]);

    // ⌘-clicks leave one selected photo and the focus on another: "x" acts on the focused one.
    focus.setSelection(ids({5, 6}));
    focus.setID(idOf(6));
    clickTile(idOf(6), Qt::ControlModifier);
    EXPECT_EQ(focus.selection(), ids({5}));
    EXPECT_EQ(focus.id(), idOf(6));
    const double updatedBefore = review(idOf(1))->updatedAt();
    EXPECT_TRUE(type(u'x'));
    EXPECT_TRUE(review(idOf(6))->markedForDeletion());
    EXPECT_FALSE(review(idOf(5)));
    EXPECT_EQ(focus.id(), idOf(6)); // marking does not move
    EXPECT_TRUE(marksWritten()[idOf(6)]);
    EXPECT_EQ(grid->lastMarked(), 1);
    EXPECT_EQ(review(idOf(1))->updatedAt(), updatedBefore);
}

TEST_F(GridViewTest, DigitsOnASelectionRateAllOfItAndWriteOnlyChangedStars)
{
    makeLibrary(6);
    rate(idOf(0), 4);
    makeGrid();
    focus.setID(idOf(0));
    focus.setSelection(ids({0, 1, 5}));
    EXPECT_TRUE(type(u'4'));
    for (int n : {0, 1, 5})
        EXPECT_EQ(review(idOf(n))->stars(), 4);
    EXPECT_EQ(focus.id(), idOf(0)); // focus and selection stay
    EXPECT_EQ(focus.selection(), ids({0, 1, 5}));
    // Photo 0 held 4 in the store alone: the library takes it too.
    EXPECT_EQ(ratingsWritten(), (std::map<QString, int>{{idOf(0), 4}, {idOf(1), 4}, {idOf(5), 4}}));
    service.performed.clear();
    EXPECT_TRUE(type(u'4'));
    EXPECT_TRUE(ratingsWritten().empty()) << "the library holds these stars already";
}

TEST_F(GridViewTest, JudgementsTheStoreRefusesAreUndoneAndNeverReachTheLibrary)
{
    makeLibrary(6);
    rate(idOf(0), 2);
    makeGrid();
    settle();
    service.performed.clear();
    refuseReviewWrites();
    focus.setID(idOf(0));
    EXPECT_TRUE(type(u'5'));
    EXPECT_EQ(focus.id(), idOf(1)) << "the key still moves on";
    EXPECT_EQ(review(idOf(0))->stars(), 2) << "the tile shows the stored stars";
    focus.setID(idOf(0));
    EXPECT_TRUE(type(u'x'));
    focus.setSelection(ids({0, 1, 2}));
    EXPECT_TRUE(type(u'4'));
    EXPECT_TRUE(type(u'x'));
    EXPECT_FALSE(grid->lastMarked());
    grid->applyRating(std::nullopt, {idOf(0)});
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(review(idOf(0))->stars(), 2);
    EXPECT_FALSE(review(idOf(0))->markedForDeletion());
    EXPECT_EQ(review(idOf(1)), nullptr);
    EXPECT_TRUE(ratingsWritten().empty());
    EXPECT_TRUE(marksWritten().empty());

    // The next judgement that is stored brings nothing of the refused ones along.
    allowReviewWrites();
    focus.setSelection({});
    focus.setID(idOf(3));
    EXPECT_TRUE(type(u'1'));
    auto other = open();
    EXPECT_EQ(*other->mainContext()->count<Review>(), 2);
    EXPECT_EQ(ratingsWritten(), (std::map<QString, int>{{idOf(3), 1}}));
}

TEST_F(GridViewTest, CComparesTheFocusTheSelectionOrTheFirstTwoChosen)
{
    makeLibrary(8);
    makeGrid();
    QSignalSpy compared(grid.get(), &GridView::compareRequested);
    const auto pair = [&] {
        const auto args = compared.takeLast();
        return std::make_pair(args[1].toString(), args[2].toString());
    };
    focus.setID(idOf(4));
    EXPECT_TRUE(type(u'c'));
    EXPECT_EQ(pair(), std::make_pair(idOf(4), idOf(5)));
    focus.setSelection(ids({2}));
    EXPECT_TRUE(type(u'C'));
    EXPECT_EQ(pair(), std::make_pair(idOf(2), idOf(3)));
    focus.setSelection(ids({6, 1, 3}));
    EXPECT_TRUE(type(u'c'));
    EXPECT_EQ(pair(), std::make_pair(idOf(1), idOf(3)));
    // The last photo compares with itself.
    focus.setSelection({});
    focus.setID(idOf(7));
    type(u'c');
    EXPECT_EQ(pair(), std::make_pair(idOf(7), idOf(7)));
    EXPECT_EQ(GridView::next(QStringLiteral("gone"), {QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a"));
}

TEST_F(GridViewTest, FewerThanTwoPhotosCompareNothingAndAnEmptyListHandlesOnlyMoves)
{
    makeLibrary(1);
    makeGrid();
    QSignalSpy compared(grid.get(), &GridView::compareRequested);
    EXPECT_TRUE(type(u'c'));
    EXPECT_EQ(compared.count(), 0);

    filters->setFromYear(2030); // nothing left
    processEvents();
    ASSERT_TRUE(grid->visible().isEmpty());
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_FALSE(type(u'4'));
    focus.setSelection(ids({0}));
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_TRUE(focus.selection().isEmpty());
    EXPECT_FALSE(key(Qt::Key_Escape));
    EXPECT_TRUE(grid->emptyState()->isVisibleTo(grid.get()));
    EXPECT_EQ(grid->emptyNote(), QStringLiteral("No photo matches the filter."));
    // A measured badge with no measures received yet explains where they come from.
    filters->setFeature(Filters::Feature::blurry);
    EXPECT_TRUE(grid->emptyNote().startsWith(QStringLiteral("No measures yet. Corvellane Exporter reads them")));
}

TEST_F(GridViewTest, TheEmptyStateShowsItsWholeNote)
{
    makeLibrary(3);
    makeGrid();
    filters->setFeature(Filters::Feature::blurry); // no measures received: nothing matches
    processEvents();
    ASSERT_TRUE(grid->emptyState()->isVisibleTo(grid.get()));
    QLabel* note = nullptr;
    for (QLabel* label : grid->emptyState()->findChildren<QLabel*>()) {
        if (label->text() == grid->emptyNote())
            note = label;
    }
    ASSERT_NE(note, nullptr);
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "no line of the note is cut off";
    EXPECT_GE(grid->emptyState()->height(), grid->emptyState()->heightForWidth(grid->emptyState()->width()));
}

TEST_F(GridViewTest, ClicksPickToggleAndExtendAndSelectAllTakesTheVisibleList)
{
    makeLibrary(10);
    makeGrid();
    clickTile(idOf(2));
    EXPECT_EQ(focus.id(), idOf(2));
    EXPECT_EQ(focus.selection(), ids({2}));
    EXPECT_TRUE(grid->tileGrid()->hasFocus());
    clickTile(idOf(5), Qt::ShiftModifier);
    EXPECT_EQ(focus.selection(), ids({2, 3, 4, 5}));
    EXPECT_EQ(focus.id(), idOf(2)); // the anchor stays
    clickTile(idOf(8), Qt::ControlModifier);
    EXPECT_EQ(focus.id(), idOf(8));
    EXPECT_TRUE(focus.selection().contains(idOf(8)));

    QSignalSpy opened(grid.get(), &GridView::openRequested);
    const qsizetype index = indexOf(idOf(7));
    QTest::mouseDClick(grid->tileGrid()->viewport(), Qt::LeftButton, {}, grid->tileGrid()->tileRect(index).center());
    ASSERT_GE(opened.count(), 1);
    EXPECT_EQ(opened.last()[0].value<Asset>().localIdentifier, idOf(7));

    // A shift-click whose anchor the filter hides is a plain click.
    focus.setID(QStringLiteral("hidden/L0/001"));
    clickTile(idOf(4), Qt::ShiftModifier);
    EXPECT_EQ(focus.selection(), ids({4}));
    EXPECT_EQ(focus.id(), idOf(4));

    focus.setID(idOf(3));
    EXPECT_TRUE(key(Qt::Key_A, QStringLiteral("a"), Qt::ControlModifier));
    EXPECT_EQ(focus.selection().size(), 10);
    EXPECT_EQ(focus.id(), idOf(3));
}

TEST_F(GridViewTest, AFocusChangeScrollsItsTileIntoTheMiddleOnce)
{
    makeLibrary(400);
    makeGrid();
    TileGrid* tiles = grid->tileGrid();
    EXPECT_EQ(tiles->scrollOffset(), 0);
    focus.setID(idOf(200));
    focus.setID(idOf(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tiles->scrollOffset() > 0 && !tiles->isAnimating(); }, 3000));
    const QRect rect = tiles->tileRect(300);
    EXPECT_NEAR(rect.center().y(), tiles->viewport()->height() / 2, tiles->tileLayout().side());
    // A focus the filter hides moves nothing.
    const int offset = tiles->scrollOffset();
    focus.setID(QStringLiteral("hidden/L0/001"));
    QTest::qWait(GridView::revealDelayMs + 50);
    EXPECT_EQ(tiles->scrollOffset(), offset);
}

// The grid keeps the tiles it scrolled past, with their images, up to a number
// that shrinks with the tiles' size: at the largest size the default count of
// 600 would hold over half a gigabyte of thumbnails.
TEST_F(GridViewTest, LargerTilesKeepFewerTilesScrolledPast)
{
    makeLibrary(3000);
    const auto keptAfterScrolling = [&](double thumb) {
        makeGrid(685, thumb);
        TileGrid* tiles = grid->tileGrid();
        const int page = tiles->viewport()->height();
        for (int offset = 0; offset < tiles->verticalScrollBar()->maximum(); offset += page) {
            tiles->setScrollOffset(offset);
            processEvents();
        }
        int kept = 0;
        for (int i = 0; i < 3000; ++i)
            kept += grid->thumbnail(idOf(i)) ? 1 : 0;
        const auto [first, end] = tiles->shownItems();
        return kept - int(end - first);
    };
    const int small = keptAfterScrolling(140);
    const int large = keptAfterScrolling(280);
    EXPECT_GE(small, 600);
    EXPECT_LE(small, 900);
    EXPECT_GE(large, 100);
    EXPECT_LE(large, 225); // a quarter of the pixels' worth
}

// The rows ahead of the view are asked for once the view's own tiles have their
// images: asked for sooner, they would be decoded before the view's still waiting.
TEST_F(GridViewTest, TheRowsAheadAreAskedForOnceTheViewIsComplete)
{
    makeLibrary(400);
    makeGrid();
    TileGrid* tiles = grid->tileGrid();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return grid->thumbnail(idOf(0)) && grid->thumbnail(idOf(0))->isSettled(); }, 5000));
    const int offset = tiles->viewport()->height() * 3;
    tiles->setScrollOffset(offset);
    const auto [viewFirst, viewEnd] = tiles->tileLayout().itemsWithin(offset, offset + tiles->viewport()->height());
    const auto [shownFirst, shownEnd] = tiles->shownItems();
    ASSERT_GT(shownEnd, viewEnd);
    for (qsizetype i = shownFirst; i < shownEnd; ++i) {
        const Thumbnail* tile = grid->thumbnail(idOf(int(i)));
        ASSERT_TRUE(tile) << i;
        EXPECT_EQ(tile->request().has_value(), i >= viewFirst && i < viewEnd) << i;
    }
    // The view grows over the rows ahead before its tiles came: those are asked for too.
    grid->resize(grid->width(), grid->height() + 2 * tiles->tileLayout().side());
    // The files are missing: the view's tiles settle at once, then the rows ahead ask.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto [first, end] = tiles->shownItems();
            for (qsizetype i = std::min(first, shownFirst); i < std::max(end, shownEnd); ++i)
                if (!grid->thumbnail(idOf(int(i))) || !grid->thumbnail(idOf(int(i)))->isSettled())
                    return false;
            return true;
        },
        5000));
}

namespace {

// A grid at the laptop's 1280 x 720 over a folder of real JPEG files, for what
// the tiles' images do while the view moves.
class GridImagesTest : public test::GridFixture
{
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        previousSink = Log::setSink(std::make_shared<CapturingLogSink>());
        ASSERT_TRUE(photos.isValid());
    }
    void TearDown() override
    {
        grid.reset(); // its tiles cancel their requests while the library still stands
        Log::setSink(previousSink);
    }

    // `count` files of one picture, one day's photos.
    void makePhotoFolder(int count)
    {
        const QString first = photos.filePath(QStringLiteral("0.jpg"));
        test::writeTestPhoto(first, 480, 360, Qt::darkGreen);
        for (int i = 0; i < count; ++i) {
            const QString path = photos.filePath(QStringLiteral("%1.jpg").arg(i));
            ASSERT_TRUE(i == 0 || QFile::copy(first, path));
            Asset asset = test::assetForFile(path);
            asset.localIdentifier = idOf(i);
            asset.creationDate = 1709294400.0 + i;
            service.addAsset(asset);
        }
        startLibrary();
        makeGrid();
        grid->resize(1280, 720);
        processEvents();
    }

    // Until no request is left: each delivery may let the rows ahead ask.
    void settleImages()
    {
        for (int round = 0; round < 100 && library.imageManager().pendingRequestCount() > 0; ++round) {
            library.imageManager().waitForDecodes();
            processEvents();
        }
        processEvents();
    }

    // The tiles of the view itself, without the rows ahead, that lack their final image.
    QStringList unfinishedInView()
    {
        TileGrid* tiles = grid->tileGrid();
        const int offset = tiles->scrollOffset();
        const auto [first, end] = tiles->tileLayout().itemsWithin(offset, offset + tiles->viewport()->height());
        QStringList unfinished;
        for (qsizetype i = first; i < end; ++i) {
            const Thumbnail* tile = grid->thumbnail(idOf(int(i)));
            if (!tile || !tile->isSettled() || tile->image().isNull())
                unfinished.append(idOf(int(i)));
        }
        return unfinished;
    }

    QTemporaryDir photos;
    std::shared_ptr<LogSink> previousSink;
};

} // namespace

// A row slides from the rows ahead into the view by a few pixels, too few to
// change which rows are shown: it is asked for all the same, and does not hold
// back the rows ahead for good.
TEST_F(GridImagesTest, ARowThatSlidesIntoTheViewWithoutChangingTheShownRowsGetsItsImages)
{
    makePhotoFolder(600);
    TileGrid* tiles = grid->tileGrid();
    const int height = tiles->viewport()->height();
    const auto viewEnd = [&](int offset) { return tiles->tileLayout().itemsWithin(offset, offset + height).second; };
    // Far from where the grid started, so none of these tiles has an image yet.
    const int start = height * 4;
    tiles->setScrollOffset(start);
    int offset = start + 1;
    for (; offset < start + 4 * height; ++offset) {
        const auto shown = tiles->shownItems();
        tiles->setScrollOffset(offset);
        if (tiles->shownItems() == shown && viewEnd(offset) > viewEnd(offset - 1))
            break;
    }
    ASSERT_LT(offset, start + 4 * height) << "no such step in this layout";
    settleImages();
    const QStringList unfinished = unfinishedInView();
    EXPECT_TRUE(unfinished.isEmpty()) << "without their final image: " << unfinished.join(u' ').toStdString();
}
