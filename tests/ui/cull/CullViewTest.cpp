#include "ui/metadata/MetadataPanel.h"
#include "ui/support/CullViewTestSupport.h"

#include "ui/common/AssetImage.h"
#include "ui/cull/FilmStrip.h"
#include "ui/cull/Loupe.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace corvellane;

namespace {

class CullViewTest : public test::CullFixture
{
};

} // namespace

TEST_F(CullViewTest, OpensOnTheFocusedPhotoAndWritesItBack)
{
    makeLibrary(50);
    focus.setID(idOf(39));
    makeView(false);
    // Not yet shown: only the progress indicator.
    EXPECT_FALSE(view->isPositioned());
    EXPECT_EQ(view->currentStagePart(), view->spinner());
    view->show();
    processEvents();
    EXPECT_TRUE(view->isPositioned());
    EXPECT_EQ(view->index(), 39);
    EXPECT_EQ(view->anchorID(), idOf(39));
    EXPECT_EQ(focus.id(), idOf(39));
    EXPECT_EQ(view->currentStagePart(), view->stageImage());
    EXPECT_EQ(view->stageImage()->asset().localIdentifier, idOf(39));
    EXPECT_EQ(view->stageImage()->targetSize(), QSize(2048, 2048));
    EXPECT_EQ(view->counterLabel()->text(), QStringLiteral("40 / 50"));
}

TEST_F(CullViewTest, OpensOnTheFirstPhotoWhenTheFocusedOneIsHiddenOrNone)
{
    makeLibrary(10);
    rateElsewhere({idOf(4)}, 3);
    filters->setGrades({Filters::Grade::unrated});
    focus.setID(idOf(4));
    makeView();
    EXPECT_EQ(view->index(), 0);
    EXPECT_EQ(view->anchorID(), idOf(4));
    EXPECT_EQ(currentID(), idOf(0));
    // Once the index task ran, the shown photo is the focused one.
    EXPECT_EQ(focus.id(), idOf(0));

    view.reset();
    focus.clearID();
    makeView();
    EXPECT_EQ(view->index(), 0);
    EXPECT_TRUE(view->anchorID().isEmpty());
}

TEST_F(CullViewTest, DigitsRateSaveMirrorChangedStarsAndAdvance)
{
    makeLibrary(5);
    rateElsewhere({idOf(1)}, 3);
    libraryHoldsStoredStars();
    makeView();

    EXPECT_TRUE(type(u'4'));
    ASSERT_TRUE(review(idOf(0)));
    EXPECT_EQ(review(idOf(0))->stars(), 4);
    EXPECT_EQ(review(idOf(0))->judgements(), 1);
    EXPECT_EQ(view->index(), 1);
    EXPECT_EQ(view->anchorID(), idOf(1));

    // The same stars again: another judgement, stamped and saved, nothing written.
    const double stampedBefore = review(idOf(1))->updatedAt();
    EXPECT_TRUE(type(u'3'));
    EXPECT_EQ(review(idOf(1))->judgements(), 2);
    EXPECT_GE(review(idOf(1))->updatedAt(), stampedBefore);
    EXPECT_EQ(view->index(), 2);

    // Zero: rated, no star; written only when the photo had stars.
    EXPECT_TRUE(type(u'0'));
    EXPECT_TRUE(review(idOf(2))->isRated());
    EXPECT_EQ(review(idOf(2))->stars(), 0);

    // At the last photo the key rates it, stays and anchors it again.
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_TRUE(key(Qt::Key_Right));
    ASSERT_EQ(view->index(), 4);
    EXPECT_TRUE(type(u'5'));
    EXPECT_EQ(view->index(), 4);
    EXPECT_EQ(view->anchorID(), idOf(4));
    EXPECT_EQ(review(idOf(4))->stars(), 5);

    const auto written = ratingsWritten();
    EXPECT_EQ(written.at(idOf(0)), std::vector<int>{4});
    EXPECT_EQ(written.count(idOf(1)), 0u);
    EXPECT_EQ(written.count(idOf(2)), 0u);
    EXPECT_EQ(written.at(idOf(4)), std::vector<int>{5});

    // The judgements are in the store file, not only in the context.
    auto reopened = open();
    ASSERT_TRUE(reopened);
    auto stored = reopened->mainContext()->fetchWhere<Review>(Review::AssetID, idOf(0));
    ASSERT_EQ(stored.objects.size(), 1u);
    EXPECT_EQ(stored.objects.front()->weight(), 4.0);
    EXPECT_TRUE(stored.objects.front()->isRated());
}

TEST_F(CullViewTest, AJudgementTheStoreRefusesIsUndoneAndNeverReachesTheLibrary)
{
    makeLibrary(3);
    rateElsewhere({idOf(0)}, 2);
    makeView();
    refuseReviewWrites();
    type(u'4');
    EXPECT_EQ(view->index(), 1) << "the key still moves on";
    key(Qt::Key_Left);
    EXPECT_EQ(view->weightText(), QStringLiteral("2.00")) << "the stored rating shows again";
    type(u'+');
    view->trashButton()->click();
    processEvents();
    EXPECT_EQ(view->weightText(), QStringLiteral("2.00"));
    EXPECT_FALSE(review(idOf(0))->markedForDeletion());
    type(u'x');
    type(u'5');
    EXPECT_EQ(review(idOf(1)), nullptr);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(ratingsWritten().empty());
    EXPECT_TRUE(marksWritten().empty());

    // Stored again later, only the new judgement lands: store and library agree.
    allowReviewWrites();
    view->pick(2);
    type(u'3');
    auto other = open();
    const auto stored = Review::mapByAssetID(other->mainContext()->fetchAll<Review>().objects);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.value(idOf(0))->weight(), 2);
    EXPECT_FALSE(stored.value(idOf(0))->markedForDeletion());
    EXPECT_EQ(stored.value(idOf(2))->weight(), 3);
    EXPECT_EQ(ratingsWritten(), (std::map<QString, std::vector<int>>{{idOf(2), {3}}}));
}

// However fast digits come, each rates the photo shown when it was pressed,
// and the focus the view writes back never takes it to an earlier photo.
TEST_F(CullViewTest, DigitsQueuedAtOnceRateConsecutivePhotosOnceEach)
{
    makeLibrary(70);
    makeView();
    const auto send = [this] {
        QCoreApplication::postEvent(view.get(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3")));
    };
    // All thirty waiting before the first is handled...
    for (int i = 0; i < 30; ++i)
        send();
    processEvents();
    // ...and each one landing between the view's own follow-up work: one pass
    // over what was posted before it, as the window system delivers keys.
    for (int i = 0; i < 30; ++i) {
        send();
        QCoreApplication::sendPostedEvents();
    }
    for (int i = 0; i < 10; ++i)
        processEvents();
    for (int n = 0; n < 60; ++n) {
        ASSERT_TRUE(review(idOf(n))) << n;
        EXPECT_EQ(review(idOf(n))->judgements(), 1) << n;
    }
    EXPECT_FALSE(review(idOf(60)));
    EXPECT_EQ(currentID(), idOf(60));
    EXPECT_EQ(focus.id(), idOf(60));
}

TEST_F(CullViewTest, NudgesMoveByAQuarterStarAndClamp)
{
    makeLibrary(6);
    Review::upsert(idOf(1), context, [](Review& r) { r.set(2.5); });
    Review::upsert(idOf(2), context, [](Review& r) { r.set(2.25); });
    Review::upsert(idOf(3), context, [](Review& r) { r.set(5); });
    Review::upsert(idOf(4), context, [](Review& r) { r.set(0); });
    ASSERT_FALSE(context->save());
    processEvents();
    libraryHoldsStoredStars();
    makeView();

    struct Case
    {
        int index;
        QChar key;
        double weight;
        qint64 stars;
    };
    const Case cases[] = {
        {0, u'+', 2.75, 3}, // no review yet: from the default 2.5
        {1, u'=', 2.75, 3}, // 2.5 already gives 3 stars: nothing written
        {2, u'+', 2.5, 3}, // 2.25 → 2.5: three stars, written
        {3, u'+', 5.0, 5}, // clamped
        {4, u'_', 0.0, 0}, // clamped
        {5, u'-', 2.25, 2},
    };
    for (const Case& c : cases) {
        focus.setID(idOf(c.index));
        processEvents();
        ASSERT_EQ(view->index(), c.index);
        EXPECT_TRUE(type(c.key));
        EXPECT_EQ(view->index(), c.index) << "a nudge never moves on";
        ASSERT_TRUE(review(idOf(c.index)));
        EXPECT_DOUBLE_EQ(review(idOf(c.index))->weight(), c.weight) << c.index;
        EXPECT_EQ(review(idOf(c.index))->stars(), c.stars) << c.index;
    }
    const auto written = ratingsWritten();
    EXPECT_EQ(written.at(idOf(0)), std::vector<int>{3});
    EXPECT_EQ(written.count(idOf(1)), 0u);
    EXPECT_EQ(written.at(idOf(2)), std::vector<int>{3});
    EXPECT_EQ(written.count(idOf(3)), 0u);
    EXPECT_EQ(written.count(idOf(4)), 0u);
    EXPECT_EQ(written.at(idOf(5)), std::vector<int>{2});
}

TEST_F(CullViewTest, XMarksAndMovesOnWhileTheTrashTogglesInPlace)
{
    makeLibrary(4);
    Review::upsert(idOf(0), context, [](Review& r) { r.set(4); });
    ASSERT_FALSE(context->save());
    processEvents();
    makeView();
    EXPECT_FALSE(view->deletionsButton()->isVisibleTo(view.get()));
    const double stamped = review(idOf(0))->updatedAt();

    EXPECT_TRUE(type(u'x'));
    EXPECT_TRUE(type(u'X'));
    EXPECT_EQ(view->index(), 2);
    EXPECT_TRUE(review(idOf(0))->markedForDeletion());
    EXPECT_TRUE(review(idOf(1))->markedForDeletion());
    // Only the mark changed.
    EXPECT_EQ(review(idOf(0))->judgements(), 1);
    EXPECT_EQ(review(idOf(0))->updatedAt(), stamped);
    EXPECT_DOUBLE_EQ(review(idOf(0))->weight(), 4.0);
    EXPECT_TRUE(view->deletionsButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->deletionsButton()->text(), QStringLiteral("2 to delete"));

    // The trash symbol: the same photo, back and forth.
    view->trashButton()->click();
    processEvents();
    EXPECT_EQ(view->index(), 2);
    EXPECT_TRUE(review(idOf(2))->markedForDeletion());
    view->trashButton()->click();
    processEvents();
    EXPECT_FALSE(review(idOf(2))->markedForDeletion());
    EXPECT_EQ(view->markedCount(), 2);

    const auto marks = marksWritten();
    EXPECT_EQ(marks.at(idOf(0)), std::vector<bool>{true});
    EXPECT_EQ(marks.at(idOf(1)), std::vector<bool>{true});
    EXPECT_EQ(marks.at(idOf(2)), (std::vector<bool>{true, false}));

    QSignalSpy asked(view.get(), &CullView::deletionReviewRequested);
    view->deletionsButton()->click();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(view->isShowingDeletions());
}

TEST_F(CullViewTest, EveryCharacterKeyWritesOneTraceLine)
{
    makeLibrary(10);
    makeView();
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    EXPECT_TRUE(keyLines().isEmpty()) << "arrows write no line";

    EXPECT_FALSE(type(u'a'));
    EXPECT_TRUE(type(u'4'));
    ASSERT_EQ(keyLines().size(), 2);
    EXPECT_EQ(keyLines()[0], QStringLiteral("key a index 2\u21922 of 10 current P0002/L0 stars -1 anchor P0002/L0"));
    // After the arrow: the photo the key moved to.
    EXPECT_EQ(keyLines()[1], QStringLiteral("key 4 index 2\u21923 of 10 current P0003/L0 stars -1 anchor P0003/L0"));
    EXPECT_FALSE(key(Qt::Key_A, QString()));
    EXPECT_EQ(keyLines().size(), 2) << "no text, no line";
    // Keys with a command modifier are the window's.
    EXPECT_FALSE(key(Qt::Key_Z, QStringLiteral("z"), Qt::ControlModifier));
    EXPECT_FALSE(view->isShowingLoupe());

    // With nothing to show, the keys are handled and say so.
    filters->setFromYear(2030);
    processEvents();
    ASSERT_FALSE(view->current());
    EXPECT_TRUE(type(u'z'));
    EXPECT_TRUE(type(u'3'));
    EXPECT_FALSE(view->isShowingLoupe());
    EXPECT_TRUE(
        keyLines().last().startsWith(QStringLiteral("key 3 index 0\u21920 of 0 current nil stars -1 anchor nil")));
    EXPECT_EQ(view->currentStagePart(), view->emptyState());
    EXPECT_EQ(view->counterLabel()->text(), QStringLiteral("0 / 0"));
}

TEST_F(CullViewTest, StepsClampAtTheEndsAndAnchorTheShownPhoto)
{
    makeLibrary(3);
    makeView();
    EXPECT_TRUE(key(Qt::Key_Left));
    EXPECT_EQ(view->index(), 0);
    EXPECT_EQ(view->anchorID(), idOf(0));
    EXPECT_TRUE(key(Qt::Key_Space, QStringLiteral(" ")));
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_TRUE(key(Qt::Key_Right));
    EXPECT_EQ(view->index(), 2);
    EXPECT_EQ(view->anchorID(), idOf(2));
    EXPECT_EQ(focus.id(), idOf(2));
    EXPECT_EQ(view->stageImage()->asset().localIdentifier, idOf(2));
}

TEST_F(CullViewTest, RatingThroughTheUnratedFilterSkipsNoPhoto)
{
    makeLibrary(12);
    filters->setGrades({Filters::Grade::unrated});
    makeView();
    QStringList seen;
    for (int i = 0; i < 12; ++i) {
        seen << currentID();
        // Real key events, through the focus the view holds.
        QTest::keyClick(QApplication::focusWidget(), char('1' + i % 5));
        processEvents();
    }
    QStringList all;
    for (int i = 0; i < 12; ++i)
        all << idOf(i);
    EXPECT_EQ(seen, all);
    EXPECT_EQ(view->workingSet().size(), 0);
    EXPECT_EQ(view->currentStagePart(), view->emptyState());
}

TEST_F(CullViewTest, RatingRealPhotosAsTheyArriveSkipsNoPhoto)
{
    // Each key waits for its photo, as a person does: every queued step of
    // the view (the focus it writes, the live query, the list) runs between keys.
    makeJpegLibrary(12, 160, 120);
    filters->setGrades({Filters::Grade::unrated});
    makeView();
    QStringList seen;
    for (int i = 0; i < 12 && view->current(); ++i) {
        for (int spin = 0; spin < 400 && view->stageImage()->image().isNull(); ++spin) {
            library.imageManager().waitForDecodes();
            processEvents();
        }
        seen << currentID();
        EXPECT_EQ(view->stageImage()->asset().localIdentifier, currentID());
        type(u'2');
    }
    QStringList all;
    for (int i = 0; i < 12; ++i)
        all << idOf(i);
    EXPECT_EQ(seen, all);
}

TEST_F(CullViewTest, ANewChoiceOfGradesConditionOrOrderStartsAtTheFirstPhoto)
{
    makeLibrary(10);
    makeView();
    for (auto change : std::vector<std::function<void()>>{[&] { filters->setGrades({Filters::Grade::unrated}); },
                                                          [&] {
                                                              filters->setFeature(Filters::Feature::screenshots);
                                                              filters->setFeature(Filters::Feature::any);
                                                          },
                                                          [&] { filters->setOrder(Filters::Order::day); }}) {
        focus.setID(idOf(6));
        processEvents();
        ASSERT_EQ(view->index(), 6);
        change();
        processEvents();
        EXPECT_EQ(view->index(), 0);
        EXPECT_EQ(currentID(), view->workingSet()[0].localIdentifier);
    }
}

TEST_F(CullViewTest, ABaseChangeFindsTheAnchorOrStartsAgain)
{
    makeLibrary(10, 5); // 2020: photos 0–4, 2021: photos 5–9
    makeView();
    focus.setID(idOf(7));
    processEvents();
    ASSERT_EQ(view->anchorID(), idOf(7));
    // Keeping the anchored photo moves the index to its new place.
    filters->setFromYear(2021);
    processEvents();
    EXPECT_EQ(view->index(), 2);
    EXPECT_EQ(currentID(), idOf(7));
    // Losing it starts again at the first photo, without an anchor.
    filters->setFromYear(0);
    processEvents();
    EXPECT_EQ(view->index(), 7);
    filters->setToYear(2020);
    processEvents();
    EXPECT_EQ(view->index(), 0);
    EXPECT_TRUE(view->anchorID().isEmpty());
}

TEST_F(CullViewTest, WhenTheShownPhotoLeavesTheLibraryItsNeighbourComesOnStage)
{
    makeLibrary(10);
    makeView();
    auto vanish = [&](const QStringList& gone) {
        for (const QString& id : gone)
            service.removeAsset(id);
        const int expected = library.assetCount() - int(gone.size());
        library.reload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.assetCount() == expected; }));
        filters->setAll(library.sharedAssets());
        processEvents();
    };
    Review::mark({idOf(5), idOf(7)}, true, context);
    focus.setID(idOf(4));
    processEvents();
    ASSERT_EQ(currentID(), idOf(4));
    EXPECT_EQ(view->markedCount(), 2);
    // Its file is deleted, with the one after it: the next photo still there follows.
    vanish({idOf(4), idOf(5)});
    EXPECT_EQ(currentID(), idOf(6));
    EXPECT_EQ(view->anchorID(), idOf(6));
    EXPECT_EQ(view->markedCount(), 1) << "a mark of a photo no longer in the library is not counted";
    // The last photo goes: the one before it.
    focus.setID(idOf(9));
    processEvents();
    vanish({idOf(9)});
    EXPECT_EQ(currentID(), idOf(8));
}

TEST_F(CullViewTest, AShrinkingListClampsTheIndexWhenTheAnchorIsGone)
{
    makeLibrary(10);
    filters->setGrades({Filters::Grade::unrated});
    makeView();
    focus.setID(idOf(7));
    processEvents();
    ASSERT_EQ(view->index(), 7);
    // Rated elsewhere: 6, 8 and 9 are left, the anchor is gone.
    rateElsewhere({idOf(0), idOf(1), idOf(2), idOf(3), idOf(4), idOf(5), idOf(7)}, 2);
    EXPECT_EQ(view->workingSet().size(), 3);
    EXPECT_EQ(view->index(), 2);
    EXPECT_EQ(view->anchorID(), idOf(7)) << "the anchor stays";
    EXPECT_EQ(currentID(), idOf(9));

    key(Qt::Key_Left); // index 1, on photo 8
    rateElsewhere({idOf(8)}, 2);
    EXPECT_EQ(view->index(), 1);
    EXPECT_EQ(currentID(), idOf(9));
    rateElsewhere({idOf(6), idOf(9)}, 2);
    EXPECT_EQ(view->index(), 0);
    EXPECT_FALSE(view->current());
    EXPECT_EQ(view->counterLabel()->text(), QStringLiteral("0 / 0"));
}

TEST_F(CullViewTest, APickInTheStripMovesTheAnchorToo)
{
    makeLibrary(10);
    filters->setGrades({Filters::Grade::unrated});
    makeView();
    FilmStrip* strip = view->filmStrip();
    ASSERT_TRUE(strip->isVisible());
    TileGrid* tiles = strip->tileGrid();
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, {}, tiles->tileRect(5).center());
    processEvents();
    EXPECT_EQ(view->index(), 5);
    EXPECT_EQ(view->anchorID(), idOf(5));
    // A photo before it leaves the list: the picked photo stays on the stage.
    rateElsewhere({idOf(0)}, 4);
    EXPECT_EQ(view->index(), 4);
    EXPECT_EQ(currentID(), idOf(5));
    EXPECT_EQ(view->stageImage()->asset().localIdentifier, idOf(5));
}

TEST_F(CullViewTest, APhotoFocusedElsewhereComesOntoTheStage)
{
    makeLibrary(10);
    makeView();
    focus.setID(idOf(8));
    processEvents();
    EXPECT_EQ(view->index(), 8);
    EXPECT_EQ(view->anchorID(), idOf(8));
    focus.setID(QStringLiteral("nowhere"));
    processEvents();
    EXPECT_EQ(view->index(), 8);
}

TEST_F(CullViewTest, EscapeLeavesOnlyThroughAnExitAction)
{
    makeLibrary(3);
    makeView();
    EXPECT_TRUE(key(Qt::Key_Escape));
    int exits = 0;
    view->setOnExit([&] { ++exits; });
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_EQ(exits, 1);
    // A value chosen in the metadata column searches and leaves.
    view->search(QStringLiteral("beach"));
    EXPECT_EQ(filters->query(), QStringLiteral("beach"));
    EXPECT_EQ(exits, 2);
    view->setOnExit({});
    view->search(QStringLiteral("dune"));
    EXPECT_EQ(filters->query(), QStringLiteral("dune"));
}

TEST_F(CullViewTest, TogglesOfTheStripAndTheColumnAreStoredSettings)
{
    makeLibrary(3);
    makeView();
    EXPECT_TRUE(view->filmStrip()->isVisible());
    EXPECT_TRUE(view->metadataColumn()->isVisible());
    EXPECT_TRUE(type(u'T'));
    EXPECT_FALSE(view->filmStrip()->isVisible());
    EXPECT_FALSE(settings->boolValue(CullView::stripKey, true));
    EXPECT_TRUE(type(u'i'));
    EXPECT_FALSE(view->metadataColumn()->isVisible());
    EXPECT_FALSE(settings->boolValue(CullView::metadataKey, true));
    view->metadataButton()->click();
    EXPECT_TRUE(view->metadataColumn()->isVisible());
    // Another view of the same suite starts as they were left.
    view.reset();
    makeView();
    EXPECT_FALSE(view->filmStrip()->isVisible());
    EXPECT_TRUE(view->metadataColumn()->isVisible());
}

TEST_F(CullViewTest, TheMetadataColumnIsThePanelOfThePhotoShown)
{
    makeLibrary(3);
    makeView();
    ASSERT_TRUE(view->metadataPanel());
    ASSERT_TRUE(view->current());
    ASSERT_TRUE(view->metadataPanel()->asset());
    EXPECT_EQ(view->metadataPanel()->asset()->localIdentifier, view->current()->localIdentifier);
    key(Qt::Key_Right);
    processEvents();
    ASSERT_TRUE(view->metadataPanel()->asset());
    EXPECT_EQ(view->metadataPanel()->asset()->localIdentifier, view->current()->localIdentifier);
}

TEST_F(CullViewTest, TheStarBarShowsTheCurrentJudgement)
{
    makeLibrary(4);
    Review::upsert(idOf(1), context, [](Review& r) {
        r.setMarkedForDeletion(true);
        r.setWeight(4.4);
    });
    Review::upsert(idOf(2), context, [](Review& r) { r.set(1.3); });
    Review::upsert(idOf(3), context, [](Review& r) { r.set(3.5); });
    ASSERT_FALSE(context->save());
    processEvents();
    makeView();

    // No review: nothing filled, no weight.
    EXPECT_TRUE(view->weightText().isEmpty());
    EXPECT_FALSE(view->weightLabel()->isVisibleTo(view.get()));
    // Marked but never rated: no weight, whatever it holds.
    key(Qt::Key_Right);
    EXPECT_TRUE(view->weightText().isEmpty());
    key(Qt::Key_Right);
    EXPECT_EQ(view->weightText(), QStringLiteral("1.30"));
    EXPECT_EQ(view->starButton(1)->toolTip(), QStringLiteral("clear rating"));
    EXPECT_EQ(view->starButton(3)->toolTip(), QStringLiteral("3 \u2014 key 3"));
    view->starButton(1)->click();
    processEvents();
    EXPECT_EQ(view->index(), 2) << "the star bar does not move on";
    EXPECT_TRUE(review(idOf(2))->isRated());
    EXPECT_DOUBLE_EQ(review(idOf(2))->weight(), 0.0);
    EXPECT_EQ(view->weightText(), QStringLiteral("0.00"));
    key(Qt::Key_Right);
    EXPECT_EQ(view->weightText(), QStringLiteral("3.50"));
    EXPECT_EQ(review(idOf(3))->stars(), 4);
    view->starButton(2)->click();
    processEvents();
    EXPECT_EQ(review(idOf(3))->stars(), 2);
    EXPECT_EQ(ratingsWritten().at(idOf(3)), std::vector<int>{2});
}

TEST_F(CullViewTest, PointerPositionsMapOntoTheFittedPhoto)
{
    Asset tall;
    tall.pixelWidth = 1000;
    tall.pixelHeight = 2000;
    Asset wide = tall;
    wide.pixelWidth = 4000;
    Asset noHeight = tall;
    noHeight.pixelHeight = 0;
    Asset noWidth = tall;
    noWidth.pixelWidth = 0;
    const QSizeF stage(800, 400);
    struct Case
    {
        QPointF point;
        QSizeF size;
        Asset photo;
        QPointF expected;
    };
    const Case cases[] = {
        {{400, 200}, stage, tall, {0.5, 0.5}},
        {{400, 200}, stage, wide, {0.5, 0.5}},
        {{10, 100}, stage, tall, {0.0, 0.25}}, // the black margin left of a tall photo
        {{500, 400}, stage, tall, {1.0, 1.0}}, // fitted 200 wide from x 300
        {{0, 0}, stage, wide, {0.0, 0.0}}, // fitted 800 × 400 fills the stage
        {{200, 300}, stage, noHeight, {0.5, 0.5}},
        {{200, 300}, stage, noWidth, {0.5, 0.5}},
        {{200, 300}, QSizeF(0, 0), tall, {0.5, 0.5}},
        {{qQNaN(), 3}, stage, tall, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        const QPointF p = CullView::focusAt(c.point, c.size, c.photo);
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        EXPECT_NEAR(p.x(), c.expected.x(), 1e-9) << c.point.x() << "," << c.point.y();
        EXPECT_NEAR(p.y(), c.expected.y(), 1e-9) << c.point.x() << "," << c.point.y();
    }
}

TEST_F(CullViewTest, HoverAimsTheLoupeAndADoubleClickOpensIt)
{
    makeLibrary(4);
    makeView();
    QWidget* stage = view->stage();
    ASSERT_GT(view->stageSize().width(), 0);
    QMouseEvent move(QEvent::MouseMove, QPointF(stage->width() - 1, stage->height() - 1), QPointF(), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(stage, &move);
    EXPECT_NEAR(view->loupeFocus().x(), 1.0, 0.01);
    EXPECT_NEAR(view->loupeFocus().y(), 1.0, 0.01);

    QTest::mouseDClick(stage, Qt::LeftButton, {}, QPoint(stage->width() / 2, stage->height() / 2));
    processEvents();
    ASSERT_TRUE(view->isShowingLoupe());
    ASSERT_TRUE(view->loupe());
    EXPECT_EQ(view->loupe()->asset().localIdentifier, idOf(0));
    EXPECT_NEAR(view->loupe()->focus().x(), 1.0, 0.01);
    EXPECT_FALSE(view->isFocused()) << "the loupe holds the keyboard";
    view->loupe()->closeButton()->click();
    processEvents();
    EXPECT_FALSE(view->isShowingLoupe());
    EXPECT_TRUE(view->isFocused());

    // Z toggles the same sheet.
    EXPECT_TRUE(type(u'Z'));
    EXPECT_TRUE(view->isShowingLoupe());
    EXPECT_TRUE(type(u'z'));
    EXPECT_FALSE(view->isShowingLoupe());
}

TEST_F(CullViewTest, TheLoupeKeepsItsPhotoAndClosesWhenItLeaves)
{
    makeLibrary(5);
    filters->setGrades({Filters::Grade::unrated});
    makeView();
    type(u'z');
    ASSERT_TRUE(view->loupe());
    QPointer<Loupe> loupe = view->loupe();
    // The stage moves on underneath; the loupe stays on its photo.
    focus.setID(idOf(3));
    processEvents();
    EXPECT_EQ(view->index(), 3);
    ASSERT_TRUE(loupe);
    EXPECT_EQ(loupe->asset().localIdentifier, idOf(0));
    // Rated elsewhere, the photo leaves the list: the loupe goes.
    rateElsewhere({idOf(0)}, 5);
    EXPECT_FALSE(view->isShowingLoupe());
    processEvents();
    EXPECT_FALSE(loupe);

    // Escape closes it wherever it reaches: the loupe, or the view behind it.
    int exits = 0;
    view->setOnExit([&] { ++exits; });
    type(u'z');
    ASSERT_TRUE(view->loupe());
    QTest::keyClick(view->loupe(), Qt::Key_Escape);
    processEvents();
    EXPECT_FALSE(view->isShowingLoupe());
    type(u'z');
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_FALSE(view->isShowingLoupe());
    EXPECT_EQ(exits, 0);
}

TEST_F(CullViewTest, TheViewTakesTheKeyboardBackButNeverFromATextField)
{
    makeLibrary(3);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    makeJudgements();
    view = std::make_unique<CullView>(&library, filters.get(), &monitor, &features, &focus, judgements.get(),
                                      judged.get(), &window, settings.get());
    layout->addWidget(view.get());
    field->setFocus();
    window.resize(1200, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    processEvents();
    // Shown while the field is being typed in: the field keeps the keyboard.
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(view->isFocused());

    view->setFocus();
    processEvents();
    ASSERT_TRUE(view->isFocused());
    log->clear();
    field->setFocus();
    processEvents();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(focusLines(), QStringList{QStringLiteral("false")});

    // From nothing, and from its own parts, it takes the keyboard back a turn later.
    view->setFocus();
    processEvents();
    log->clear();
    field->clearFocus();
    view->clearFocus();
    processEvents();
    EXPECT_TRUE(view->isFocused());
    view->filmStrip()->tileGrid()->setFocus();
    processEvents();
    EXPECT_TRUE(view->isFocused());
    EXPECT_EQ(focusLines(),
              (QStringList{QStringLiteral("false"), QStringLiteral("true"), QStringLiteral("false"),
                           QStringLiteral("true")}));
    (void)view.release(); // the window owns it
}
