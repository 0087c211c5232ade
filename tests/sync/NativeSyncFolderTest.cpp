#include "sync/NativeSync.h"

#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "support/StoreTestSupport.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"
#include "sync/NativeMemory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using test::waitUntil;

// A sidecar as darktable leaves it: its own properties, the rating as an attribute.
void writeDarktableSidecar(const QString& path, int stars)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
                              " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                              "  <rdf:Description rdf:about=\"\"\n"
                              "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                              "    xmlns:darktable=\"http://darktable.sf.net/\"\n"
                              "   xmp:Rating=\"%1\"\n"
                              "   darktable:xmp_version=\"5\"\n"
                              "   darktable:history_end=\"0\"/>\n"
                              " </rdf:RDF>\n"
                              "</x:xmpmeta>\n"
                              "<?xpacket end=\"w\"?>\n")
                   .arg(stars)
                   .toUtf8());
}

// Another program changes a sidecar's rating, as a user would with exiftool.
bool setRatingWithExiftool(const QString& sidecar, int stars)
{
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        return XmpSidecar::writeRating(sidecar, stars); // exiv2, as another program would
    QProcess process;
    process.start(exiftool,
                  {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                   QStringLiteral("-XMP-xmp:Rating=%1").arg(stars), sidecar});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The program over a real folder of photos with sidecars and a real store:
// every object made anew by launch(), over the same files.
class NativeSyncFolderTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ImagingLibraries::initialize("tests");
        ASSERT_TRUE(photos.isValid() && data.isValid());
        for (const char* name : {"one.jpg", "two.jpg", "three.jpg"})
            test::writeTestPhoto(photos.filePath(QString::fromLatin1(name)), 40, 30);
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos.path())->toJson());
    }

    void TearDown() override { quit(); }

    void launch()
    {
        if (!container) {
            container = open();
            ASSERT_TRUE(container);
            context = container->mainContext();
        }
        memory = std::make_unique<NativeMemory>(folder.filePath(NativeMemory::fileName), settings);
        service = std::make_unique<FolderPhotoService>(settings, data.filePath(QStringLiteral("photos.catalog")));
        service->setWatchQuietInterval(30);
        library = std::make_unique<PhotoLibrary>(service.get());
        library->setDelays(40, 60);
        judgements = std::make_unique<Judgements>(context, library.get());
        library->onNativeSnapshot
            = [this](const PhotoLibrary::NativeSnapshot& s) { NativeSync::apply(s, context, *memory); };
        QCoro::waitFor(library->start());
        ASSERT_EQ(library->assets().size(), 3u);
    }

    void quit()
    {
        if (library)
            QCoro::waitFor(library->writesSettled());
        judgements.reset();
        library.reset();
        service.reset();
        memory.reset();
        container.reset();
        context = nullptr;
        processEvents();
    }

    QString id(const QString& name) const
    {
        for (const Asset& asset : library->assets())
            if (asset.path.endsWith(QLatin1Char('/') + name))
                return asset.localIdentifier;
        return {};
    }

    qint64 stars(const QString& name)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id(name)).objects;
        return found.empty() ? -1 : found.front()->stars();
    }

    QString sidecar(const QString& name) const { return XmpSidecar::pathFor(photos.filePath(name)); }

    // Our own writes have landed and the library has shown them back.
    void settleWrites()
    {
        QCoro::waitFor(library->writesSettled());
        ASSERT_TRUE(waitUntil([&] { return library->intendedRatings().isEmpty(); }));
        QTest::qWait(250); // the watcher's and the snapshot's quiet spells, several times over
    }

    QTemporaryDir photos, data;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    std::unique_ptr<NativeMemory> memory;
    std::unique_ptr<FolderPhotoService> service;
    std::unique_ptr<PhotoLibrary> library;
    std::unique_ptr<Judgements> judgements;
};

// Ratings other programs left in the sidecars show on the first start.
TEST_F(NativeSyncFolderTest, StarsInSidecarsShowOnTheFirstStart)
{
    writeDarktableSidecar(sidecar(QStringLiteral("one.jpg")), 3);
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar(QStringLiteral("two.jpg")), 5));
    launch();
    EXPECT_EQ(stars(QStringLiteral("one.jpg")), 3);
    EXPECT_EQ(stars(QStringLiteral("two.jpg")), 5);
    EXPECT_EQ(stars(QStringLiteral("three.jpg")), -1) << "no Review for a photo without stars";
}

// A rating changed by another program while the program runs reaches the
// store; ratings made here are not undone by their own way back from the
// sidecars; and what was applied is remembered across a relaunch.
TEST_F(NativeSyncFolderTest, SidecarChangesReachTheStoreAndOwnWritesDoNotComeBackAsChanges)
{
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar(QStringLiteral("two.jpg")), 5));
    launch();
    ASSERT_EQ(stars(QStringLiteral("two.jpg")), 5);

    ASSERT_TRUE(setRatingWithExiftool(sidecar(QStringLiteral("two.jpg")), 2));
    // A generous bound for a loaded machine: the way back takes well under a second.
    EXPECT_TRUE(waitUntil([&] { return stars(QStringLiteral("two.jpg")) == 2; }, 10000))
        << "the store does not follow the sidecar; it holds " << stars(QStringLiteral("two.jpg"));

    // Judged here, quickly in a row: the store keeps the last, the sidecar follows.
    ASSERT_TRUE(judgements->rate(id(QStringLiteral("one.jpg")), 5));
    ASSERT_TRUE(judgements->rate(id(QStringLiteral("one.jpg")), 1));
    ASSERT_TRUE(judgements->rate(id(QStringLiteral("one.jpg")), 4));
    ASSERT_TRUE(judgements->rate(id(QStringLiteral("two.jpg")), 0));
    settleWrites();
    EXPECT_EQ(XmpSidecar::readRating(sidecar(QStringLiteral("one.jpg"))), 4);
    EXPECT_EQ(stars(QStringLiteral("one.jpg")), 4);
    EXPECT_EQ(stars(QStringLiteral("two.jpg")), 0);

    // Closed; meanwhile another program rates the third photo.
    quit();
    ASSERT_TRUE(setRatingWithExiftool(sidecar(QStringLiteral("three.jpg")), 4));
    launch();
    EXPECT_EQ(stars(QStringLiteral("three.jpg")), 4);
    EXPECT_EQ(stars(QStringLiteral("one.jpg")), 4);
    EXPECT_EQ(stars(QStringLiteral("two.jpg")), 0);
}

} // namespace
} // namespace corvellane
