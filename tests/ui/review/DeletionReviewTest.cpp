#include "support/ScopedEnv.h"
#include "support/StoreTestSupport.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"

#include "model/Review.h"
#include "photos/DeletionReviewState.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "ui/review/DeletionReview.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

namespace corvellane::test {
namespace {

// Common to both libraries: the store, the reviews and the sheet.
class ReviewSheet : public StoreTest
{
protected:
    void judge(const QString& id, std::optional<double> rating, bool marked)
    {
        Review* r = Review::upsert(id, context, [&](Review& x) {
            if (rating)
                x.set(*rating);
            x.setMarkedForDeletion(marked);
        });
        ASSERT_TRUE(r);
        ASSERT_FALSE(context->save());
        processEvents();
    }

    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }

    void openSheet(PhotoLibrary& library)
    {
        judgements = std::make_unique<Judgements>(context, &library);
        judged = std::make_unique<JudgedReviews>(context, &library);
        sheet = std::make_unique<DeletionReview>(&library, judgements.get(), judged.get());
        sheet->show();
        settle();
    }

    // Until the list and its sizes stand still.
    void settle()
    {
        ASSERT_TRUE(
            waitUntil([&] { return sheet->state().sizes().size() == qsizetype(sheet->state().assets().size()); }));
        processEvents();
    }

    void clickUnmark(qsizetype index)
    {
        QTest::mouseClick(sheet->tileGrid()->viewport(), Qt::LeftButton, {}, sheet->unmarkRect(index).center());
    }

    void pressDelete() { QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton); }

    std::unique_ptr<Judgements> judgements;
    std::unique_ptr<JudgedReviews> judged;
    std::unique_ptr<DeletionReview> sheet;
};

// ---- over a library in memory: the sheet's own rules

class DeletionReviewTest : public ReviewSheet
{
protected:
    static QString idOf(int n) { return QStringLiteral("P%1/L0/001").arg(n); }

    void makeLibrary(int count)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(i);
            asset.creationDate = 1709294400.0 + i;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
    }

    std::map<QString, bool> marksWritten()
    {
        QCoro::waitFor(library.writesSettled());
        std::map<QString, bool> written;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& edit : request.albums) {
                for (const QString& id : edit.add)
                    written[id] = true;
                for (const QString& id : edit.remove)
                    written[id] = false;
            }
        return written;
    }

    // The sheet goes before the library it asks for images.
    void TearDown() override { sheet.reset(); }

    MemoryPhotoService service;
    PhotoLibrary library{&service};
};

TEST_F(DeletionReviewTest, ListsMarkedPhotosInLibraryOrderWithTheirBurstSizes)
{
    makeLibrary(5);
    judge(idOf(3), 4, true);
    judge(idOf(1), std::nullopt, true);
    judge(idOf(0), 2, false);
    judge(QStringLiteral("GONE/L0/001"), std::nullopt, true); // not in the library
    openSheet(library);
    EXPECT_EQ(sheet->state().assetIDs(), (QStringList{idOf(1), idOf(3)}));
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("To delete: 2"));
    EXPECT_EQ(sheet->deleteButton()->text(), QStringLiteral("Delete 2"));
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_FALSE(sheet->noteLabel()->text().startsWith(QStringLiteral("A burst")));
    EXPECT_TRUE(sheet->burstBadgeRect(0).isEmpty());

    // A library that deletes a whole burst with the photo standing for it.
    judge(idOf(4), std::nullopt, true);
    sheet->state().setBurstSize([&](const Asset& asset) { return asset.localIdentifier == idOf(3) ? 5 : 1; });
    settle();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("To delete: 7 photos (3 marked, bursts in full)"));
    EXPECT_EQ(sheet->deleteButton()->text(), QStringLiteral("Delete 7"));
    EXPECT_TRUE(sheet->noteLabel()->text().startsWith(QStringLiteral("A burst is deleted as a whole.")));
    EXPECT_TRUE(sheet->burstBadgeRect(0).isEmpty());
    EXPECT_FALSE(sheet->burstBadgeRect(1).isEmpty());
    EXPECT_EQ(DeletionReviewState::burstText(5), QStringLiteral("burst · 5"));
}

TEST_F(DeletionReviewTest, MarksOfPhotosThatLeftTheLibraryAreCountedAndCanBeCleared)
{
    makeLibrary(4);
    judge(idOf(1), 3, true);
    judge(idOf(2), 4, true);
    judge(idOf(3), std::nullopt, true);
    openSheet(library);
    EXPECT_TRUE(sheet->state().orphanIDs().isEmpty());
    EXPECT_FALSE(sheet->clearOrphansButton()->isVisible());

    // Two marked photos leave the library (another program deleted them).
    service.removeAsset(idOf(2));
    service.removeAsset(idOf(3));
    library.reload();
    ASSERT_TRUE(waitUntil([&] { return library.assetCount() == 2; }));
    settle();
    EXPECT_EQ(sheet->state().assetIDs(), QStringList{idOf(1)});
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("To delete: 1"));
    EXPECT_EQ(sheet->state().orphanIDs(), (QStringList{idOf(2), idOf(3)}));
    EXPECT_EQ(sheet->orphanLabel()->text(), QStringLiteral("2 marked photos are no longer in the library."));
    ASSERT_TRUE(sheet->clearOrphansButton()->isVisible());

    QTest::mouseClick(sheet->clearOrphansButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->state().orphanIDs().isEmpty(); }));
    processEvents();
    EXPECT_FALSE(sheet->clearOrphansButton()->isVisible());
    EXPECT_FALSE(review(idOf(2))->markedForDeletion());
    EXPECT_EQ(review(idOf(2))->stars(), 4) << "only the mark goes";
    EXPECT_FALSE(review(idOf(3))->markedForDeletion());
    EXPECT_TRUE(review(idOf(1))->markedForDeletion()) << "a photo still in the library keeps its mark";
    EXPECT_EQ(sheet->state().assetIDs(), QStringList{idOf(1)});
}

TEST_F(DeletionReviewTest, EmptyListOffersNothingToDelete)
{
    makeLibrary(2);
    openSheet(library);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("To delete: 0"));
    EXPECT_EQ(sheet->deleteButton()->text(), QStringLiteral("Delete 0"));
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
}

TEST_F(DeletionReviewTest, UnmarkTakesOnePhotoOutAndKeepsItsRating)
{
    makeLibrary(3);
    judge(idOf(0), 4, true);
    judge(idOf(2), std::nullopt, true);
    openSheet(library);
    const double stamped = review(idOf(0))->updatedAt();
    clickUnmark(0);
    ASSERT_TRUE(waitUntil([&] { return sheet->state().assetIDs() == QStringList{idOf(2)}; }));
    Review* kept = review(idOf(0));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->markedForDeletion());
    EXPECT_EQ(kept->stars(), 4);
    EXPECT_EQ(kept->updatedAt(), stamped);
    EXPECT_EQ(marksWritten()[idOf(0)], false);
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays open";

    // A click beside the button does nothing.
    QTest::mouseClick(sheet->tileGrid()->viewport(), Qt::LeftButton, {}, sheet->tileGrid()->tileRect(0).center());
    processEvents();
    EXPECT_EQ(sheet->state().assetIDs(), QStringList{idOf(2)});
}

TEST_F(DeletionReviewTest, AnUnmarkingTheStoreRefusesKeepsThePhotoListed)
{
    makeLibrary(2);
    judge(idOf(0), 4, true);
    openSheet(library);
    refuseReviewWrites();
    clickUnmark(0);
    processEvents();
    EXPECT_TRUE(review(idOf(0))->markedForDeletion());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(sheet->state().assetIDs(), QStringList{idOf(0)});
    EXPECT_TRUE(marksWritten().empty());
}

// The sizes belong to a list, not to a number: unmarking one photo and marking
// another in the same save must not leave Delete on with the old sizes.
TEST_F(DeletionReviewTest, DeleteFollowsTheSetOfMarkedPhotos)
{
    makeLibrary(3);
    judge(idOf(0), std::nullopt, true);
    judge(idOf(1), std::nullopt, true);
    openSheet(library);
    sheet->state().setBurstSize([&](const Asset& asset) { return asset.localIdentifier == idOf(1) ? 4 : 1; });
    settle();
    ASSERT_EQ(sheet->deleteButton()->text(), QStringLiteral("Delete 5"));

    Review::upsert(idOf(1), context, [](Review& r) { r.setMarkedForDeletion(false); });
    Review::upsert(idOf(2), context, [](Review& r) { r.setMarkedForDeletion(true); });
    ASSERT_FALSE(context->save());
    bool sawWaiting = false;
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
        const QStringList ids = sheet->state().assetIDs();
        if (ids == QStringList{idOf(0), idOf(2)} && !sheet->state().canDelete())
            sawWaiting = true;
        if (sheet->state().canDelete()) {
            const QStringList sized = sheet->state().sizes().keys();
            EXPECT_EQ(QSet<QString>(sized.cbegin(), sized.cend()), QSet<QString>(ids.cbegin(), ids.cend()))
                << "stale sizes on turn " << turn;
        }
    }
    EXPECT_TRUE(sawWaiting) << "Delete waits for the sizes of the new list";
    EXPECT_EQ(sheet->deleteButton()->text(), QStringLiteral("Delete 2"));
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
}

TEST_F(DeletionReviewTest, FailureShowsTheReasonAndTheNextPressClearsIt)
{
    makeLibrary(3);
    judge(idOf(0), 3, true);
    judge(idOf(1), std::nullopt, true);
    service.undeletable = {idOf(0), idOf(1)};
    openSheet(library);
    pressDelete();
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isDeleting(); }));
    processEvents();
    EXPECT_EQ(sheet->noteLabel()->text(), QStringLiteral("Couldn't delete: the file could not be moved to the trash"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(review(idOf(0))->markedForDeletion());
    EXPECT_EQ(review(idOf(0))->stars(), 3);
    EXPECT_EQ(sheet->state().assetIDs().size(), 2);

    // The user declines the confirmation: silently back, the old message gone.
    service.confirmDeletion = false;
    pressDelete();
    EXPECT_FALSE(sheet->state().error()) << "a new press clears the message first";
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isDeleting(); }));
    EXPECT_FALSE(sheet->state().error());
    EXPECT_FALSE(sheet->noteLabel()->text().startsWith(QStringLiteral("Couldn't")));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(service.find(idOf(0)) != nullptr, true);

    service.confirmDeletion = true;
    service.undeletable.clear();
    QSignalSpy accepted(sheet.get(), &QDialog::accepted);
    pressDelete();
    ASSERT_TRUE(waitUntil([&] { return accepted.count() == 1; }));
    EXPECT_FALSE(sheet->isVisible()) << "a full deletion closes the sheet";
    processEvents();
    EXPECT_FALSE(review(idOf(0)));
    EXPECT_FALSE(review(idOf(1)));
}

TEST_F(DeletionReviewTest, PartialDeletionSaysHowManyFailedAndKeepsTheirJudgements)
{
    makeLibrary(4);
    judge(idOf(0), 5, true);
    judge(idOf(1), 2, true);
    judge(idOf(2), std::nullopt, true);
    service.undeletable = {idOf(1)};
    openSheet(library);
    pressDelete();
    // While the library works, nothing can change what it was asked to delete.
    EXPECT_TRUE(sheet->state().isDeleting());
    EXPECT_FALSE(sheet->closeButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_TRUE(sheet->deleteButton()->text().isEmpty());
    clickUnmark(0);
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(review(idOf(0))->markedForDeletion());

    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isDeleting(); }));
    ASSERT_TRUE(waitUntil([&] { return sheet->state().assetIDs() == QStringList{idOf(1)}; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->noteLabel()->text(),
              QStringLiteral("Deleted 2 of 3 photos; couldn't delete 1: the file could not be moved to the trash"));
    EXPECT_FALSE(review(idOf(0)));
    EXPECT_FALSE(review(idOf(2)));
    ASSERT_TRUE(review(idOf(1)));
    EXPECT_TRUE(review(idOf(1))->markedForDeletion());
    EXPECT_EQ(review(idOf(1))->stars(), 2);
    EXPECT_TRUE(sheet->closeButton()->isEnabled());
}

// ---- over a real folder: files go to a trash of the test's own

class DeletionReviewFolderTest : public ReviewSheet
{
protected:
    void SetUp() override
    {
        ReviewSheet::SetUp();
        ImagingLibraries::initialize("tests");
        ASSERT_TRUE(photos.isValid() && data.isValid() && home.isValid());
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            writeTestPhoto(photos.filePath(QString::fromLatin1(name)), 64, 48);
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos.path())->toJson());
        service = std::make_unique<FolderPhotoService>(settings, data.filePath(QStringLiteral("photos.catalog")));
        // Slow enough that the watcher does not answer a removal before the sheet does.
        service->setWatchQuietInterval(5000);
        service->confirmDeletion = [this](int count) {
            confirmations.push_back(count);
            return confirm;
        };
        library = std::make_unique<PhotoLibrary>(service.get());
        QCoro::waitFor(library->start());
        ASSERT_EQ(library->assets().size(), 3u);
        for (const Asset& asset : library->assets())
            ids[QFileInfo(asset.path).fileName()] = asset.localIdentifier;
    }

    void TearDown() override
    {
        sheet.reset();
        library.reset();
        service.reset();
    }

    QString trash() const { return home.filePath(QStringLiteral("Trash")); }

    QTemporaryDir photos, data, home;
    ScopedEnv dataHome{"XDG_DATA_HOME", home.path().toUtf8()};
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    std::unique_ptr<FolderPhotoService> service;
    std::unique_ptr<PhotoLibrary> library;
    std::map<QString, QString> ids; // file name -> local identifier
    std::vector<int> confirmations;
    bool confirm = true;
};

TEST_F(DeletionReviewFolderTest, DeletesExactlyTheMarkedFilesIntoTheTrash)
{
    judge(ids["a.jpg"], 1, true);
    judge(ids["c.jpg"], std::nullopt, true);
    judge(ids["b.jpg"], 4, false);
    openSheet(*library);
    ASSERT_EQ(sheet->state().assetIDs().size(), 2);

    // Declined: nothing moves, nothing is said.
    confirm = false;
    pressDelete();
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isDeleting(); }));
    EXPECT_EQ(confirmations, std::vector<int>{2});
    EXPECT_FALSE(sheet->state().error());
    EXPECT_TRUE(QFile::exists(photos.filePath(QStringLiteral("a.jpg"))));
    EXPECT_TRUE(sheet->isVisible());

    confirm = true;
    pressDelete();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    for (const char* name : {"a.jpg", "c.jpg"}) {
        const QString file = QString::fromLatin1(name);
        EXPECT_FALSE(QFile::exists(photos.filePath(file))) << name;
        EXPECT_TRUE(QFile::exists(trash() + QStringLiteral("/files/") + file)) << name;
        QFile info(trash() + QStringLiteral("/info/") + file + QStringLiteral(".trashinfo"));
        ASSERT_TRUE(info.open(QIODevice::ReadOnly)) << name;
        const QByteArray text = info.readAll();
        EXPECT_TRUE(text.startsWith("[Trash Info]\n")) << text.constData();
        EXPECT_TRUE(text.contains("Path=" + QUrl::toPercentEncoding(photos.filePath(file), "/"))) << text.constData();
        EXPECT_TRUE(text.contains("DeletionDate=")) << text.constData();
    }
    EXPECT_TRUE(QFile::exists(photos.filePath(QStringLiteral("b.jpg"))));
    processEvents();
    EXPECT_FALSE(review(ids["a.jpg"]));
    EXPECT_FALSE(review(ids["c.jpg"]));
    ASSERT_TRUE(review(ids["b.jpg"]));
    EXPECT_EQ(review(ids["b.jpg"])->stars(), 4);
    ASSERT_EQ(library->assets().size(), 1u);
    EXPECT_EQ(library->assets()[0].localIdentifier, ids["b.jpg"]);

    // A store opened afresh agrees.
    auto reopened = StoreTest::open();
    ASSERT_TRUE(reopened);
    auto stored = reopened->mainContext()->fetchAll<Review>();
    ASSERT_EQ(stored.objects.size(), 1u);
    EXPECT_EQ(stored.objects[0]->assetID(), ids["b.jpg"]);
}

TEST_F(DeletionReviewFolderTest, FilesThatCannotMoveKeepTheirMarksAndAreNamed)
{
    judge(ids["b.jpg"], 3, true);
    openSheet(*library);
    // Another program takes b.jpg away before the library notices.
    ASSERT_TRUE(QFile::remove(photos.filePath(QStringLiteral("b.jpg"))));
    pressDelete();
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isDeleting(); }));
    ASSERT_TRUE(sheet->state().error());
    EXPECT_TRUE(sheet->state().error()->startsWith(DeletionReviewState::errorPrefix))
        << sheet->state().error()->toStdString();
    EXPECT_GT(sheet->state().error()->size(), DeletionReviewState::errorPrefix.size());
    EXPECT_EQ(sheet->noteLabel()->text(), *sheet->state().error());
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(review(ids["b.jpg"]));
    EXPECT_TRUE(review(ids["b.jpg"])->markedForDeletion());

    // With a photo that can go: it goes, and the message counts both.
    judge(ids["a.jpg"], 2, true);
    ASSERT_TRUE(waitUntil([&] { return sheet->state().assetIDs().size() == 2 && sheet->state().canDelete(); }));
    pressDelete();
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().isDeleting(); }));
    processEvents();
    ASSERT_TRUE(sheet->state().error());
    EXPECT_TRUE(sheet->state().error()->startsWith(QStringLiteral("Deleted 1 of 2 photos; couldn't delete 1: ")))
        << sheet->state().error()->toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(QFile::exists(trash() + QStringLiteral("/files/a.jpg")));
    EXPECT_TRUE(QFile::exists(photos.filePath(QStringLiteral("c.jpg"))));
    EXPECT_FALSE(review(ids["a.jpg"]));
    ASSERT_TRUE(review(ids["b.jpg"]));
    EXPECT_TRUE(review(ids["b.jpg"])->markedForDeletion());
    EXPECT_EQ(review(ids["b.jpg"])->stars(), 3);
}

} // namespace
} // namespace corvellane::test
