#include "photos/AlbumSync.h"

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Log.h"
#include "support/StoreTestSupport.h"
#include "support/TestClock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

class AlbumSyncTest : public test::StoreTest
{
protected:
    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id).objects;
        return found.empty() ? nullptr : found.front();
    }

    MemoryPhotoService photos;
    PhotoLibrary library{&photos};
    AlbumSync albums{&library};
};

TEST_F(AlbumSyncTest, NoStarAlbumsChangeNothing)
{
    photos.addAlbum(QStringLiteral("corvellane \u2605 3"), {QStringLiteral("spaced")}); // not a star album
    EXPECT_EQ(albums.pull(context), 0);
    EXPECT_TRUE(context->fetchAll<Review>().objects.empty());
}

TEST_F(AlbumSyncTest, UnratedPhotosTakeTheirAlbumsStarsAndRatedOnesStay)
{
    Review::rate({QStringLiteral("rated")}, 1.0, context);
    Review::upsert(QStringLiteral("marked"), context, [](Review& r) { r.setMarkedForDeletion(true); });
    ASSERT_FALSE(context->save());
    photos.addAlbum(QStringLiteral("corvellane \u26052"), {QStringLiteral("both"), QStringLiteral("marked")});
    photos.addAlbum(QStringLiteral("corvellane \u26054"), {QStringLiteral("both")});
    photos.addAlbum(QStringLiteral("corvellane \u26055"), {QStringLiteral("rated"), QStringLiteral("new")});
    photos.addAlbum(QStringLiteral("corvellane \u26055"), {QStringLiteral("second album")});

    processEvents();
    QSignalSpy saves(container.get(), &ModelContainer::didSave);
    EXPECT_EQ(albums.pull(context), 3) << "one rating per photo";
    processEvents();
    EXPECT_EQ(saves.count(), 1) << "one save for the pull";
    EXPECT_EQ(review(QStringLiteral("rated"))->stars(), 1);
    EXPECT_EQ(review(QStringLiteral("both"))->stars(), 4) << "the album of most stars";
    EXPECT_EQ(review(QStringLiteral("both"))->judgements(), 1);
    EXPECT_EQ(review(QStringLiteral("marked"))->stars(), 2);
    EXPECT_EQ(review(QStringLiteral("new"))->stars(), 5);
    EXPECT_EQ(review(QStringLiteral("new"))->judgements(), 1);
    EXPECT_EQ(review(QStringLiteral("second album")), nullptr); // only the first of a title is read
    EXPECT_EQ(context->fetchAll<Review>().objects.size(), 4u);
}

TEST_F(AlbumSyncTest, ARefusedSaveRatesNothing)
{
    photos.addAlbum(QStringLiteral("corvellane \u26053"), {QStringLiteral("a"), QStringLiteral("b")});
    refuseReviewWrites();
    EXPECT_EQ(albums.pull(context), 0);
    EXPECT_FALSE(context->hasChanges());
    allowReviewWrites();
    EXPECT_EQ(albums.pull(context), 2);
    EXPECT_EQ(review(QStringLiteral("b"))->stars(), 3);
}

// The rated photos cannot be read (another program took the table away for a
// while): read as none, every album's stars would overwrite ratings made here.
// Nothing is set, the log says why, and the next pull with the table back works.
TEST_F(AlbumSyncTest, AStoreThatCannotBeReadSetsNothing)
{
    Review::rate({QStringLiteral("rated")}, 1.0, context);
    photos.addAlbum(QStringLiteral("corvellane \u26055"), {QStringLiteral("rated"), QStringLiteral("new")});
    const auto log = std::make_shared<CapturingLogSink>();
    const std::shared_ptr<LogSink> previous = Log::setSink(log);
    rawSql("ALTER TABLE Review RENAME TO ReviewAway;");
    EXPECT_EQ(albums.pull(context), 0);
    EXPECT_TRUE(
        log->lines().join(QLatin1Char('\n')).contains(QStringLiteral("cannot read the reviews for the star albums")));
    EXPECT_FALSE(context->hasChanges());
    Log::setSink(previous);
    rawSql("ALTER TABLE ReviewAway RENAME TO Review;");
    EXPECT_EQ(review(QStringLiteral("rated"))->stars(), 1);
    EXPECT_EQ(review(QStringLiteral("new")), nullptr);
    EXPECT_EQ(albums.pull(context), 1);
    EXPECT_EQ(review(QStringLiteral("rated"))->stars(), 1);
    EXPECT_EQ(review(QStringLiteral("new"))->stars(), 5);
}

} // namespace
} // namespace corvellane
