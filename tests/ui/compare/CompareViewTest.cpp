#include "support/StoreTestSupport.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"

#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "ui/compare/ComparePane.h"
#include "ui/compare/CompareView.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace corvellane::test {
namespace {

using Side = CompareView::Side;
using Pair = CompareView::Pair;
using Zoom = CompareZoom;

// The zoom arithmetic on its own.
TEST(CompareZoom, KeyStepsStayBetweenOneAndEightAndCarryThePan)
{
    Zoom z;
    std::vector<double> scales;
    for (int i = 0; i < 7; ++i) {
        z = z.stepped(Zoom::inFactor);
        scales.push_back(z.scale);
    }
    EXPECT_EQ(scales, (std::vector<double>{1.5, 2.25, 3.375, 5.0625, 7.59375, 8, 8}));

    Zoom moved{2, QPointF(10, -20), QPointF(4, 4)};
    Zoom in = moved.stepped(Zoom::inFactor);
    EXPECT_DOUBLE_EQ(in.scale, 3);
    EXPECT_EQ(in.offset, QPointF(15, -30));
    EXPECT_EQ(in.settled, in.offset) << "the next drag starts from the scaled pan";
    Zoom top{8, QPointF(10, 10), QPointF()};
    EXPECT_EQ(top.stepped(Zoom::inFactor).offset, QPointF(10, 10)) << "ratio 1 keeps the pan";

    for (double from : {1.0, 1.2, 1.5}) {
        Zoom out = Zoom{from, QPointF(7, 7), QPointF(7, 7)}.stepped(Zoom::outFactor);
        EXPECT_EQ(out, Zoom()) << from;
    }

    // Pinches go on from the scale the pane has, within 1...8, keeping the pan.
    Zoom four{4, QPointF(5, 5), QPointF(5, 5)};
    EXPECT_DOUBLE_EQ(four.pinched(1.1).scale, 4.4);
    EXPECT_DOUBLE_EQ(four.pinched(12).scale, 8);
    EXPECT_DOUBLE_EQ(four.pinched(0.1).scale, 1);
    EXPECT_EQ(four.pinched(0.1).offset, QPointF(5, 5));
    EXPECT_EQ(four.pinched(std::nan("")), four);

    Zoom dragged = Zoom().dragged(QPointF(50, 0)).dragEnded().dragged(QPointF(50, 0)).dragEnded();
    EXPECT_EQ(dragged.offset, QPointF(100, 0));
    EXPECT_EQ(dragged.settled, QPointF(100, 0));
}

class CompareViewTest : public StoreTest
{
protected:
    static QString idOf(int n) { return QStringLiteral("P%1/L0/001").arg(n, 2, 10, QLatin1Char('0')); }

    void SetUp() override
    {
        StoreTest::SetUp();
        for (int i = 0; i < 30; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(i);
            asset.creationDate = 1709294400.0 + 86400.0 * i;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
    }

    void makeView(std::optional<Pair> pair, std::vector<Asset> queue = {},
                  const QString& order = QStringLiteral("Library"))
    {
        if (queue.empty())
            queue = library.assets();
        judgements = std::make_unique<Judgements>(context, &library);
        judged = std::make_unique<JudgedReviews>(context, &library);
        view = std::make_unique<CompareView>(queue, &library, pair, order, judgements.get(), judged.get(), nullptr,
                                             &settings);
        spy = std::make_unique<QSignalSpy>(view.get(), &CompareView::pairChanged);
        view->resize(1200, 700);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        processEvents();
    }

    void key(int code, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view.get(), Qt::Key(code), modifiers);
        Q_UNUSED(text)
        processEvents();
    }

    Pair pair() const { return view->pair().value_or(Pair{}); }
    double scaleOf(Side side) const { return view->pane(side)->zoom().scale; }

    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }

    std::map<QString, int> ratingsWritten()
    {
        QCoro::waitFor(library.writesSettled());
        std::map<QString, int> written;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& rating : request.ratings)
                written[rating.localIdentifier] = rating.stars;
        return written;
    }

    void sendGesture(ComparePane* pane, double value)
    {
        const QPointF at(pane->width() / 2.0, pane->height() / 2.0);
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  pane->mapToGlobal(at), value, QPointF());
        QCoreApplication::sendEvent(pane, &event);
        processEvents();
    }

    void drag(ComparePane* pane, QPoint by)
    {
        const QPoint from(pane->width() / 2, pane->height() / 3);
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, pane->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(pane, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
        processEvents();
    }

    Settings settings{QStringLiteral("test-compare-")
                      + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    std::unique_ptr<JudgedReviews> judged;
    std::unique_ptr<CompareView> view;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(CompareViewTest, ZoomKeysFollowTheSharedZoomSetting)
{
    settings.remove(CompareView::sharedZoomKey);
    makeView(Pair{idOf(1), idOf(2)});
    ASSERT_TRUE(view->hasFocus()) << "the keys work without a click";
    EXPECT_TRUE(view->sharedZoom());
    EXPECT_FALSE(view->pane(Side::a)->badge()->isVisible());

    key(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view->left().scale, 1.5);
    EXPECT_DOUBLE_EQ(view->right().scale, 1) << "shared: only the left zoom changes";
    EXPECT_DOUBLE_EQ(scaleOf(Side::b), 1.5) << "and pane b shows it";
    EXPECT_TRUE(view->pane(Side::b)->badge()->isVisible());
    EXPECT_EQ(view->pane(Side::b)->badge()->text(), QStringLiteral("150%"));

    // Turned off: pane b shows its own zoom, which was never changed.
    view->sharedZoomSwitch()->click();
    EXPECT_FALSE(settings.boolValue(CompareView::sharedZoomKey, true));
    EXPECT_DOUBLE_EQ(scaleOf(Side::b), 1);
    EXPECT_FALSE(view->pane(Side::b)->badge()->isVisible());
    key(Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(scaleOf(Side::a), 2.25);
    EXPECT_DOUBLE_EQ(scaleOf(Side::b), 1.5);
    EXPECT_EQ(view->pane(Side::a)->badge()->text(), QStringLiteral("225%"));
    key(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(scaleOf(Side::a), 1.5);
    EXPECT_DOUBLE_EQ(scaleOf(Side::b), 1);

    view->sharedZoomSwitch()->click();
    key(Qt::Key_Plus);
    key(Qt::Key_0);
    EXPECT_EQ(view->left(), Zoom());
    EXPECT_EQ(view->right(), Zoom()) << "0 fits both, shared or not";
    EXPECT_TRUE(spy->isEmpty()) << "zooming leaves the pair alone";
}

TEST_F(CompareViewTest, ArrowsStepEachSideThroughTheQueue)
{
    makeView(Pair{idOf(0), idOf(28)});
    key(Qt::Key_Plus);
    key(Qt::Key_Right);
    EXPECT_EQ(pair(), (Pair{idOf(0), idOf(29)}));
    EXPECT_EQ(view->left(), Zoom()) << "a new photo is shown fitted";
    EXPECT_EQ(view->pane(Side::b)->asset()->localIdentifier, idOf(29));

    // At either end the pair and the zoom stay.
    key(Qt::Key_Plus);
    key(Qt::Key_Right);
    EXPECT_EQ(pair(), (Pair{idOf(0), idOf(29)}));
    EXPECT_DOUBLE_EQ(view->left().scale, 1.5);
    key(Qt::Key_Left, {}, Qt::ShiftModifier);
    EXPECT_EQ(pair(), (Pair{idOf(0), idOf(29)}));
    EXPECT_DOUBLE_EQ(view->left().scale, 1.5);

    key(Qt::Key_Right, {}, Qt::ShiftModifier);
    EXPECT_EQ(pair(), (Pair{idOf(1), idOf(29)}));
    key(Qt::Key_Left, {}, Qt::ControlModifier); // only Shift picks a side
    EXPECT_EQ(pair(), (Pair{idOf(1), idOf(28)}));

    // The chevrons do the same.
    view->stepButton(Side::a, -1)->click();
    view->stepButton(Side::b, +1)->click();
    EXPECT_EQ(pair(), (Pair{idOf(0), idOf(29)}));
    ASSERT_FALSE(spy->isEmpty());
    EXPECT_EQ(spy->last().at(0).value<std::optional<Pair>>(), (std::optional<Pair>(Pair{idOf(0), idOf(29)})));

    // Pane b may land on pane a's photo.
    for (int i = 0; i < 40; ++i)
        key(Qt::Key_Left);
    EXPECT_EQ(pair(), (Pair{idOf(0), idOf(0)}));
}

TEST_F(CompareViewTest, APhotoOutsideTheQueueCannotStep)
{
    std::vector<Asset> queue(library.assets().begin() + 5, library.assets().begin() + 10);
    makeView(Pair{idOf(1), idOf(6)}, queue, QString());
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("same set · 5"));
    key(Qt::Key_Right, {}, Qt::ShiftModifier);
    EXPECT_EQ(pair(), (Pair{idOf(1), idOf(6)}));
    key(Qt::Key_Right);
    EXPECT_EQ(pair(), (Pair{idOf(1), idOf(7)}));
}

TEST_F(CompareViewTest, SwapAndLeave)
{
    makeView(Pair{idOf(3), idOf(4)});
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("same set · 30 · Library"));
    key(Qt::Key_Plus);
    // The bar's buttons answer their shortcuts with a short press animation.
    key(Qt::Key_S);
    EXPECT_TRUE(waitUntil([&] { return pair() == Pair{idOf(4), idOf(3)}; }));
    EXPECT_EQ(view->left(), Zoom());
    view->swapButton()->click();
    EXPECT_EQ(pair(), (Pair{idOf(3), idOf(4)}));

    // The same photo on both sides: swapping changes nothing, the zoom stays.
    view->setPair(Pair{idOf(3), idOf(3)});
    key(Qt::Key_Plus);
    key(Qt::Key_S);
    QTest::qWait(150);
    EXPECT_DOUBLE_EQ(view->left().scale, 1.5);

    QSignalSpy closing(view.get(), &CompareView::closeRequested);
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return closing.count() == 1; }));
    view->leaveButton()->click();
    EXPECT_EQ(closing.count(), 2);
}

TEST_F(CompareViewTest, WithoutAPairNothingStepsButZoomStillWorks)
{
    makeView(std::nullopt);
    key(Qt::Key_Right);
    key(Qt::Key_S);
    EXPECT_FALSE(view->pair());
    EXPECT_FALSE(view->pane(Side::a)->asset());
    EXPECT_FALSE(view->pane(Side::a)->footer()->isVisible());
    key(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(scaleOf(Side::a), 1.5);
    for (const Asset& asset : library.assets())
        EXPECT_DOUBLE_EQ(view->stripOpacity(asset.localIdentifier), 0.55);

    // A strip click puts the photo into both panes.
    view->strip()->centreOn(12);
    processEvents();
    QTest::mouseClick(view->strip()->viewport(), Qt::LeftButton, {}, view->strip()->tileRect(12).center());
    EXPECT_EQ(pair(), (Pair{idOf(12), idOf(12)}));
    EXPECT_EQ(view->stripFrame(idOf(12)), 1) << "a photo in both panes wears pane a's frame";
    EXPECT_DOUBLE_EQ(view->stripOpacity(idOf(12)), 1);
}

TEST_F(CompareViewTest, StripClickFillsPaneBAndScrollsToIt)
{
    makeView(Pair{idOf(0), idOf(1)});
    TileGrid* strip = view->strip();
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->tileRect(3).center());
    EXPECT_EQ(pair(), (Pair{idOf(0), idOf(3)}));
    EXPECT_EQ(view->stripFrame(idOf(0)), 1);
    EXPECT_EQ(view->stripFrame(idOf(3)), 2);
    EXPECT_EQ(view->stripFrame(idOf(1)), 0);

    view->setPair(Pair{idOf(0), idOf(20)});
    ASSERT_TRUE(waitUntil([&] { return !strip->isAnimating(); }));
    EXPECT_EQ(strip->scrollOffset(), strip->tileLayout().centringOffset(20, strip->viewport()->width()));
    const int offset = strip->scrollOffset();
    key(Qt::Key_Right, {}, Qt::ShiftModifier); // pane a alone does not scroll
    processEvents();
    EXPECT_EQ(strip->scrollOffset(), offset);
}

TEST_F(CompareViewTest, StripShowsEachPhotoWholeOnBlack)
{
    QTemporaryDir dir;
    const Asset wide = test::writeTestPhoto(dir.filePath(QStringLiteral("wide.jpg")), 1200, 400, Qt::red);
    makeView(Pair{wide.localIdentifier, wide.localIdentifier}, {wide});
    TileGrid* strip = view->strip();
    const QRect tile = strip->tileRect(0);
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = strip->viewport()->grab().toImage();
            return qRed(shot.pixel(tile.center())) > 200;
        },
        10000));
    // A 3:1 photo fills the width of the square and leaves black above and below it,
    // inside the frame of the photo being compared.
    const QRgb above = shot.pixel(tile.center().x(), tile.top() + tile.height() / 6);
    EXPECT_LT(qRed(above) + qGreen(above) + qBlue(above), 30);
}

TEST_F(CompareViewTest, PointerPansAndPinchesFromTheCurrentScale)
{
    makeView(Pair{idOf(1), idOf(2)});
    ComparePane* b = view->pane(Side::b);
    drag(b, QPoint(8, 0));
    EXPECT_EQ(view->left(), Zoom()) << "a drag under 10 points does nothing";
    drag(b, QPoint(50, 0));
    drag(b, QPoint(50, 0));
    EXPECT_EQ(view->left().offset, QPointF(100, 0)) << "shared: pane b's drag moves both";
    EXPECT_EQ(view->pane(Side::a)->zoom().offset, QPointF(100, 0));

    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Plus); // 5.0625
    sendGesture(b, 0.2);
    EXPECT_DOUBLE_EQ(view->left().scale, 5.0625 * 1.2) << "a pinch goes on from the current scale";
    sendGesture(b, 1.0);
    EXPECT_DOUBLE_EQ(view->left().scale, 8);
    for (int i = 0; i < 10; ++i)
        sendGesture(b, -0.5);
    EXPECT_DOUBLE_EQ(view->left().scale, 1);

    view->setSharedZoom(false);
    QWheelEvent wheel(QPointF(10, 10), b->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(b, &wheel);
    EXPECT_GT(view->right().scale, 1.2);
    EXPECT_DOUBLE_EQ(view->left().scale, 1) << "apart, only the pane under the pointer zooms";
}

TEST_F(CompareViewTest, FooterStarsRateThroughTheStoreThenTheLibrary)
{
    Review::upsert(idOf(2), context, [](Review& r) { r.set(2.75); });
    Review::upsert(idOf(3), context, [](Review& r) { r.setMarkedForDeletion(true); });
    ASSERT_FALSE(context->save());
    // The library holds the stored stars, as it does once they were mirrored.
    library.setRating(3, idOf(2));
    QCoro::waitFor(library.writesSettled());
    service.performed.clear();
    makeView(Pair{idOf(1), idOf(2)});
    ComparePane* a = view->pane(Side::a);
    ComparePane* b = view->pane(Side::b);
    EXPECT_EQ(a->shownStars(), 0);
    EXPECT_FALSE(a->weightLabel()->isVisible());
    EXPECT_EQ(b->shownStars(), 3);
    EXPECT_EQ(b->weightLabel()->text(), QStringLiteral("2.75"));
    EXPECT_FALSE(a->dateLabel()->text().isEmpty());

    QTest::mouseClick(a->star(4), Qt::LeftButton);
    processEvents();
    ASSERT_TRUE(review(idOf(1)));
    EXPECT_DOUBLE_EQ(review(idOf(1))->weight(), 4);
    EXPECT_EQ(review(idOf(1))->judgements(), 1);
    EXPECT_EQ(a->shownStars(), 4);
    EXPECT_EQ(a->weightLabel()->text(), QStringLiteral("4.00"));
    EXPECT_EQ(ratingsWritten(), (std::map<QString, int>{{idOf(1), 4}}));

    // The same star again: one more judgement, nothing for the library.
    QTest::mouseClick(a->star(4), Qt::LeftButton);
    // 2.75 shows three stars: a click on the third changes no star.
    QTest::mouseClick(b->star(3), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(review(idOf(1))->judgements(), 2);
    EXPECT_DOUBLE_EQ(review(idOf(2))->weight(), 3);
    EXPECT_EQ(ratingsWritten(), (std::map<QString, int>{{idOf(1), 4}}));
    EXPECT_EQ(service.performed.size(), 1u);
    EXPECT_EQ(pair(), (Pair{idOf(1), idOf(2)})) << "rating moves no pane";

    // Marked but not rated: five dim stars and no weight.
    view->setPair(Pair{idOf(3), idOf(2)});
    EXPECT_EQ(a->shownStars(), 0);
    EXPECT_FALSE(a->weightLabel()->isVisible());
}

TEST_F(CompareViewTest, AStarTheStoreRefusesIsUndoneAndNeverReachesTheLibrary)
{
    Review::upsert(idOf(1), context, [](Review& r) { r.set(2); });
    ASSERT_FALSE(context->save());
    makeView(Pair{idOf(1), idOf(2)});
    view->show();
    processEvents();
    ComparePane* a = view->pane(Side::a);
    refuseReviewWrites();
    QTest::mouseClick(a->star(5), Qt::LeftButton);
    QTest::mouseClick(view->pane(Side::b)->star(3), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(review(idOf(1))->weight(), 2);
    EXPECT_EQ(a->shownStars(), 2);
    EXPECT_EQ(review(idOf(2)), nullptr);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(ratingsWritten().empty());
}

} // namespace
} // namespace corvellane::test
