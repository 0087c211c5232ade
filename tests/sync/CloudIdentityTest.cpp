#include "sync/CloudIdentity.h"

#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"
#include "sync/LibrarySync.h"
#include "sync/SyncMerge.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// The in-memory library, noting the size of every question asked of it.
class CountingPhotoService : public MemoryPhotoService
{
public:
    QCoro::Task<QHash<QString, QString>> cloudIdentifiers(QStringList localIdentifiers) override
    {
        asked.push_back(localIdentifiers.size());
        return MemoryPhotoService::cloudIdentifiers(localIdentifiers);
    }
    std::vector<qsizetype> asked;
};

Asset sizedPhoto(const QString& id, qint64 size = 1000)
{
    Asset asset;
    asset.localIdentifier = id;
    asset.fileSize = size;
    asset.modified = 1'700'000'000;
    return asset;
}

QStringList identifiers(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("L%1").arg(i);
    return ids;
}

TEST(CloudIdentityChunks, ConsecutiveChunksInOrder)
{
    const QStringList five = identifiers(5);
    const auto sizes = [](const QList<QStringList>& chunks) {
        std::vector<qsizetype> out;
        for (const QStringList& chunk : chunks)
            out.push_back(chunk.size());
        return out;
    };
    EXPECT_EQ(CloudIdentity::chunked(five, 2), (QList<QStringList>{{"L0", "L1"}, {"L2", "L3"}, {"L4"}}));
    EXPECT_EQ(sizes(CloudIdentity::chunked(five, 0)), std::vector<qsizetype>{5});
    EXPECT_EQ(sizes(CloudIdentity::chunked(five, 5)), std::vector<qsizetype>{5});
    EXPECT_EQ(sizes(CloudIdentity::chunked(five, -3)), std::vector<qsizetype>{5});
    EXPECT_TRUE(CloudIdentity::chunked({}, 2).isEmpty());
}

TEST(CloudIdentityLookup, AsksTheLibraryInChunksOf2500)
{
    test::TestClock clock;
    struct Case
    {
        int count;
        std::vector<qsizetype> asked;
    };
    for (const Case& c : {Case{0, {}}, Case{2500, {2500}}, Case{2501, {2500, 1}}}) {
        SCOPED_TRACE(c.count);
        CountingPhotoService photos;
        const QStringList ids = identifiers(c.count);
        for (const QString& id : ids)
            photos.addAsset(sizedPhoto(id));
        std::optional<CloudIdentity::Map> map;
        auto lookup = [&]() -> QCoro::Task<> { map = co_await CloudIdentity::cloudIDs(&photos, ids); };
        auto running = lookup();
        clock.settle();
        ASSERT_TRUE(map);
        EXPECT_EQ(photos.asked, c.asked);
        EXPECT_EQ(map->size(), c.count);
        if (c.count > 2500) {
            EXPECT_EQ(map->value(QStringLiteral("L2500")), QStringLiteral("cloud:L2500"));
        }
    }
}

TEST(CloudIdentityLookup, TheSyncAsksAgainOnlyWhenTheLibraryContentChanged)
{
    test::TestClock clock;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    CountingPhotoService photos;
    photos.addAsset(sizedPhoto(QStringLiteral("A")));
    photos.addAsset(sizedPhoto(QStringLiteral("B")));
    PhotoLibrary library(&photos);
    auto starting = library.start();
    clock.settle();
    ASSERT_EQ(library.assetCount(), 2);
    LibrarySync sync(settings);

    std::optional<CloudIdentity::Map> map;
    const auto lookUp = [&] {
        map.reset();
        auto lookup = [&]() -> QCoro::Task<> { map = co_await sync.cloudIDs(&library); };
        auto running = lookup();
        clock.settle();
        EXPECT_TRUE(map);
    };
    const auto reload = [&] {
        library.reload();
        clock.advance(5);
    };

    lookUp();
    lookUp();
    EXPECT_EQ(photos.asked.size(), 1u);
    EXPECT_EQ(map->value(QStringLiteral("B")), QStringLiteral("cloud:B"));
    // Handing out the cached map leaves it in the cache.
    lookUp();
    EXPECT_EQ(photos.asked.size(), 1u);
    EXPECT_EQ(map->value(QStringLiteral("B")), QStringLiteral("cloud:B"));

    // One photo out and another in: the same number, other photos.
    photos.removeAsset(QStringLiteral("B"));
    photos.addAsset(sizedPhoto(QStringLiteral("C")));
    reload();
    ASSERT_TRUE(library.asset(QStringLiteral("C")));
    lookUp();
    EXPECT_EQ(photos.asked.size(), 2u);
    EXPECT_EQ(map->value(QStringLiteral("C")), QStringLiteral("cloud:C"));
    EXPECT_FALSE(map->contains(QStringLiteral("B")));

    // A file rewritten in place keeps its local identifier but not its cloud identifier.
    photos.removeAsset(QStringLiteral("C"));
    photos.addAsset(sizedPhoto(QStringLiteral("C"), 2000));
    reload();
    lookUp();
    EXPECT_EQ(photos.asked.size(), 3u);
}

// Identical copies share a cloud identifier: neither copy is named by it,
// in either direction, whatever the order of their local identifiers.
TEST(CloudIdentityCopies, AnIdentifierOfSeveralPhotosNamesNone)
{
    const CloudIdentity::Map map{{QStringLiteral("L1"), QStringLiteral("c0")},
                                 {QStringLiteral("L0"), QStringLiteral("c0")},
                                 {QStringLiteral("L2"), QStringLiteral("c2")}};
    qsizetype dropped = -1;
    EXPECT_EQ(CloudIdentity::withoutShared(map, &dropped),
              (CloudIdentity::Map{{QStringLiteral("L2"), QStringLiteral("c2")}}));
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(SyncMerge::localMap(map), (SyncMerge::LocalMap{{QStringLiteral("c2"), QStringLiteral("L2")}}));
    EXPECT_EQ(CloudIdentity::withoutShared({}, &dropped), CloudIdentity::Map());
    EXPECT_EQ(dropped, 0);
}

} // namespace
} // namespace corvellane
