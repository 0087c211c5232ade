/*
 * Plays the review of bursts by keyboard and mouse. A burst is shown as duels between its champion
 * on the left and the next challenger on the right; each pick changes both photos' weights, and
 * the winner meets the next photo until none is left. The tests compare three places that have to
 * agree: the widgets of the view, the stored Series with its champion and challenger index, and
 * the reviews with the ratings in the library. Photos are added and the library is started before
 * the bursts are stored, and events run after each input so that the next pair is on screen.
 */
#include "support/PairFixture.h"

#include "photos/Similarity.h"
#include "ui/common/AssetImage.h"
#include "ui/pairs/DuelArea.h"
#include "ui/pairs/DuelSide.h"
#include "ui/pairs/PairHeader.h"
#include "ui/pairs/PairView.h"
#include "ui/pairs/RejectionRate.h"

#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace corvellane::test {
namespace {

class PairViewTest : public PairFixture
{
protected:
    // The minimum size is a stored setting. Left at 2 by one test, it would let small bursts into
    // the next, which counts on the default of 3.
    ~PairViewTest() override { settings.remove(PairReview::minimumSizeKey); }

    // Waits until the window is active, since the tests check the focus and type without clicking
    // first. The default size puts the two sides next to each other.
    void makeView(QSize size = {1600, 900})
    {
        view = std::make_unique<PairView>(&similarity, &focus, judgements.get(), &settings);
        view->resize(size);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        processEvents();
    }
    // Keys go to the view itself, not to one of its sides, and the next pair is in place when this
    // returns.
    void key(Qt::Key code)
    {
        QTest::keyClick(view.get(), code);
        processEvents();
    }
    QString text(QLabel* label) const { return label->isVisible() ? label->text() : QString(); }
    PairHeader* header() const { return view->header(); }
    DuelArea* area() const { return view->area(); }
    // Follows the role, not the place: in the stacked layout this is still the champion, although
    // it is on top.
    QString left() const { return area()->champion()->asset().localIdentifier; }
    QString right() const { return area()->challenger()->asset().localIdentifier; }

    Similarity similarity;
    std::unique_ptr<PairView> view;
};

TEST_F(PairViewTest, TheKeyboardSettlesWholeBursts)
{
    addPhotos("a", 5);
    addPhotos("b", 2);
    startLibrary();
    Series* a = storeBurst("a", 5);
    Series* b = storeBurst("b", 2);
    // The second burst has only two photos and would be left out at the default of 3. The setting
    // is written before the view is made.
    settings.setInt(PairReview::minimumSizeKey, 2);
    makeView();
    ASSERT_EQ(view->page(), PairView::Page::duel);
    EXPECT_TRUE(view->hasFocus()) << "keys work without a click";
    EXPECT_EQ(header()->sizeLabel()->text(), QStringLiteral("5 photos"));
    // Every duel eliminates one photo, so five photos take four.
    EXPECT_EQ(header()->duelLabel()->text(), QStringLiteral("duel 1 of 4"));
    EXPECT_EQ(header()->burstsLabel()->text(), QStringLiteral("0 / 2 bursts"));
    EXPECT_EQ(focus.id(), QStringLiteral("a-0"));

    // Two fresh photos: the challenger wins on the right arrow.
    key(Qt::Key_Right);
    // The weights end up 0.25 above and below 2.5. As whole stars in the library, 2.75 becomes 3
    // and 2.25 becomes 2.
    EXPECT_DOUBLE_EQ(reviewOf("a-1")->weight(), 2.75);
    EXPECT_DOUBLE_EQ(reviewOf("a-0")->weight(), 2.25);
    EXPECT_EQ(libraryRating("a-1"), 3);
    EXPECT_EQ(libraryRating("a-0"), 2);
    EXPECT_EQ(left(), QStringLiteral("a-1")) << "the winner leads the next duel";
    EXPECT_EQ(right(), QStringLiteral("a-2"));
    EXPECT_EQ(focus.id(), QStringLiteral("a-1")) << "the focus follows the champion";

    // a-1 beats a-2 and a-3, which leaves a-4 as its opponent in the fourth duel. The right arrow
    // then makes a-4 the champion.
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    EXPECT_EQ(header()->duelLabel()->text(), QStringLiteral("duel 4 of 4"));
    key(Qt::Key_Right);
    EXPECT_TRUE(a->resolvedAt());
    EXPECT_EQ(a->championID(), QStringLiteral("a-4"));
    // The photos have the indexes 0 to 4, so 5 is one past the last and means that no challenger
    // is left.
    EXPECT_EQ(a->challengerIndex(), 5);

    // The next burst: one duel resolves it.
    EXPECT_EQ(header()->sizeLabel()->text(), QStringLiteral("2 photos"));
    EXPECT_EQ(header()->burstsLabel()->text(), QStringLiteral("1 / 2 bursts"));
    EXPECT_EQ(header()->progress()->value(), 1);
    key(Qt::Key_Left);
    EXPECT_TRUE(b->resolvedAt());
    EXPECT_EQ(view->page(), PairView::Page::allResolved);
    // With no pair on screen, no photo keeps the focus.
    EXPECT_FALSE(focus.hasID());

    // Keys with nothing to do are still taken, and change nothing.
    key(Qt::Key_Space);
    key(Qt::Key_N);
    EXPECT_FALSE(b->wasRejected());
}

TEST_F(PairViewTest, SpaceSkipsAndNRejects)
{
    addPhotos("a", 4);
    addPhotos("b", 3);
    startLibrary();
    Series* a = storeBurst("a", 4);
    Series* b = storeBurst("b", 3);
    makeView();

    key(Qt::Key_Right);
    // Rejects the whole burst in the middle, with two of its three duels still open. Ratings
    // already given are not taken back.
    key(Qt::Key_N);
    EXPECT_TRUE(a->wasRejected());
    EXPECT_TRUE(a->resolvedAt());
    EXPECT_EQ(reviewOf("a-1")->stars(), 3) << "the duel before stays";
    EXPECT_EQ(left(), QStringLiteral("b-0"));
    // Space passes over the whole burst, not one duel: b would need two, yet a single key resolves
    // it. Unlike N it doesn't count as a rejection, and no review is written.
    key(Qt::Key_Space);
    EXPECT_TRUE(b->resolvedAt());
    EXPECT_FALSE(b->wasRejected());
    EXPECT_EQ(reviewOf("b-0"), nullptr);
    EXPECT_EQ(view->page(), PairView::Page::allResolved);
}

TEST_F(PairViewTest, AClickAnywhereOnASidePicksItAndTheBadgeMarksTheLeader)
{
    addPhotos("a", 6, {1000, 3000}); // tall photos leave bands beside them
    startLibrary();
    // With six photos a duel is still open after the last pick, so one pick too many would give
    // the index 5 and not a finished burst.
    Series* a = storeBurst("a", 6);
    makeView();
    ASSERT_FALSE(area()->isStacked());
    EXPECT_TRUE(area()->champion()->badge()->isVisible());
    EXPECT_EQ(area()->champion()->badge()->text(), QStringLiteral("current leader"));
    // The challenger has no badge at all, so the pointer is null rather than leading to a hidden
    // label.
    EXPECT_EQ(area()->challenger()->badge(), nullptr);

    // The right pane's edge, far beside its photo.
    DuelSide* rightSide = area()->challenger();
    QTest::mouseClick(rightSide, Qt::LeftButton, {}, QPoint(rightSide->width() - 3, rightSide->height() / 2));
    processEvents();
    EXPECT_EQ(a->championID(), QStringLiteral("a-1"));
    EXPECT_EQ(left(), QStringLiteral("a-1")) << "the badge's pane now shows the new leader";

    // Picking the leader keeps it and only moves on to the next challenger. The index starts at 1,
    // is 2 after the first pick and 3 after this one.
    DuelSide* leftSide = area()->champion();
    QTest::mouseClick(leftSide, Qt::LeftButton, {}, QPoint(2, 2));
    processEvents();
    EXPECT_EQ(a->championID(), QStringLiteral("a-1"));
    EXPECT_EQ(a->challengerIndex(), 3);

    // A double click settles one duel: its second click is not a pick of the pair it brings.
    // As the system delivers one: a click, then the double click's own event.
    QTest::mouseClick(area()->champion(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseDClick(area()->champion(), Qt::LeftButton, {}, QPoint(2, 2));
    processEvents();
    EXPECT_EQ(a->championID(), QStringLiteral("a-1"));
    EXPECT_EQ(a->challengerIndex(), 4) << "one duel settled, not two";
}

TEST_F(PairViewTest, TheLayoutSwitchMovesTheSameSides)
{
    addPhotos("a", 3);
    startLibrary();
    storeBurst("a", 3);
    makeView({1600, 900});
    ASSERT_FALSE(area()->isStacked());
    // The side, its image and the ticket are remembered so that the checks after the resize can
    // tell moved widgets from new ones that look the same.
    DuelSide* top = area()->champion();
    AssetImage* image = top->image();
    const int ticket = image->ticket();
    EXPECT_LT(top->geometry().right(), area()->challenger()->geometry().left());

    // Now higher than wide, so the sides go one above the other.
    view->resize(900, 1000);
    processEvents();
    ASSERT_TRUE(area()->isStacked());
    EXPECT_EQ(area()->champion(), top);
    EXPECT_EQ(top->image(), image);
    EXPECT_EQ(image->ticket(), ticket) << "no new load for a move";
    EXPECT_LT(top->geometry().bottom(), area()->challenger()->geometry().top()) << "the champion on top";

    // The left arrow still picks the champion, now on top.
    key(Qt::Key_Left);
    EXPECT_EQ(left(), QStringLiteral("a-0"));
    EXPECT_EQ(right(), QStringLiteral("a-2"));
}

TEST_F(PairViewTest, TheKeyHintWrapsRatherThanLosingKeysInANarrowWindow)
{
    addPhotos("a", 3);
    startLibrary();
    storeBurst("a", 3);
    // The pair area of a 1280-point window beside the filter sidebar.
    makeView({1000, 800});
    QLabel* hint = nullptr;
    // The hint is recognised by how its text begins.
    for (QLabel* label : header()->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("←/→")))
            hint = label;
    }
    ASSERT_NE(hint, nullptr);
    EXPECT_LE(hint->geometry().right(), header()->contentsRect().right());
    const QRect room = hint->contentsRect();
    // Measures the text wrapped to the label's own width, with a height of 10000 that it can't
    // reach, so the result is the room it really needs.
    const QRect needed
        = hint->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, hint->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height()) << "every key of the hint is on screen";

    // Wrapped narrower still, it breaks between phrases only, never inside "N not a burst".
    const QStringList phrases{QStringLiteral("←/→ pick the better"), QStringLiteral("space to skip"),
                              QStringLiteral("N not a burst")};
    QTextLayout layout(hint->text(), hint->font());
    QTextOption option;
    // Breaks only between words, and a no-break space is no such place. That is what holds each
    // phrase together.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        // An invalid line means that the whole text has been laid out, which ends the loop.
        if (!line.isValid())
            break;
        line.setLineWidth(130);
        // The no-break spaces become ordinary ones, so that the pieces can be compared with the
        // phrases above. A line may hold several phrases or end in a separator, hence the split
        // and the test for empty pieces.
        const QString text = hint->text().mid(line.textStart(), line.textLength()).replace(QChar::Nbsp, u' ');
        for (const QString& piece : text.split(QStringLiteral("·"))) {
            if (!piece.trimmed().isEmpty()) {
                EXPECT_TRUE(phrases.contains(piece.trimmed())) << piece.toStdString();
            }
        }
    }
    layout.endLayout();
}

TEST_F(PairViewTest, EmptyStatesAndTheMinimumSize)
{
    addPhotos("a", 2);
    startLibrary();
    makeView();
    EXPECT_EQ(view->page(), PairView::Page::noBursts);

    // Stored while the view is open, so the view has to notice it. Two photos are below the
    // default of 3, which leaves nothing to review: the page is allResolved, with a message about
    // the threshold, and not a duel.
    storeBurst("a", 2);
    processEvents();
    ASSERT_EQ(view->page(), PairView::Page::allResolved);
    EXPECT_EQ(view->resolvedMessage()->text(),
              QStringLiteral("Bursts of 3 photos and up are reviewed. Lower the threshold to take smaller ones."));
    EXPECT_TRUE(PairView::initialAppearHandled());
    // The first view brings in the control with a delay, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return view->showsThresholdControl(); }));
    EXPECT_TRUE(view->resolvedStepper()->isVisible());

    // The stepper stores the new minimum and the waiting burst opens at once, without a new view.
    view->resolvedStepper()->setValue(2);
    processEvents();
    EXPECT_EQ(settings.intValue(PairReview::minimumSizeKey), 2);
    ASSERT_EQ(view->page(), PairView::Page::duel);
    EXPECT_EQ(header()->stepper()->value(), 2);
    EXPECT_EQ(header()->stepperLabel()->text(), QStringLiteral("from 2 photos"));
    EXPECT_EQ(header()->burstsLabel()->text(), QStringLiteral("0 / 1 burst")) << "one burst, in the singular";

    // A view made later shows the stepper at once.
    PairView later(&similarity, &focus, judgements.get(), &settings);
    EXPECT_TRUE(later.showsThresholdControl());
}

TEST_F(PairViewTest, TheHeaderShowsSensitivityAndRejectionRate)
{
    addPhotos("open", 3);
    startLibrary();
    // One burst has to stay open, or the view would leave the duel page that this test needs.
    storeBurst("open", 3);
    for (int i = 0; i < 5; ++i) {
        Series* done = storeBurst(QStringLiteral("done%1").arg(i), 2);
        done->setResolvedAt(1.0);
        // The first two of five are rejected, which gives the 2/5 below, a share of 40 percent
        // that already counts as high.
        done->setWasRejected(i < 2);
    }
    ASSERT_FALSE(context->save());
    makeView();
    ASSERT_EQ(view->page(), PairView::Page::duel);
    EXPECT_EQ(header()->thresholdLabel()->text(), QStringLiteral("0.42"));
    // The slider works in whole hundredths: 42 stands for 0.42, and setting it to 30 makes the
    // threshold 0.30.
    EXPECT_EQ(header()->slider()->value(), 42);

    RejectionRate* rate = header()->rejectionRate();
    EXPECT_TRUE(rate->isVisible());
    EXPECT_EQ(rate->text(), QStringLiteral("· 2/5 rejected"));
    EXPECT_TRUE(rate->isWarning());
    EXPECT_EQ(rate->toolTip(), QStringLiteral("High share — try lowering the sensitivity"));

    header()->slider()->setValue(30);
    EXPECT_FLOAT_EQ(similarity.threshold(), 0.30f);
    EXPECT_EQ(header()->thresholdLabel()->text(), QStringLiteral("0.30"));
    EXPECT_EQ(header()->slider()->minimum(), 25);
    EXPECT_EQ(header()->slider()->maximum(), 75);
}

} // namespace
} // namespace corvellane::test
