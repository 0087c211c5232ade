// Select All and a digit over a folder of photos, killed once the key's note
// is whole and before most of its slices are stored: the next start stores
// the rest as the judgement made at the key, so stars another program gave a
// photo while the program was down, and another installation's ratings stamped
// after the key, stay; one merged before the key, however its peer's clock
// stamped it, is judged over.

#include "model/Review.h"
#include "photos/BulkJournal.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContext.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Log.h"
#include "support/FolderProgram.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "sync/NativeMemory.h"
#include "sync/SyncMerge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace corvellane::bulkrest {
namespace {

constexpr int photoCount = 12;

struct Program : test::FolderProgram
{
    Program(const QString& data, const QString& photos, bool folderWritable)
        : FolderProgram(data, photos)
    {
        setWritable(folderWritable);
        wire();
        // Two photos a slice: the first two go with the key, the rest a turn later.
        judgements->setBulkSlice(2);
        judgements->setBulkJournal(data + QStringLiteral("/bulk-judgements"));
        QCoro::waitFor(library->start());
        for (const Asset& asset : library->assets())
            ids.append(asset.localIdentifier);
    }

    // Tests run as root, for whom no permission bit blocks a write: a folder
    // "not writable" is one the service is told it cannot write.
    void setWritable(bool writable)
    {
        service->folderWritable = [writable](const QString&) { return writable; };
    }

    const Review* review(const QString& id) const
    {
        auto found = context()->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    std::optional<int> stored(const QString& id) const
    {
        const Review* found = review(id);
        return found && found->isRated() ? std::optional<int>(int(found->stars())) : std::nullopt;
    }
    QString sidecar(const QString& id) const { return XmpSidecar::pathFor(library->asset(id)->path); }

    QStringList ids; // in the library's order, which a key over all of them keeps
};

// Another installation's rating of these photos, stamped `stamp`, merged as a
// sync merges it.
void mergePeer(ModelContainer* container, const QStringList& ids, int stars, double stamp)
{
    SyncFile::Payload payload;
    payload.writtenAt = stamp;
    payload.deviceName = QStringLiteral("peer");
    CloudIdentity::Map toCloud;
    for (const QString& id : ids) {
        toCloud.insert(id, QStringLiteral("cloud-") + id);
        payload.ratings.push_back({QStringLiteral("cloud-") + id, double(stars), true, 1, stamp});
    }
    std::unique_ptr<ModelContext> own = container->makeContext();
    const SyncMerge::Merged merged = SyncMerge::mergeIncoming({payload}, toCloud, std::nullopt, own.get());
    EXPECT_FALSE(merged.rated.isEmpty());
}

// Of the rest (photos 2 on), 3 to 5 are rated 2 by another program while the
// program is down, and 6 and 7 get another installation's rating 1 stamped
// after the key, merged by the next start's sync; 8 held that installation's
// 3 before the key, stamped by a clock running ahead. The others, 8 too, take
// the key's 5, stamped with its time.
// The folder writable at the next start, or locked through the first run and
// the start (killed before its refusals came back), unlocked later.
TEST(BulkKeyRestAfterAKill, YieldsToWhatWasJudgedSinceTheKey)
{
    ImagingLibraries::initialize("tests");
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "folder locked" : "folder writable");
        QTemporaryDir data, photos;
        ASSERT_TRUE(data.isValid() && photos.isValid());
        for (int i = 0; i < photoCount; ++i)
            test::writeTestPhoto(photos.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 16, 12,
                                 QColor::fromHsv(i * 20, 120, 160));
        test::TestClock clock;
        QStringList ids;
        double keyedAt = 0;
        std::map<QString, std::optional<QByteArray>> atKill;
        {
            Program program(data.path(), photos.path(), true);
            program.settle(clock);
            ids = program.ids;
            ASSERT_EQ(ids.size(), photoCount);
            mergePeer(program.container.get(), {ids[8]}, 3, Clock::now() + 1000);
            program.settle(clock);
            program.setWritable(!locked);
            keyedAt = Clock::now();
            ASSERT_TRUE(program.judgements->rateMany(ids, 5.0));
            ASSERT_TRUE(program.judgements->isJudgingInBulk());
            atKill = test::notesAtKill(data.path());
        }
        test::putBackNotes(data.path(), atKill);
        clock.advance(100);

        // While down: another program's stars in the sidecars.
        for (int i = 3; i <= 5; ++i) {
            const QString path = photos.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            ASSERT_TRUE(XmpSidecar::writeRating(XmpSidecar::pathFor(path), 2));
        }

        auto log = std::make_shared<CapturingLogSink>();
        const std::shared_ptr<LogSink> previous = Log::setSink(log);
        Program program(data.path(), photos.path(), !locked);
        program.settle(clock);
        ASSERT_FALSE(program.judgements->isJudgingInBulk());
        if (locked) {
            program.setWritable(true);
            for (int retry = 0; retry < 4; ++retry) {
                program.settle(clock);
                clock.advance(20);
            }
            program.settle(clock);
        }
        // The start's sync reads the other installation's file.
        mergePeer(program.container.get(), {ids[6], ids[7]}, 1, keyedAt + 50);
        program.settle(clock);
        Log::setSink(previous);
        EXPECT_EQ(log->lines().filter(QStringLiteral("of a bulk rating an earlier run left unstored")).size(), 1)
            << qPrintable(log->lines().join(QLatin1Char('\n')));
        for (int i = 0; i < photoCount; ++i) {
            SCOPED_TRACE(i);
            const QString& id = ids[i];
            const bool edited = i >= 3 && i <= 5, merged = i == 6 || i == 7;
            EXPECT_EQ(program.stored(id), edited ? 2 : merged ? 1 : 5);
            // The merged rating's sidecar is the merge's to write.
            if (!merged) {
                EXPECT_EQ(XmpSidecar::readRating(program.sidecar(id)), edited ? 2 : 5);
            }
            if (!edited && !merged && i != 8) {
                EXPECT_EQ(program.review(id)->updatedAt(), keyedAt) << "stamped when it was judged";
            }
        }
        EXPECT_TRUE(program.library->unfinishedRatingWrites().isEmpty());
        EXPECT_FALSE(QFile::exists(data.path() + QStringLiteral("/bulk-judgements")));
    }
}

} // namespace
} // namespace corvellane::bulkrest
