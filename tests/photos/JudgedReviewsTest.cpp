#include "support/StoreTestSupport.h"

#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace corvellane {
namespace {

// A library in memory with photos "a" to "e", a store file of its own, and
// the index over both, made before any Review exists so that everything it
// learns afterwards arrives as changes.
class JudgedReviewsTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        library.setDelays(5, 5);
        for (const char* id : {"a", "b", "c", "d", "e"})
            service.addAsset(photo(QString::fromLatin1(id)));
        QCoro::waitFor(library.start());
        judged = std::make_unique<JudgedReviews>(context, &library);
    }

    static Asset photo(const QString& id)
    {
        Asset asset;
        asset.localIdentifier = id;
        asset.path = QStringLiteral("/photos/%1.jpg").arg(id);
        asset.creationDate = 1'600'000'000;
        return asset;
    }

    Review* find(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    void save(const std::function<void()>& change)
    {
        change();
        ASSERT_FALSE(context->save());
        processEvents();
    }
    Review* insert(const QString& id, bool rated, bool marked)
    {
        Review* review = context->insert(std::make_unique<Review>(id));
        review->setIsRated(rated);
        review->setMarkedForDeletion(marked);
        return review;
    }
    // The library drops or takes back photos and has read itself again.
    void libraryHolds(int count)
    {
        library.reload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.assetCount() == count; }));
        processEvents();
    }

    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<JudgedReviews> judged;
};

TEST_F(JudgedReviewsTest, ChangesGiveTheIndexThatAReadFromScratchGives)
{
    QSignalSpy changed(judged.get(), &JudgedReviews::changed);
    // Each step saves once. As soon as the main context takes the save in,
    // before anyone is told, the index kept up to date by changes holds
    // exactly what a new index reading every Review holds.
    auto sameAsFresh = [&] {
        const JudgedReviews fresh(context, &library);
        EXPECT_EQ(judged->byID(), fresh.byID());
        EXPECT_EQ(judged->markedIDs(), fresh.markedIDs());
        EXPECT_EQ(judged->marked(), fresh.marked()) << "the marked Reviews in store order";
        EXPECT_EQ(judged->toDeleteCount(), fresh.toDeleteCount());
    };
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"three photos rated, one of them marked",
         [&] {
             insert(QStringLiteral("a"), true, false);
             insert(QStringLiteral("b"), true, true);
             insert(QStringLiteral("c"), true, false);
         }},
        {"a photo only marked joins", [&] { insert(QStringLiteral("d"), false, true); }},
        {"a rated photo is marked", [&] { find(QStringLiteral("a"))->setMarkedForDeletion(true); }},
        {"a marked photo is unmarked but stays rated", [&] { find(QStringLiteral("b"))->setMarkedForDeletion(false); }},
        {"a photo only marked is unmarked and leaves", [&] { find(QStringLiteral("d"))->setMarkedForDeletion(false); }},
        {"it is marked again and comes back", [&] { find(QStringLiteral("d"))->setMarkedForDeletion(true); }},
        {"a rated photo is rated again", [&] { find(QStringLiteral("c"))->setWeight(4.5); }},
        {"a marked Review is deleted", [&] { context->remove(find(QStringLiteral("a"))); }},
        {"its photo is judged anew, in a new row", [&] { insert(QStringLiteral("a"), false, true); }},
        {"one save joins, changes and removes at once",
         [&] {
             insert(QStringLiteral("e"), true, true);
             find(QStringLiteral("c"))->setIsRated(false);
             context->remove(find(QStringLiteral("d")));
         }},
    };
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        const int before = int(changed.size());
        const quint64 revision = judged->revision();
        int merges = 0;
        const auto merging = QObject::connect(context, &ModelContext::merged, [&] {
            ++merges;
            EXPECT_GT(judged->revision(), revision);
            EXPECT_EQ(changed.size(), before);
            sameAsFresh();
        });
        save(change);
        QObject::disconnect(merging);
        EXPECT_EQ(merges, 1);
        EXPECT_EQ(changed.size(), before + 1) << "one change, told once";
        sameAsFresh();
    }
    EXPECT_EQ(judged->byID().keys().size(), 3); // a, b, e
    EXPECT_EQ(judged->markedIDs(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("e")}));

    // A Review neither rated nor marked is no judgement: nothing to tell.
    const int before = int(changed.size());
    save([&] { insert(QStringLiteral("unjudged"), false, false); });
    EXPECT_EQ(changed.size(), before);
    EXPECT_EQ(judged->review(QStringLiteral("unjudged")), nullptr);
}

TEST_F(JudgedReviewsTest, AMarkCountsToDeleteOnlyWhileItsPhotoIsInTheLibrary)
{
    save([&] {
        insert(QStringLiteral("a"), false, true);
        insert(QStringLiteral("b"), true, true);
        insert(QStringLiteral("c"), true, false);
        insert(QStringLiteral("gone"), false, true); // a photo the library never held
    });
    EXPECT_EQ(judged->markedIDs().size(), 3);
    EXPECT_EQ(judged->toDeleteCount(), 2);

    service.removeAsset(QStringLiteral("b"));
    libraryHolds(4);
    EXPECT_EQ(judged->toDeleteCount(), 1) << "the photo left: its mark is not counted";
    EXPECT_TRUE(judged->markedIDs().contains(QStringLiteral("b"))) << "the mark itself stays";

    service.addAsset(photo(QStringLiteral("b")));
    libraryHolds(5);
    EXPECT_EQ(judged->toDeleteCount(), 2) << "the photo is back: so is its mark";

    save([&] { find(QStringLiteral("a"))->setMarkedForDeletion(false); });
    EXPECT_EQ(judged->toDeleteCount(), 1);
    EXPECT_EQ(judged->marked().size(), 2u);
}

} // namespace
} // namespace corvellane
