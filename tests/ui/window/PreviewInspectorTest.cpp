#include "support/StoreTestSupport.h"
#include "support/WaitUntil.h"

#include "metadata/MetadataIndex.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "ui/common/AssetImage.h"
#include "ui/metadata/MetadataPanel.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/PreviewInspector.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

namespace corvellane {
namespace {

class PreviewInspectorTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        for (const char* id : {"A", "B", "C"}) {
            Asset asset;
            asset.localIdentifier = QString::fromLatin1(id);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(asset.localIdentifier);
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        judgements = std::make_unique<Judgements>(context, &library);
        judged = std::make_unique<JudgedReviews>(context, &library);
        preview = std::make_unique<FocusedPreview>(
            &focus, &library, &metadata, judgements.get(), judged.get(), [this] { ++fullScreens; },
            [](const QString&) {});
        preview->resize(390, 700);
        preview->show();
        inspector = preview->inspector();
    }

    Review* stored(const QString& id)
    {
        auto fetched = context->fetchWhere<Review>(Review::AssetID, id);
        return fetched.objects.empty() ? nullptr : fetched.objects.front();
    }

    void rate(const QString& id, double weight)
    {
        Review* review = Review::upsert(id, context, [weight](Review& r) { r.set(weight); });
        ASSERT_FALSE(context->save());
        // The library holds the stored stars, as once they were mirrored.
        library.setRating(int(review->stars()), id);
        QCoro::waitFor(library.writesSettled());
        processEvents();
    }

    // What the library was asked to do, in order: "rate A 3", "mark A", "unmark A".
    std::vector<QString> writes()
    {
        QCoro::waitFor(library.writesSettled());
        std::vector<QString> out;
        for (const PhotoChangeRequest& request : service.performed) {
            for (const auto& rating : request.ratings)
                out.push_back(QStringLiteral("rate %1 %2").arg(rating.localIdentifier).arg(rating.stars));
            for (const auto& edit : request.albums) {
                for (const QString& id : edit.add)
                    out.push_back(QStringLiteral("mark ") + id);
                for (const QString& id : edit.remove)
                    out.push_back(QStringLiteral("unmark ") + id);
            }
        }
        return out;
    }

    void click(QToolButton* cell)
    {
        QTest::mouseClick(cell, Qt::LeftButton);
        processEvents();
    }

    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    std::unique_ptr<JudgedReviews> judged;
    MetadataIndex metadata;
    Focus focus;
    int fullScreens = 0;
    std::unique_ptr<FocusedPreview> preview;
    PreviewInspector* inspector = nullptr;
};

TEST_F(PreviewInspectorTest, TheFocusDecidesThePhotoAndTheSelectionTheHint)
{
    EXPECT_TRUE(inspector->showsPlaceholder());
    EXPECT_EQ(inspector->hint(), QStringLiteral("click selects \u00b7 double-click for full screen"));

    focus.setID(QStringLiteral("gone/L0/001"));
    EXPECT_TRUE(inspector->showsPlaceholder()) << "an identifier the library does not hold";

    focus.setID(QStringLiteral("B"));
    focus.setSelection({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_FALSE(inspector->showsPlaceholder());
    EXPECT_EQ(inspector->asset()->localIdentifier, QStringLiteral("B"));
    EXPECT_EQ(inspector->hint(), QStringLiteral("selected 2 \u00b7 rating applies to the first"));

    // The photo leaves the library.
    service.removeAsset(QStringLiteral("B"));
    library.reload();
    test::StoreTest::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.assetCount() == 2; }));
    EXPECT_TRUE(inspector->showsPlaceholder());
}

TEST_F(PreviewInspectorTest, StarClicksRateThroughTheStoreThenTheLibrary)
{
    struct Case
    {
        const char* name;
        std::optional<double> before; // none: no Review at all
        int star;
        double weight;
        qint64 stars;
        qint64 judgements;
        bool writes;
    };
    const std::vector<Case> cases{
        {"no Review: star 3 creates it", std::nullopt, 3, 3, 3, 1, true},
        {"one star: star 1 clears to 0, still rated", 1.0, 1, 0, 0, 2, true},
        {"2.75 shows 3: star 3 sets 3, nothing to the library", 2.75, 3, 3, 3, 2, false},
        {"five stars down to two", 5.0, 2, 2, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("A");
        if (Review* old = stored(id)) {
            context->remove(old);
            ASSERT_FALSE(context->save());
        }
        if (c.before)
            rate(id, *c.before);
        service.performed.clear();
        focus.setID(id);
        click(inspector->starCell(c.star));

        Review* review = stored(id);
        ASSERT_TRUE(review);
        EXPECT_TRUE(review->isRated());
        EXPECT_DOUBLE_EQ(review->weight(), c.weight);
        EXPECT_EQ(review->stars(), c.stars);
        EXPECT_EQ(review->judgements(), c.judgements);
        EXPECT_EQ(context->fetchWhere<Review>(Review::AssetID, id).objects.size(), 1u) << "updated, not doubled";
        EXPECT_FALSE(context->hasChanges()) << "saved";
        EXPECT_EQ(writes(),
                  c.writes ? std::vector<QString>{QStringLiteral("rate A %1").arg(c.stars)} : std::vector<QString>{});
        EXPECT_EQ(inspector->weightLabel()->text(), QString::number(c.weight, 'f', 2));
        focus.clearID();
    }
}

TEST_F(PreviewInspectorTest, TheCellsShowTheStoredJudgement)
{
    rate(QStringLiteral("A"), 1.0);
    focus.setID(QStringLiteral("A"));
    EXPECT_EQ(inspector->starCell(1)->toolTip(), QStringLiteral("clear rating"));
    EXPECT_EQ(inspector->starCell(1)->property("on").toBool(), true);
    EXPECT_EQ(inspector->starCell(2)->property("on").toBool(), false);
    EXPECT_EQ(inspector->starCell(2)->toolTip(), QStringLiteral("2"));
    EXPECT_EQ(inspector->deletionCell()->toolTip(), QStringLiteral("to delete"));

    rate(QStringLiteral("B"), 0.4);
    focus.setID(QStringLiteral("B"));
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(inspector->starCell(n)->property("on").toBool()) << n;
    EXPECT_EQ(inspector->weightLabel()->text(), QStringLiteral("0.40"));
    EXPECT_EQ(inspector->starCell(1)->toolTip(), QStringLiteral("1"));

    focus.setID(QStringLiteral("C"));
    EXPECT_EQ(inspector->weightLabel()->text(), QString()) << "unjudged: no weight";
}

TEST_F(PreviewInspectorTest, TheTrashMarksAndUnmarksAndKeepsTheRating)
{
    rate(QStringLiteral("A"), 4.0);
    focus.setID(QStringLiteral("A"));
    service.performed.clear();

    click(inspector->deletionCell());
    EXPECT_TRUE(stored(QStringLiteral("A"))->markedForDeletion());
    EXPECT_EQ(inspector->deletionCell()->property("symbol").toString(), QStringLiteral("trash.fill"));
    click(inspector->deletionCell());
    EXPECT_FALSE(stored(QStringLiteral("A"))->markedForDeletion());
    EXPECT_EQ(inspector->deletionCell()->property("symbol").toString(), QStringLiteral("trash"));
    EXPECT_EQ(writes(), (std::vector<QString>{QStringLiteral("mark A"), QStringLiteral("unmark A")}));
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("A"))->weight(), 4.0);
    EXPECT_EQ(stored(QStringLiteral("A"))->judgements(), 1);

    // A photo without a Review gets one, marked.
    focus.setID(QStringLiteral("C"));
    click(inspector->deletionCell());
    ASSERT_TRUE(stored(QStringLiteral("C")));
    EXPECT_TRUE(stored(QStringLiteral("C"))->markedForDeletion());
    EXPECT_FALSE(stored(QStringLiteral("C"))->isRated());
}

TEST_F(PreviewInspectorTest, AJudgementTheStoreRefusesIsUndoneAndNeverReachesTheLibrary)
{
    rate(QStringLiteral("A"), 2.0);
    refuseReviewWrites();
    service.performed.clear();

    focus.setID(QStringLiteral("A"));
    click(inspector->starCell(5));
    EXPECT_EQ(inspector->weightLabel()->text(), QStringLiteral("2.00")) << "the stored rating shows again";
    click(inspector->deletionCell());
    EXPECT_FALSE(stored(QStringLiteral("A"))->markedForDeletion());
    focus.setID(QStringLiteral("B"));
    click(inspector->starCell(3));
    EXPECT_EQ(stored(QStringLiteral("B")), nullptr);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(writes().empty());

    auto other = open();
    const auto reviews = other->mainContext()->fetchAll<Review>().objects;
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_DOUBLE_EQ(reviews.front()->weight(), 2.0);
    EXPECT_FALSE(reviews.front()->markedForDeletion());
}

TEST_F(PreviewInspectorTest, TheMetadataPanelGetsTheRoomItsContentNeedsUpToHalfTheColumn)
{
    ASSERT_TRUE(Review::upsert(QStringLiteral("A"), context, [](Review& r) {
        r.setPanel(QStringLiteral(R"({"people":["Ada","Ben","Cyril","Dora"],"pets":["Rex"],
            "place":["Kraków","Lesser Poland","Poland"],"occasion":["Birthday"],
            "scenes":["outdoor","garden","table","cake","candles","balloons","grass","tree","sky"]})"));
    }));
    ASSERT_FALSE(context->save());
    auto* panel = new MetadataPanel(&metadata, context);
    inspector->setMetadataPanel(panel);
    focus.setID(QStringLiteral("A"));
    ASSERT_TRUE(test::waitUntil([&] { return metadata.current().has_value(); }));
    processEvents();

    for (const int height : {700, 1000}) {
        preview->resize(390, height);
        processEvents();
        const int content = panel->content()->heightForWidth(panel->content()->width());
        ASSERT_GT(content, 200) << "a record of several sections";
        EXPECT_GE(panel->height(), std::min(content, inspector->height() / 2) - 1) << "at " << height;
        EXPECT_LE(panel->height(), inspector->height() / 2) << "the preview keeps the rest";
    }
}

TEST_F(PreviewInspectorTest, ADoubleClickOnThePreviewAsksForFullScreen)
{
    focus.setID(QStringLiteral("A"));
    AssetImage* image = inspector->image();
    QTest::mouseClick(image, Qt::LeftButton);
    EXPECT_EQ(fullScreens, 0);
    QTest::mouseDClick(image, Qt::LeftButton);
    EXPECT_EQ(fullScreens, 1);
}

} // namespace
} // namespace corvellane
