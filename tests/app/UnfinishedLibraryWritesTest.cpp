#include "app/RootView.h"

#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContext.h"
#include "support/FolderProgram.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace corvellane {
namespace {

const char* const dataVariable = "CORVELLANE_TEST_KILLED_DATA";
const char* const photosVariable = "CORVELLANE_TEST_KILLED_PHOTOS";

// The store and the folder library over a data folder, as main() puts them together.
using Program = test::FolderProgram;

QString idOf(const PhotoLibrary& library, const QString& name)
{
    for (const Asset& asset : library.assets())
        if (QFileInfo(asset.path).fileName() == name)
            return asset.localIdentifier;
    return {};
}

std::optional<int> sidecarRating(const QString& folder, const QString& name)
{
    return XmpSidecar::readRating(QDir(folder).filePath(name + QStringLiteral(".xmp")));
}

// The first run, in a process of its own: "four.jpg" is rated and its write
// lands; then three photos are rated and "two.jpg" is marked for deletion one
// after another, and the process is killed at once, before the library's write
// queue gets another turn.
TEST(UnfinishedLibraryWritesChild, RatesAndIsKilled)
{
    const QString data = qEnvironmentVariable(dataVariable);
    const QString photos = qEnvironmentVariable(photosVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the killed first run of another test";
    ImagingLibraries::initialize("tests");
    Program program(data, photos);
    ASSERT_TRUE(program.container);
    PhotoLibrary library(program.service.get());
    library.setWriteJournal(data + QStringLiteral("/unfinished-ratings"));
    library.setMarkJournal(data + QStringLiteral("/unfinished-marks"));
    NativeMemory memory(data + QLatin1Char('/') + NativeMemory::fileName, program.settings);
    NativeSync::attach(library, program.container->mainContext(), memory);
    QCoro::waitFor(library.start());
    ASSERT_EQ(library.assetCount(), 4);
    Judgements judgements(program.container->mainContext(), &library);

    ASSERT_TRUE(judgements.rate(idOf(library, QStringLiteral("four.jpg")), 4));
    QCoro::waitFor(library.writesSettled());
    // A quiet spell: the write is seen back and what the library shows is kept.
    library.flushNativeNow();
    memory.flush();
    ASSERT_TRUE(judgements.rate(idOf(library, QStringLiteral("one.jpg")), 1));
    ASSERT_TRUE(judgements.rate(idOf(library, QStringLiteral("two.jpg")), 3));
    ASSERT_TRUE(judgements.rate(idOf(library, QStringLiteral("three.jpg")), 5));
    ASSERT_TRUE(judgements.setMarked(idOf(library, QStringLiteral("two.jpg")), true));
    ::kill(::getpid(), SIGKILL);
}

TEST(UnfinishedLibraryWrites, AKilledRunsLostWritesAreSentAgainAtTheNextStart)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    for (const char* name : {"one.jpg", "two.jpg", "three.jpg", "four.jpg"})
        test::writeTestPhoto(photos.filePath(QString::fromLatin1(name)), 64, 48);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(dataVariable), data.path());
    environment.insert(QString::fromLatin1(photosVariable), photos.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=UnfinishedLibraryWritesChild.RatesAndIsKilled")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    // The kill left the last writes undone: the store and the sidecars disagree.
    EXPECT_FALSE(sidecarRating(photos.path(), QStringLiteral("three.jpg")) == 5);
    EXPECT_EQ(sidecarRating(photos.path(), QStringLiteral("four.jpg")), 4);
    // Meanwhile another program changes a photo whose write had landed: that
    // change is the library's own, for the sync of library-side ratings.
    ASSERT_TRUE(XmpSidecar::writeRating(photos.filePath(QStringLiteral("four.jpg.xmp")), 2));

    test::TestClock clock;
    Program program(data.path(), photos.path());
    ASSERT_TRUE(program.container);
    // The mark never reached the library's album either.
    QCoro::waitFor(program.service->fetchAllImages());
    for (const PhotoAlbum& album : program.service->albumsTitled(PhotoLibrary::deletionAlbumTitle))
        EXPECT_TRUE(program.service->albumMembers(album.identifier).isEmpty());
    RootView root(program.container.get(), program.service.get(), program.settings);
    root.library().setWriteJournal(data.filePath(QStringLiteral("unfinished-ratings")));
    root.library().setMarkJournal(data.filePath(QStringLiteral("unfinished-marks")));
    root.start();
    const std::map<QString, int> expected{{QStringLiteral("one.jpg"), 1},
                                          {QStringLiteral("two.jpg"), 3},
                                          {QStringLiteral("three.jpg"), 5},
                                          {QStringLiteral("four.jpg"), 2}};
    auto marked = [&] {
        return root.library().hasLoaded()
            && root.library().deletionAlbumMembers() == QSet<QString>{idOf(root.library(), QStringLiteral("two.jpg"))};
    };
    auto matches = [&] {
        for (const auto& [name, stars] : expected)
            if (sidecarRating(photos.path(), name) != stars)
                return false;
        return marked();
    };
    // Time passes while the test waits: the catch-up starts on a timer after
    // the turn that shows the photo list.
    QDeadlineTimer deadline(10000);
    while (!matches() && !deadline.hasExpired()) {
        clock.advance(0.01);
        QTest::qWait(10);
    }
    for (const auto& [name, stars] : expected)
        EXPECT_EQ(sidecarRating(photos.path(), name), stars) << name.toStdString();
    // The store holds what was judged, the sidecars now hold the same.
    for (const QString& name : {QStringLiteral("one.jpg"), QStringLiteral("two.jpg"), QStringLiteral("three.jpg")}) {
        auto found = program.container->mainContext()->fetchWhere<Review>(Review::AssetID, idOf(root.library(), name));
        ASSERT_EQ(found.objects.size(), 1u) << name.toStdString();
        EXPECT_EQ(found.objects.front()->stars(), expected.at(name)) << name.toStdString();
    }
    EXPECT_TRUE(marked()) << "the lost mark reached the album";
    auto two = program.container->mainContext()->fetchWhere<Review>(Review::AssetID,
                                                                    idOf(root.library(), QStringLiteral("two.jpg")));
    ASSERT_EQ(two.objects.size(), 1u);
    EXPECT_TRUE(two.objects.front()->markedForDeletion()) << "the store keeps the mark";
    QCoro::waitFor(root.library().writesSettled());
    // Seen back and kept once the quiet spells have passed.
    clock.advance(3);
    NativeMemory::waitForWrites();
    clock.settle();
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-ratings"))))
        << "every write has landed: nothing is left to send again";
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-marks"))));
}

} // namespace
} // namespace corvellane
