#include "import/ImportPhotos.h"
#include "support/ScopedEnv.h"
#include "support/TestClock.h"

#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/HiddenCopies.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace corvellane {
namespace {

const char* const sharedVariable = "CORVELLANE_TEST_IMPORT_BESIDE";

// Every file of `folder`, hidden ones too, by name.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList hiddenIn(const QString& folder)
{
    return filesIn(folder).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// One installation over the shared library folder: a data folder and settings of its own.
std::unique_ptr<FolderPhotoService> library(const QString& shared, const QString& installation, Settings& settings)
{
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(shared + QStringLiteral("/Pictures"))->toJson());
    return std::make_unique<FolderPhotoService>(settings,
                                                shared + u'/' + installation + QStringLiteral("/photos.catalog"));
}

// Installation A, in a process of its own: it imports the card and, once its
// first batch is committed, says so and waits for a line before it names the copies.
TEST(ImportBesideAnotherInstallationChild, ImportsAndWaitsAfterItsFirstCommit)
{
    const QString shared = qEnvironmentVariable(sharedVariable);
    if (shared.isEmpty())
        GTEST_SKIP() << "runs only as the first installation of another test";
    ImagingLibraries::initialize("tests");
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(shared + QStringLiteral("/a")));
    Settings settings(QStringLiteral("test-import-beside-a"));
    auto photos = library(shared, QStringLiteral("a"), settings);
    auto waited = std::make_shared<bool>(false);
    photos->creationStep = [waited](FolderPhotoService::CreationStep step) {
        if (step != FolderPhotoService::CreationStep::committed || *waited)
            return;
        *waited = true;
        std::fputs("committed\n", stdout);
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    };
    QCoro::waitFor(photos->fetchAllImages());
    auto session = ImportSession::open(shared + QStringLiteral("/card"), settings);
    session->scan();
    while (session->isScanning())
        test::TestClock::settle();
    ASSERT_EQ(session->pending().size(), 12u);
    PhotosImport importer(*photos);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    std::printf("imported %d failed %d pending %d\n", importer.phase().imported, importer.phase().failed,
                int(session->pending().size()));
    std::fflush(stdout);
}

// Two installations on one library folder (a network share, a synced folder):
// B starting while A names the copies of a committed batch leaves them alone,
// and so does it a copy of its own that a living process holds. A's sheet
// counts what is in the library: 12 of 12.
TEST(ImportBesideAnotherInstallation, AStartLeavesAnotherInstallationsCopiesAlone)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    for (const char* folder : {"card", "Pictures", "a", "b"})
        ASSERT_TRUE(QDir(shared.path()).mkpath(QString::fromLatin1(folder)));
    for (int i = 0; i < 12; ++i)
        test::writeJpeg(
            shared.filePath(QStringLiteral("card/IMG_%1.jpg").arg(100 + i)), 16, 12,
            {{"Exif.Photo.DateTimeOriginal", QStringLiteral("2024:01:01 10:00:%1").arg(10 + i).toStdString()}});
    const QString album = shared.filePath(QStringLiteral("Pictures/Imported/Card"));

    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(sharedVariable), shared.path());
    first.setProcessEnvironment(environment);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ImportBesideAnotherInstallationChild.*")});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray said;
    while (!said.contains("committed\n") && first.state() == QProcess::Running && first.waitForReadyRead(60000))
        said += first.readAllStandardOutput();
    ASSERT_TRUE(said.contains("committed\n")) << said.toStdString() << first.readAllStandardError().toStdString();
    const QStringList committed = hiddenIn(album);
    ASSERT_EQ(committed.size(), PhotosImport::batchSize) << committed.join(u'\n').toStdString();

    // B's own copies beside them: one a living process holds (A's process,
    // named as B's for the test), one whose process is gone.
    const HiddenCopies::Owner b = HiddenCopies::ofThisProcess(shared.filePath(QStringLiteral("b")));
    HiddenCopies::Owner living = b;
    living.pid = first.processId();
    living.started = HiddenCopies::startOf(living.pid).value_or(0);
    HiddenCopies::Owner gone = b;
    gone.started += 1; // this process's id, once held by a process that ended
    const QString held = album + u'/' + HiddenCopies::nameFor(living, QStringLiteral("x.jpg"));
    const QString left = album + u'/' + HiddenCopies::nameFor(gone, QStringLiteral("y.jpg"));
    for (const QString& path : {held, left}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    }
    {
        Settings settings(QStringLiteral("test-import-beside-b"));
        auto photos = library(shared.path(), QStringLiteral("b"), settings);
        QCoro::waitFor(photos->fetchAllImages());
    }
    for (const QString& name : committed)
        EXPECT_TRUE(QFile::exists(album + u'/' + name)) << "another installation's copy: " << name.toStdString();
    EXPECT_TRUE(QFile::exists(held)) << "a living process's copy";
    EXPECT_FALSE(QFile::exists(left)) << "left by a process of this installation that ended";

    first.write("go\n");
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(120000));
    said += first.readAllStandardOutput();
    ASSERT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(said.contains("imported 12 failed 0 pending 0")) << said.toStdString();
    QStringList photos = filesIn(album).filter(QRegularExpression(QStringLiteral("^IMG_1\\d\\d\\.jpg$")));
    EXPECT_EQ(photos.size(), 12) << filesIn(album).join(u'\n').toStdString();

    // Its process ended, B's next start sweeps what it held.
    Settings settings(QStringLiteral("test-import-beside-b"));
    auto photosB = library(shared.path(), QStringLiteral("b"), settings);
    QCoro::waitFor(photosB->fetchAllImages());
    EXPECT_EQ(hiddenIn(album), QStringList()) << "nothing of an ended process of this installation stays";
}

} // namespace
} // namespace corvellane
