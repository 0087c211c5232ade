#include "HeicFiles.h"
#include "import/ImportFixture.h"
#include "import/ImportPhotos.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"

#include "import/HEICConversion.h"
#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/HiddenCopies.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/Bookmark.h"
#include "support/RawSqlite.h"

#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <thread>

#include <qcoro/qcorotask.h>

namespace corvellane {
namespace {

using test::ImportFixture;
using Phase = PhotosImport::Phase;

class PhotosImportTest : public ImportFixture
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    void SetUp() override
    {
        ImportFixture::SetUp();
        source = folderOnVolume(QStringLiteral("card"));
        libraryRoot = home.filePath(QStringLiteral("Pictures"));
        temporaryRoot = home.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(libraryRoot) && QDir().mkpath(temporaryRoot));
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(temporaryRoot));
    }

    QString at(const QString& relative) const { return source + u'/' + relative; }

    std::unique_ptr<FolderPhotoService> openLibrary()
    {
        settings->setString(FolderPhotoService::folderKey, Bookmark::make(libraryRoot)->toJson());
        auto service
            = std::make_unique<FolderPhotoService>(*settings, home.filePath(QStringLiteral("data/photos.catalog")));
        QCoro::waitFor(service->fetchAllImages());
        return service;
    }

    std::unique_ptr<ImportSession> openSession()
    {
        auto session = ImportSession::open(source, *settings);
        session->scan();
        while (session->isScanning())
            test::TestClock::settle();
        return session;
    }

    const ImportItem& item(const ImportSession& session, const QString& id)
    {
        for (const ImportItem& found : session.items())
            if (found.id == id)
                return found;
        ADD_FAILURE() << "no item " << id.toStdString();
        static ImportItem none;
        return none;
    }

    // Every file below the library folder, hidden ones too, relative to it.
    QStringList libraryFiles() const
    {
        QStringList files;
        QDirIterator it(libraryRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(libraryRoot).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    ImportFiles::Decisions decisionsOnDisk(const ImportSession& session) const
    {
        return ImportFiles::readDecisions(ImportFiles::file(session.storeName()));
    }

    // Runs an import to its end, collecting the phases it passed through.
    std::vector<Phase> run(PhotosImport& importer, ImportSession& session, const QString& album,
                           std::optional<HEICMode> mode)
    {
        std::vector<Phase> phases;
        auto connection
            = QObject::connect(&importer, &PhotosImport::phaseChanged, [&] { phases.push_back(importer.phase()); });
        QCoro::waitFor(importer.run(&session, album, mode));
        QObject::disconnect(connection);
        return phases;
    }

    void writeJpegs(int count)
    {
        for (int i = 0; i < count; ++i)
            test::writeJpeg(
                at(QStringLiteral("IMG_%1.jpg").arg(100 + i)), 16, 12,
                {{"Exif.Photo.DateTimeOriginal",
                  QStringLiteral("2024:01:01 10:00:%1").arg(10 + i, 2, 10, QLatin1Char('0')).toStdString()}});
    }

    QString source;
    QString libraryRoot;
    QString temporaryRoot;
    std::unique_ptr<ScopedEnv> tmpdir;
    test::TestClock clock; // the debounced save never fires by itself
};

// A folder of a JPEG, a HEIC file, a RAW+JPEG pair, a left-out and an unrated JPEG.
TEST_F(PhotosImportTest, AFolderLandsInTheLibraryWithStarsAndAlbumOnce)
{
    test::writeJpeg(at(QStringLiteral("a.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:00"}});
    vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3))
        .heifsave(QFile::encodeName(at(QStringLiteral("b.heic"))).constData(), vips::VImage::option()->set("Q", 30));
    test::writeJpeg(at(QStringLiteral("c.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:02"}});
    test::writeMinimalDng(at(QStringLiteral("c.dng")), 64, 48, QColor(200, 60, 40), 32, 24, Qt::green);
    test::writeJpeg(at(QStringLiteral("d.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:03"}});
    test::writeJpeg(at(QStringLiteral("e.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:04"}});

    auto library = openLibrary();
    auto session = openSession();
    ASSERT_EQ(session->items().size(), 5u);
    ASSERT_EQ(item(*session, QStringLiteral("c.jpg")).raw, at(QStringLiteral("c.dng")));
    session->setStars(4, item(*session, QStringLiteral("a.jpg")));
    session->setStars(2, item(*session, QStringLiteral("c.jpg")));
    session->toggleRejected(item(*session, QStringLiteral("d.jpg")));

    PhotosImport importer(*library);
    const std::vector<Phase> phases = run(importer, *session, QStringLiteral("  Trip \n"), std::nullopt);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), Phase::running(0, 4));
    EXPECT_EQ(importer.phase(), Phase::finished(4, 0, QStringLiteral("Trip"), 0));
    EXPECT_EQ(libraryFiles(),
              (QStringList{QStringLiteral("Imported/Trip/a.jpg"), QStringLiteral("Imported/Trip/a.jpg.xmp"),
                           QStringLiteral("Imported/Trip/b.heic"), QStringLiteral("Imported/Trip/c.dng"),
                           QStringLiteral("Imported/Trip/c.dng.xmp"), QStringLiteral("Imported/Trip/c.jpg"),
                           QStringLiteral("Imported/Trip/c.jpg.xmp"), QStringLiteral("Imported/Trip/e.jpg")}));
    EXPECT_EQ(XmpSidecar::readRating(libraryRoot + QStringLiteral("/Imported/Trip/a.jpg.xmp")), 4);
    EXPECT_EQ(XmpSidecar::readRating(libraryRoot + QStringLiteral("/Imported/Trip/c.dng.xmp")), 2);
    const auto albums = library->albumsTitled(QStringLiteral("Trip"));
    ASSERT_EQ(albums.size(), 1u);
    QSet<QString> imported;
    for (const auto& [id, decision] : decisionsOnDisk(*session))
        if (decision.imported)
            imported.insert(*decision.imported);
    EXPECT_EQ(imported.size(), 4);
    EXPECT_EQ(library->albumMembers(albums[0].identifier), imported);
    EXPECT_EQ(session->decision(item(*session, QStringLiteral("a.jpg"))).stars, 4) << "stars are kept beside the id";
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("c.dng")))) << "the folder's files stay where they are";

    // A second run, and a run after a relaunch, import nothing and reuse the album.
    run(importer, *session, QStringLiteral("Trip"), std::nullopt);
    EXPECT_EQ(importer.phase(), Phase::finished(0, 0, QStringLiteral("Trip"), 0));
    session.reset();
    session = openSession();
    EXPECT_TRUE(session->pending().empty());
    run(importer, *session, QStringLiteral("Trip"), HEICMode::fromJPEG);
    EXPECT_EQ(importer.phase(), Phase::finished(0, 0, QStringLiteral("Trip"), 0));
    EXPECT_EQ(libraryFiles().size(), 8);
    EXPECT_EQ(library->albumsTitled(QStringLiteral("Trip")).size(), 1u);
}

// A photo whose EXIF holds no capture date is dated by its file's time in the
// library; converted to HEIC it keeps that date, as its unconverted copy does,
// rather than taking the time of the conversion.
TEST_F(PhotosImportTest, AConvertedPhotoWithoutACaptureDateKeepsItsFilesTime)
{
    test::writeJpeg(at(QStringLiteral("undated.jpg")), 16, 12, {{"Exif.Image.Make", "Corvellane"}});
    const QDateTime taken(QDate(2023, 5, 1), QTime(17, 39), Qt::UTC);
    {
        QFile file(at(QStringLiteral("undated.jpg")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(taken, QFileDevice::FileModificationTime));
    }
    auto library = openLibrary();
    auto session = openSession();
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QString(), HEICMode::fromJPEG));
    ASSERT_EQ(importer.phase().imported, 1);
    ASSERT_EQ(libraryFiles(), QStringList{QStringLiteral("Imported/undated.HEIC")});
    const SharedAssetList assets = QCoro::waitFor(library->fetchAllImages());
    ASSERT_EQ(assets->size(), 1u);
    ASSERT_TRUE(assets->front().creationDate);
    EXPECT_EQ(*assets->front().creationDate, double(taken.toSecsSinceEpoch()))
        << "dated "
        << QDateTime::fromSecsSinceEpoch(qint64(*assets->front().creationDate), Qt::UTC)
               .toString(Qt::ISODate)
               .toStdString();
}

TEST_F(PhotosImportTest, ConvertedPhotosLandAsValidHeicAndTheirTemporaryFilesGo)
{
    test::writeJpeg(at(QStringLiteral("c.jpg")), 64, 48,
                    {{"Exif.Image.Orientation", "6"},
                     {"Exif.Image.Make", "Corvellane"},
                     {"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:02"}});
    test::writeMinimalDng(at(QStringLiteral("c.dng")), 64, 48, QColor(200, 60, 40), 32, 24, Qt::green);
    test::writeMinimalDng(at(QStringLiteral("lone.dng")), 64, 48, QColor(40, 60, 200), 32, 24, Qt::green);
    // Not developable: imported as it is, and said so.
    test::writeJpeg(at(QStringLiteral("f.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:05"}});
    test::writeDng(at(QStringLiteral("f.dng")), 32, 24, QSize(16, 12), Qt::green);

    auto library = openLibrary();
    auto session = openSession();
    ASSERT_EQ(session->items().size(), 3u);
    session->setStars(5, item(*session, QStringLiteral("c.jpg")));
    PhotosImport importer(*library);
    run(importer, *session, QString(), HEICMode::fromRAW);

    const Phase phase = importer.phase();
    ASSERT_EQ(phase.kind, Phase::Kind::finished);
    EXPECT_EQ(phase.imported, 3);
    EXPECT_EQ(phase.failed, 0);
    EXPECT_EQ(phase.unconverted, 1);
    EXPECT_EQ(phase.album, QString());
    EXPECT_EQ(libraryFiles(),
              (QStringList{QStringLiteral("Imported/c.HEIC"), QStringLiteral("Imported/c.HEIC.xmp"),
                           QStringLiteral("Imported/f.dng"), QStringLiteral("Imported/f.jpg"),
                           QStringLiteral("Imported/lone.HEIC")}));
    EXPECT_EQ(XmpSidecar::readRating(libraryRoot + QStringLiteral("/Imported/c.HEIC.xmp")), 5);
    for (const char* name : {"Imported/c.HEIC", "Imported/lone.HEIC"}) {
        SCOPED_TRACE(name);
        const auto content = test::readHeic(libraryRoot + u'/' + QLatin1String(name));
        ASSERT_TRUE(content);
        EXPECT_EQ(content->icc, HEICConversion::displayP3Profile());
        EXPECT_EQ(test::exifText(content->exif, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(test::exifText(content->exif, "Exif.Image.Make"), "Corvellane");
    }
    EXPECT_EQ(QDir(temporaryRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
        << "each batch's private folder is removed with its files";
}

TEST_F(PhotosImportTest, TheTemporaryFolderIsPrivateWhileABatchRuns)
{
    test::writeJpeg(at(QStringLiteral("a.jpg")), 40, 30);
    auto library = openLibrary();
    auto session = openSession();
    PhotosImport importer(*library);
    // While the batch is handed to the library its HEIC file sits in a folder only the user may enter.
    QStringList seen;
    QObject::connect(library.get(), &PhotoService::libraryDidChange, [&] {
        QDirIterator it(temporaryRoot, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info
            {
            };
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            seen << QStringLiteral("%1 %2").arg(QDir(temporaryRoot).relativeFilePath(path).section(u'-', 0, 2),
                                                QString::number(info.st_mode & 07777, 8));
        }
    });
    run(importer, *session, QString(), HEICMode::fromJPEG);
    ASSERT_EQ(seen.size(), 2) << seen.join(u',').toStdString();
    seen.sort();
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("corvellane-import-")) && seen[0].endsWith(QStringLiteral(" 700")))
        << seen[0].toStdString();
    EXPECT_TRUE(seen[1].contains(QStringLiteral("/import"))) << seen[1].toStdString();
    EXPECT_EQ(importer.phase(), Phase::finished(1, 0, QString(), importer.phase().saved));
    EXPECT_TRUE(QFile::exists(libraryRoot + QStringLiteral("/Imported/a.HEIC")));
    EXPECT_EQ(QDir(temporaryRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(PhotosImportTest, ABatchIsRecordedOnDiskBeforeTheNextBeginsSoACrashImportsNothingTwice)
{
    writeJpegs(17);
    auto library = openLibrary();
    auto session = openSession();
    ASSERT_EQ(session->pending().size(), 17u);
    auto importer = std::make_unique<PhotosImport>(*library);
    // The process "dies" as the first batch is done: the files on disk are all that is left.
    ImportFiles::Decisions atCrash;
    QObject::connect(importer.get(), &PhotosImport::phaseChanged, [&] {
        if (importer->phase() == Phase::running(8, 17)) {
            atCrash = decisionsOnDisk(*session);
            importer->cancel();
        }
    });
    QCoro::waitFor(importer->run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(atCrash.size(), 8u) << "written at once, not after the debounce";
    for (const auto& [id, decision] : atCrash)
        EXPECT_TRUE(decision.imported) << id.toStdString();
    EXPECT_EQ(libraryFiles().size(), 8);

    // Relaunch on what the crash left: the session reads the file, the library its catalogue.
    const QString decisionsFile = ImportFiles::file(session->storeName());
    importer.reset();
    session.reset();
    ASSERT_TRUE(ImportFiles::writeDecisions(atCrash, decisionsFile));
    library.reset();
    library = openLibrary();
    session = openSession();
    EXPECT_EQ(session->pending().size(), 9u);
    importer = std::make_unique<PhotosImport>(*library);
    QCoro::waitFor(importer->run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer->phase(), Phase::finished(9, 0, QStringLiteral("Card"), 0));
    QStringList files = libraryFiles();
    EXPECT_EQ(files.size(), 17);
    EXPECT_TRUE(files.filter(QStringLiteral(" 2.")).isEmpty()) << files.join(u',').toStdString();
    EXPECT_EQ(library->albumMembers(library->albumsTitled(QStringLiteral("Card")).at(0).identifier).size(), 17);
}

// An earlier version named a photo's origin by its capture time as an instant.
// A batch it landed just before it died, its decisions unwritten, is found
// again by that name after the upgrade, not copied a second time.
TEST_F(PhotosImportTest, ABatchAnEarlierVersionLandedBeforeItsDecisionsIsNotCopiedAgain)
{
    writeJpegs(3);
    auto library = openLibrary();
    auto session = openSession();
    {
        PhotosImport importer(*library);
        QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
        ASSERT_EQ(importer.phase(), Phase::finished(3, 0, QStringLiteral("Card"), 0));
    }
    const QStringList landed = libraryFiles();
    ASSERT_EQ(landed.size(), 3);
    std::map<QString, qint64> instants;
    for (const ImportItem& photo : session->items())
        instants[photo.id] = photo.date->toMSecsSinceEpoch();
    const QString decisionsFile = ImportFiles::file(session->storeName());
    session.reset();
    library.reset();

    // What the earlier version left: its origins, and no decisions.
    test::RawSqlite db(home.filePath(QStringLiteral("data/photos.catalog")), test::RawSqlite::Mode::readWrite);
    for (const auto& [id, instant] : instants) {
        const QByteArray update = QStringLiteral("UPDATE import_origin SET origin = substr(origin, 1, instr(origin, "
                                                 "'@')) || '%1' WHERE origin LIKE '%/%2#%'")
                                      .arg(instant)
                                      .arg(id)
                                      .toUtf8();
        ASSERT_TRUE(db.exec(update.constData()));
        EXPECT_EQ(sqlite3_changes(db.handle()), 1) << id.toStdString();
    }
    db.close();
    ASSERT_TRUE(ImportFiles::writeDecisions({}, decisionsFile));

    library = openLibrary();
    session = openSession();
    ASSERT_EQ(session->pending().size(), 3u);
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase(), Phase::finished(3, 0, QStringLiteral("Card"), 0));
    EXPECT_EQ(libraryFiles().join(u',').toStdString(), landed.join(u',').toStdString());
}

// Copies a killed run of this installation left half made (its batch never
// committed) are swept when the library opens, however young: the process
// that made them is gone. An earlier version's copies, which name no owner,
// only once they are a day old: another installation may be importing them
// right now. Never anything else.
TEST_F(PhotosImportTest, UnfinishedCopiesOfAnEarlierRunAreSweptAtTheNextStartAndNothingElse)
{
    writeJpegs(2);
    const QString album = libraryRoot + QStringLiteral("/Imported/Card/");
    ASSERT_TRUE(QDir().mkpath(album));
    HiddenCopies::Owner ended = HiddenCopies::ofThisProcess(home.filePath(QStringLiteral("data")));
    ended.started += 1; // this process's id, once held by a process that ended
    const QStringList ours{HiddenCopies::nameFor(ended, QStringLiteral("a.part")),
                           HiddenCopies::nameFor(ended, QStringLiteral("b.jpg"))};
    const QString top
        = libraryRoot + u'/' + QStringLiteral("Imported/") + HiddenCopies::nameFor(ended, QStringLiteral("c.CR2"));
    const QStringList others{QStringLiteral(".corvellane-import-0123456789abcdef0123456789abcdef.part"),
                             QStringLiteral(".corvellane-import-mine.part"), QStringLiteral("holiday.part"),
                             QStringLiteral(".corvellane-import-0123456789abcdef0123456789abcdef.part.jpg")};
    for (const QString& name : ours + others)
        writeAll(album + name, "partial");
    writeAll(top, "partial");
    auto library = openLibrary();
    for (const QString& name : ours)
        EXPECT_FALSE(QFile::exists(album + name)) << "named as ours and named by no commit: " << name.toStdString();
    EXPECT_FALSE(QFile::exists(top));
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(album + name)) << name.toStdString();
    auto session = openSession();
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 2);
}

// A name another program takes between the commit and the rename is never
// replaced: the copy, its sidecar and its row move to the next free name.
TEST_F(PhotosImportTest, ANameTakenBeforeTheRenameMovesTheCopyToTheNextName)
{
    writeJpegs(1);
    auto library = openLibrary();
    const QString album = libraryRoot + QStringLiteral("/Imported/Card/");
    library->creationStep = [album](FolderPhotoService::CreationStep step) {
        if (step == FolderPhotoService::CreationStep::committed)
            writeAll(album + QStringLiteral("IMG_100.jpg"), "another program's");
    };
    auto session = openSession();
    session->setStars(4, item(*session, QStringLiteral("IMG_100.jpg")));
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_EQ(readAll(album + QStringLiteral("IMG_100.jpg")), QByteArray("another program's"));
    EXPECT_EQ(readAll(album + QStringLiteral("IMG_100 2.jpg")), readAll(at(QStringLiteral("IMG_100.jpg"))));
    EXPECT_TRUE(QFile::exists(album + QStringLiteral("IMG_100 2.jpg.xmp")));
    const SharedAssetList assets = QCoro::waitFor(library->fetchAllImages());
    QStringList paths;
    for (const Asset& asset : *assets)
        paths << asset.path;
    EXPECT_TRUE(paths.contains(album + QStringLiteral("IMG_100 2.jpg"))) << paths.join(u',').toStdString();
    EXPECT_EQ(QDir(album).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".corvellane-import-")).size(),
              0);
}

// A copy that cannot take its name after its batch was committed (here another
// program removes it, as another installation's start once did) is a failure
// the sheet reports, with the photo still to import: never an import that is
// not in the library. The rest of its batch is imported on its own.
TEST_F(PhotosImportTest, ACopyThatCannotTakeItsNameAfterTheCommitFailsAndStaysPending)
{
    writeJpegs(3);
    auto library = openLibrary();
    const QString album = libraryRoot + QStringLiteral("/Imported/Card/");
    const QByteArray taken = readAll(at(QStringLiteral("IMG_101.jpg")));
    library->creationStep = [album, taken](FolderPhotoService::CreationStep step) {
        if (step != FolderPhotoService::CreationStep::committed)
            return;
        for (const QString& name : QDir(album).entryList(QDir::Files | QDir::Hidden))
            if (name.startsWith(u'.') && readAll(album + name) == taken)
                QFile::remove(album + name);
    };
    auto session = openSession();
    session->setStars(3, item(*session, QStringLiteral("IMG_101.jpg")));
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 2);
    EXPECT_EQ(importer.phase().failed, 1);
    ASSERT_EQ(importer.phase().failures.size(), 1);
    EXPECT_TRUE(importer.phase().failures.front().contains(QStringLiteral("IMG_101.jpg")))
        << importer.phase().failures.front().toStdString();
    ASSERT_EQ(session->pending().size(), 1u);
    EXPECT_EQ(session->pending().front().id, QStringLiteral("IMG_101.jpg"));
    EXPECT_EQ(session->decision(item(*session, QStringLiteral("IMG_101.jpg"))).stars, 3);
    EXPECT_EQ(libraryFiles(),
              (QStringList{QStringLiteral("Imported/Card/IMG_100.jpg"), QStringLiteral("Imported/Card/IMG_102.jpg")}));
    EXPECT_EQ(QCoro::waitFor(library->fetchAllImages())->size(), 2u);
    EXPECT_EQ(library->albumMembers(library->albumsTitled(QStringLiteral("Card")).at(0).identifier).size(), 2);

    // Offered again, it is imported once what took it away is gone.
    library->creationStep = {};
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_TRUE(session->pending().empty());
    EXPECT_EQ(readAll(album + QStringLiteral("IMG_101.jpg")), taken);
    EXPECT_TRUE(QFile::exists(album + QStringLiteral("IMG_101.jpg.xmp")));
    EXPECT_EQ(QCoro::waitFor(library->fetchAllImages())->size(), 3u);
}

// A file swapped after the scan for a FIFO or a link fails alone: a FIFO never
// blocks the library, a link's target (here a file of the system) is never copied.
class PhotosImportSwapTest : public PhotosImportTest, public testing::WithParamInterface<bool>
{
};

TEST_P(PhotosImportSwapTest, AFileSwappedForAFifoOrALinkFailsAloneAndNothingBlocks)
{
    // With a conversion too: the converter never reads the swapped file either.
    const std::optional<HEICMode> mode = GetParam() ? std::optional<HEICMode>(HEICMode::fromJPEG) : std::nullopt;
    writeJpegs(3);
    const QString system = home.filePath(QStringLiteral("system-file"));
    writeAll(system, "a file of the system, not a photo");
    auto library = openLibrary();
    auto session = openSession();
    ASSERT_EQ(session->pending().size(), 3u);
    const QString fifo = at(QStringLiteral("IMG_100.jpg"));
    const QString link = at(QStringLiteral("IMG_101.jpg"));
    ASSERT_TRUE(QFile::remove(fifo) && QFile::remove(link));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(system, link));
    // Should the copy block on the FIFO after all, a writer comes and goes after
    // a while, so the test ends (and fails) instead of hanging.
    std::atomic_bool done = false;
    std::thread unblock([&] {
        for (int waited = 0; waited < 200 && !done; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    });
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), mode));
    done = true;
    unblock.join();
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_EQ(importer.phase().failed, 2);
    const QStringList files = libraryFiles();
    EXPECT_EQ(files,
              QStringList{GetParam() ? QStringLiteral("Imported/Card/IMG_102.HEIC")
                                     : QStringLiteral("Imported/Card/IMG_102.jpg")});
    for (const QString& file : files)
        EXPECT_NE(readAll(libraryRoot + u'/' + file), readAll(system));
}

INSTANTIATE_TEST_SUITE_P(CopiedOrConverted, PhotosImportSwapTest, testing::Bool());

// A source emptied, cut short or rewritten after the scan is not copied as it
// then is: that file fails, named with its reason; the others are imported.
TEST_F(PhotosImportTest, ASourceChangedAfterTheScanFailsAlone)
{
    writeJpegs(4);
    auto library = openLibrary();
    auto session = openSession();
    ASSERT_EQ(session->pending().size(), 4u);
    auto change = [&](const QString& name, const QByteArray& bytes, bool keepTime) {
        const QString path = at(name);
        const QDateTime modified = QFileInfo(path).lastModified();
        writeAll(path, bytes);
        if (keepTime) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    };
    const QByteArray whole = readAll(at(QStringLiteral("IMG_102.jpg")));
    change(QStringLiteral("IMG_100.jpg"), QByteArray(), true); // emptied
    change(QStringLiteral("IMG_101.jpg"), whole.left(whole.size() / 3), true); // cut to a third
    QByteArray rewritten = whole;
    rewritten[rewritten.size() - 3] = 'x';
    change(QStringLiteral("IMG_102.jpg"), rewritten, false); // same size, rewritten
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_EQ(importer.phase().failed, 3);
    EXPECT_EQ(libraryFiles(), QStringList{QStringLiteral("Imported/Card/IMG_103.jpg")});
    EXPECT_EQ(session->pending().size(), 3u) << "they stay to be imported";
}

// A camera that numbers anew on the same card writes a new IMG_100.jpg: it is
// a new photo, pending and imported beside the old one, with or without the
// decisions file; the old photo itself, with a lost decisions file, is not
// copied again.
TEST_F(PhotosImportTest, ANewPhotoAtAnOldPathIsImportedAndTheOldOneIsNot)
{
    writeJpegs(2);
    auto library = openLibrary();
    auto session = openSession();
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    ASSERT_EQ(importer.phase().imported, 2);
    session->flush();
    session.reset();

    // The card is emptied and the camera starts again at 100.
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("IMG_100.jpg"))) && QFile::remove(at(QStringLiteral("IMG_101.jpg"))));
    test::writeJpeg(at(QStringLiteral("IMG_100.jpg")), 32, 24,
                    {{"Exif.Photo.DateTimeOriginal", "2025:06:01 09:00:00"}});
    session = openSession();
    EXPECT_EQ(session->importedCount(), 0);
    ASSERT_EQ(session->pending().size(), 1u) << "the new photo is not taken for the old one";
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_TRUE(session->pending().empty());
    EXPECT_EQ(libraryFiles(),
              (QStringList{QStringLiteral("Imported/Card/IMG_100 2.jpg"), QStringLiteral("Imported/Card/IMG_100.jpg"),
                           QStringLiteral("Imported/Card/IMG_101.jpg")}));
    const QString decisions = ImportFiles::file(session->storeName());
    session.reset();

    // Without the decisions file: another new photo at the same path is
    // copied, the one already imported is found in the library and is not.
    ASSERT_TRUE(QFile::remove(decisions));
    test::writeJpeg(at(QStringLiteral("IMG_101.jpg")), 48, 36,
                    {{"Exif.Photo.DateTimeOriginal", "2025:06:01 09:00:01"}});
    session = openSession();
    ASSERT_EQ(session->pending().size(), 2u);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 2);
    EXPECT_EQ(libraryFiles().size(), 4) << libraryFiles().join(u',').toStdString();
    EXPECT_TRUE(libraryFiles().contains(QStringLiteral("Imported/Card/IMG_101 2.jpg")));
}

// A 400-megapixel JPEG (6 MB of one flat colour) asked to be converted is
// refused from its header and imported as it is, counted as unconverted,
// without decoding its pixels (6.2 GB at the peak before).
TEST_F(PhotosImportTest, A400MegapixelJpegIsImportedUnconvertedWithinTheNormalMemory)
{
    const QString huge = at(QStringLiteral("IMG_HUGE.jpg"));
    vips::VImage::black(20000, 20000, vips::VImage::option()->set("bands", 3))
        .jpegsave(QFile::encodeName(huge).constData());
    writeJpegs(1);
    auto library = openLibrary();
    auto session = openSession();
    ASSERT_EQ(session->pending().size(), 2u);
    struct rusage before
    {
    };
    ::getrusage(RUSAGE_SELF, &before);
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), HEICMode::fromJPEG));
    struct rusage after
    {
    };
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(importer.phase().imported, 2);
    EXPECT_EQ(importer.phase().failed, 0);
    EXPECT_EQ(importer.phase().unconverted, 1);
    EXPECT_EQ(readAll(libraryRoot + QStringLiteral("/Imported/Card/IMG_HUGE.jpg")), readAll(huge))
        << "imported as it is";
    EXPECT_TRUE(QFile::exists(libraryRoot + QStringLiteral("/Imported/Card/IMG_100.HEIC")));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512L * 1024) << "kB more at the peak: its pixels were decoded";
}

// A base name of 250 characters that is taken in the library is shortened so
// that the number and its sidecar's ".xmp" fit in a file name's 255 bytes.
TEST_F(PhotosImportTest, ALongNameThatCollidesIsShortenedToFit)
{
    const QString base = QString(250, u'a');
    const QString name = base + QStringLiteral(".jpg"); // 254 bytes: " 2" makes it 256
    test::writeJpeg(at(name), 16, 12, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:00"}});
    const QString album = libraryRoot + QStringLiteral("/Imported/Card/");
    ASSERT_TRUE(QDir().mkpath(album));
    writeAll(album + name, "the photo of another day");
    auto library = openLibrary();
    auto session = openSession();
    session->setStars(3, item(*session, name));
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_EQ(importer.phase().failed, 0);
    QStringList names = QDir(album).entryList(QDir::Files);
    names.removeAll(name);
    ASSERT_EQ(names.size(), 2) << names.join(u',').toStdString();
    for (const QString& made : names) {
        EXPECT_LE(QFile::encodeName(made).size(), 255);
        EXPECT_TRUE(made.startsWith(base.left(200))) << made.toStdString();
    }
    const QString copy = names.filter(QRegularExpression(QStringLiteral("\\.jpg$"))).value(0);
    EXPECT_EQ(readAll(album + copy), readAll(at(name)));
    EXPECT_TRUE(names.contains(copy + QStringLiteral(".xmp"))) << names.join(u',').toStdString();
}

// A copy that fails says why: the cause reaches the finished phase, and the
// sheet, instead of a bare "couldn't copy".
TEST_F(PhotosImportTest, AFailedCopyKeepsItsCause)
{
    writeJpegs(2);
    auto library = openLibrary();
    auto session = openSession();
    ASSERT_TRUE(QFile::remove(at(QStringLiteral("IMG_100.jpg"))));
    PhotosImport importer(*library);
    QCoro::waitFor(importer.run(session.get(), QString(), std::nullopt));
    EXPECT_EQ(importer.phase().imported, 1);
    EXPECT_EQ(importer.phase().failures,
              QStringList{QStringLiteral("Couldn't copy IMG_100.jpg: the file disappeared.")});
}

// Progress moves with each photo converted, not with each batch of eight.
TEST_F(PhotosImportTest, ProgressMovesWithEachPhotoConverted)
{
    writeJpegs(3);
    auto library = openLibrary();
    auto session = openSession();
    PhotosImport importer(*library);
    const std::vector<Phase> phases = run(importer, *session, QString(), HEICMode::fromJPEG);
    std::vector<int> done;
    for (const Phase& phase : phases)
        if (phase.kind == Phase::Kind::running)
            done.push_back(phase.done);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3})) << "not 0 then 3";
    EXPECT_EQ(importer.phase().imported, 3);
}

// Quitting during a converting import (the importer goes, its run never
// resumes) removes the batch's temporary folder with its HEIC files.
TEST_F(PhotosImportTest, QuittingDuringAConversionRemovesItsTemporaryFolder)
{
    writeJpegs(3);
    auto library = openLibrary();
    auto session = openSession();
    auto importer = std::make_unique<PhotosImport>(*library);
    bool converting = false;
    QObject::connect(importer.get(), &PhotosImport::phaseChanged, [&] {
        converting = converting || (importer->phase().kind == Phase::Kind::running && importer->phase().done == 1);
    });
    auto task = importer->run(session.get(), QString(), HEICMode::fromJPEG);
    test::waitUntil([&] { return converting; });
    ASSERT_TRUE(converting);
    const QStringList during = QDir(temporaryRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(during.size(), 1) << "the batch's folder";
    importer.reset();
    EXPECT_EQ(QDir(temporaryRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The orphaned run ends at its next step (its frame is not left behind).
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(QDir(temporaryRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(PhotosImportTest, VanishedImportsAreForgottenOnlyWhenTheLibraryIsSure)
{
    test::writeJpeg(at(QStringLiteral("a.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:00"}});
    test::writeJpeg(at(QStringLiteral("b.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:01"}});
    test::writeJpeg(at(QStringLiteral("c.jpg")), 40, 30, {{"Exif.Photo.DateTimeOriginal", "2024:01:01 10:00:02"}});
    auto library = openLibrary();
    auto session = openSession();
    session->setStars(3, item(*session, QStringLiteral("a.jpg")));
    PhotosImport importer(*library);
    run(importer, *session, QString(), std::nullopt);
    ASSERT_EQ(session->importedCount(), 3);

    // The user deletes two of the copies in the library.
    QFile::remove(libraryRoot + QStringLiteral("/Imported/a.jpg"));
    QFile::remove(libraryRoot + QStringLiteral("/Imported/a.jpg.xmp"));
    QFile::remove(libraryRoot + QStringLiteral("/Imported/b.jpg"));

    // A library that has not loaded cannot say: nothing is forgotten.
    FolderPhotoService unloaded(*settings, home.filePath(QStringLiteral("data/other.catalog")));
    QCoro::waitFor(PhotosImport::forgetVanished(session.get(), unloaded));
    EXPECT_EQ(session->importedCount(), 3);
    EXPECT_TRUE(log->lines(u"import").filter(QStringLiteral("none forgotten")).size() == 1);

    QCoro::waitFor(library->fetchAllImages());
    QCoro::waitFor(PhotosImport::forgetVanished(session.get(), *library));
    EXPECT_EQ(session->importedCount(), 1);
    EXPECT_EQ(session->decision(item(*session, QStringLiteral("a.jpg"))), (ImportDecision{3, false, std::nullopt}));
    EXPECT_EQ(session->decisions().count(QStringLiteral("b.jpg")), 0u) << "an empty decision is removed";
    session->flush();
    EXPECT_EQ(decisionsOnDisk(*session).size(), 2u);
    EXPECT_EQ(session->pending().size(), 2u);
}

class PhotosImportMemoryTest : public PhotosImportTest
{
protected:
    MemoryPhotoService library;
};

TEST_F(PhotosImportMemoryTest, SeventeenPhotosGoInBatchesOfEight)
{
    writeJpegs(17);
    auto session = openSession();
    PhotosImport importer(library);
    const std::vector<Phase> phases = run(importer, *session, QString(), std::nullopt);
    EXPECT_EQ(phases,
              (std::vector<Phase>{Phase::running(0, 17), Phase::running(8, 17), Phase::running(16, 17),
                                  Phase::running(17, 17), Phase::finished(17, 0, QString(), 0)}));
    EXPECT_EQ(library.creationCount, 3);
    importer.setPhase(Phase::idle());
    EXPECT_EQ(importer.phase().kind, Phase::Kind::idle);
}

TEST_F(PhotosImportMemoryTest, AFailedBatchIsRetriedFileByFile)
{
    writeJpegs(10);
    auto session = openSession();
    const QString refused = session->items().at(2).url;
    library.uncreatable = {refused};
    PhotosImport importer(library);
    run(importer, *session, QString(), std::nullopt);
    Phase expected = Phase::finished(9, 1, QString(), 0);
    expected.failures = {QStringLiteral("the library refused ") + refused};
    EXPECT_EQ(importer.phase(), expected) << "the failure keeps its cause";
    EXPECT_EQ(library.creationCount, 7 + 1) << "seven alone, then the second batch whole";
    const QStringList lines = log->lines(u"import");
    EXPECT_EQ(lines.filter(QStringLiteral("batch failed:")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("file failed: ") + session->items().at(2).id).size(), 1);
    ASSERT_EQ(session->pending().size(), 1u);
    EXPECT_EQ(session->pending().front().url, refused) << "it stays to be imported";
}

TEST_F(PhotosImportMemoryTest, NothingPendingFinishesAtOnceWithoutAnAlbum)
{
    auto session = openSession();
    PhotosImport importer(library);
    run(importer, *session, QStringLiteral(" New "), std::nullopt);
    EXPECT_EQ(importer.phase(), Phase::finished(0, 0, QStringLiteral("New"), 0));
    EXPECT_TRUE(library.albumsTitled(QStringLiteral("New")).empty());
    run(importer, *session, QStringLiteral(" \n "), std::nullopt);
    EXPECT_EQ(importer.phase(), Phase::finished(0, 0, QString(), 0));
}

TEST_F(PhotosImportMemoryTest, AnAlbumThatCannotBeMadeStopsTheRun)
{
    writeJpegs(2);
    auto session = openSession();
    library.failingWrites = 1;
    PhotosImport importer(library);
    run(importer, *session, QStringLiteral("Trip"), std::nullopt);
    EXPECT_EQ(importer.phase(), Phase::failure(QStringLiteral("the library refused the change")));
    EXPECT_EQ(log->lines(u"import").filter(QStringLiteral("album failed: the library refused the change")).size(), 1);
    EXPECT_EQ(session->pending().size(), 2u);
    EXPECT_EQ(library.creationCount, 0);
}

TEST_F(PhotosImportMemoryTest, ASecondStartWhileRunningIsRefused)
{
    writeJpegs(9);
    auto session = openSession();
    PhotosImport importer(library);
    QCoro::Task<> first = importer.run(session.get(), QString(), std::nullopt);
    EXPECT_TRUE(importer.isRunning());
    QCoro::waitFor(importer.run(session.get(), QString(), std::nullopt));
    QCoro::waitFor(std::move(first));
    EXPECT_FALSE(importer.isRunning());
    EXPECT_EQ(importer.phase(), Phase::finished(9, 0, QString(), 0));
    EXPECT_EQ(library.creationCount, 2);
    EXPECT_EQ(log->lines(u"import").filter(QStringLiteral("import refused")).size(), 1);
}

TEST_F(PhotosImportMemoryTest, StarsAreTakenAsEachBatchBegins)
{
    writeJpegs(9);
    auto session = openSession();
    session->setStars(4, session->items().at(0));
    PhotosImport importer(library);
    QObject::connect(&importer, &PhotosImport::phaseChanged, [&] {
        if (importer.phase() == Phase::running(8, 9))
            session->setStars(2, session->items().at(8)); // during the import, before the last batch
    });
    run(importer, *session, QString(), std::nullopt);
    auto starsOf = [&](int index) {
        return library.find(*session->decision(session->items().at(size_t(index))).imported)->rating;
    };
    EXPECT_EQ(starsOf(0), 4);
    EXPECT_EQ(starsOf(1), 0);
    EXPECT_EQ(starsOf(8), 2);
}

} // namespace
} // namespace corvellane
