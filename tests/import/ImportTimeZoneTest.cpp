#include "import/ImportPhotos.h"
#include "support/ScopedEnv.h"
#include "support/TestClock.h"

#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace corvellane {
namespace {

const char* const zoneSharedVariable = "CORVELLANE_TEST_IMPORT_ZONE";
const char* const zoneStepVariable = "CORVELLANE_TEST_IMPORT_ZONE_STEP";

// One run of the program over the card and the library, in the time zone its process was started in.
TEST(ImportTimeZoneChild, ReviewsAndImportsTheCard)
{
    const QString shared = qEnvironmentVariable(zoneSharedVariable);
    if (shared.isEmpty())
        GTEST_SKIP() << "runs only as a run of another test, in a time zone of its own";
    const bool first = qEnvironmentVariable(zoneStepVariable) == QStringLiteral("first");
    ImagingLibraries::initialize("tests");
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(shared + QStringLiteral("/data")));
    Settings settings(QStringLiteral("test-import-zone"));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(shared + QStringLiteral("/Pictures"))->toJson());
    FolderPhotoService library(settings, shared + QStringLiteral("/data/photos.catalog"));
    QCoro::waitFor(library.fetchAllImages());
    auto session = ImportSession::open(shared + QStringLiteral("/card"), settings);
    session->scan();
    while (session->isScanning())
        test::TestClock::settle();
    ASSERT_EQ(session->items().size(), 4u);
    std::map<QString, ImportItem> items;
    for (const ImportItem& item : session->items())
        items[item.id] = item;
    const ImportItem& rated = items.at(QStringLiteral("IMG_100.jpg"));
    ASSERT_TRUE(rated.date);
    std::printf("instant %lld\n", static_cast<long long>(rated.date->toMSecsSinceEpoch()));
    std::fflush(stdout);
    if (first) {
        session->setStars(4, rated);
        session->setStars(2, items.at(QStringLiteral("IMG_101.jpg")));
        session->toggleRejected(items.at(QStringLiteral("IMG_103.jpg")));
    } else {
        EXPECT_EQ(session->decision(rated).stars, 4);
        EXPECT_EQ(session->decision(items.at(QStringLiteral("IMG_101.jpg"))).stars, 2);
        EXPECT_TRUE(session->decision(items.at(QStringLiteral("IMG_103.jpg"))).rejected);
        EXPECT_EQ(session->importedCount(), 3);
        EXPECT_TRUE(session->pending().empty());
    }
    PhotosImport importer(library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().kind, PhotosImport::Phase::Kind::finished);
    EXPECT_EQ(importer.phase().imported, first ? 3 : 0);
    EXPECT_EQ(QCoro::waitFor(library.fetchAllImages())->size(), 3u);
}

class ImportTimeZone : public testing::TestWithParam<bool>
{
};

// Photos reviewed and imported in Warsaw are the same photos in New York: a
// capture date without an offset is read as the clock of the zone the program
// runs in, so its instant moves with the trip, but its stars, its left-out mark
// and its import are kept, and a second import copies nothing. Decisions an
// earlier version wrote, with the instant only, are recognised too.
TEST_P(ImportTimeZone, ATripKeepsTheReviewAndImportsNothingTwice)
{
    const bool earlierDecisions = GetParam();
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    for (const char* folder : {"card", "Pictures", "data"})
        ASSERT_TRUE(QDir(shared.path()).mkpath(QString::fromLatin1(folder)));
    for (int i = 0; i < 4; ++i)
        test::writeJpeg(
            shared.filePath(QStringLiteral("card/IMG_%1.jpg").arg(100 + i)), 16, 12,
            {{"Exif.Photo.DateTimeOriginal", QStringLiteral("2024:07:01 10:00:%1").arg(10 + i).toStdString()}});

    auto runIn = [&](const char* zone, const char* step) {
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(zoneSharedVariable), shared.path());
        environment.insert(QString::fromLatin1(zoneStepVariable), QString::fromLatin1(step));
        environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ImportTimeZoneChild.*")});
        EXPECT_TRUE(run.waitForFinished(120000));
        const QByteArray said = run.readAll();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 0) << "in " << zone << ":\n" << said.toStdString();
        const qsizetype at = said.indexOf("instant ");
        return at < 0 ? QByteArray() : said.mid(at, said.indexOf('\n', at) - at);
    };
    const QByteArray inWarsaw = runIn("Europe/Warsaw", "first");
    if (earlierDecisions) {
        // As an earlier version wrote them: the capture time as an instant only.
        const QDir imports(shared.filePath(QStringLiteral("data/xq.ardune.corvellane/imports")));
        QStringList files = imports.entryList({QStringLiteral("*.json")}, QDir::Files);
        files.removeAll(QStringLiteral("index.json"));
        files.removeIf([](const QString& name) { return name.endsWith(QStringLiteral("-scores.json")); });
        ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
        QFile file(imports.filePath(files.front()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QJsonObject decisions = QJsonDocument::fromJson(file.readAll()).object();
        int stripped = 0;
        for (auto it = decisions.begin(); it != decisions.end(); ++it) {
            QJsonObject decision = it.value().toObject();
            if (!decision.contains(QStringLiteral("importedDate")))
                continue;
            decision.remove(QStringLiteral("importedCapture"));
            it.value() = decision;
            ++stripped;
        }
        ASSERT_EQ(stripped, 3);
        file.resize(0);
        file.write(QJsonDocument(decisions).toJson(QJsonDocument::Compact));
    }
    const QByteArray inNewYork = runIn("America/New_York", "again");
    EXPECT_NE(inWarsaw, inNewYork) << "the clock time is another instant in each zone";
    const QStringList photos = QDir(shared.filePath(QStringLiteral("Pictures/Imported/Card")))
                                   .entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(photos.size(), 3) << photos.join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Decisions, ImportTimeZone, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "WrittenWithTheInstantOnly" : "WrittenNow");
});

} // namespace
} // namespace corvellane
