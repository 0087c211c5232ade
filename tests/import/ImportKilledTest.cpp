#include "import/ImportPhotos.h"
#include "support/ScopedEnv.h"
#include "support/TestClock.h"

#include "import/ImportFiles.h"
#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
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

#include <csignal>
#include <iterator>
#include <optional>
#include <unistd.h>

// A namespace of its own: batched builds put several test files in one unit.
namespace corvellane::importkilled {
namespace {

const char* const sharedVariable = "CORVELLANE_TEST_IMPORT_KILLED";
const char* const stageVariable = "CORVELLANE_TEST_IMPORT_KILLED_AT";

// Where a killed run dies: at the nth time the library reaches one step of a
// creation, or (no step) the moment the catalogue has taken a batch.
struct Stage
{
    const char* name;
    std::optional<FolderPhotoService::CreationStep> step;
    int nth = 1;
    size_t landed = 0; // photos in the library at the next start
};

const Stage stages[] = {
    {"AfterTheBatchWasTaken", std::nullopt, 1, PhotosImport::batchSize},
    {"DuringTheThirdCopy", FolderPhotoService::CreationStep::copying, 3, 0},
    {"AfterTheThirdCopy", FolderPhotoService::CreationStep::copied, 3, 0},
    {"BeforeTheCommit", FolderPhotoService::CreationStep::committing, 1, 0},
    {"AfterTheCommit", FolderPhotoService::CreationStep::committed, 1, PhotosImport::batchSize},
    {"AfterTheThirdRename", FolderPhotoService::CreationStep::renamed, 3, PhotosImport::batchSize},
    {"AfterTheLastRename", FolderPhotoService::CreationStep::renamed, PhotosImport::batchSize, PhotosImport::batchSize},
};

// The library of the killed run: the process dies the moment the catalogue
// has taken a batch, before the import hears which assets it made.
class DiesAfterABatch : public FolderPhotoService
{
public:
    using FolderPhotoService::FolderPhotoService;

    QCoro::Task<PhotoCreation> createAssets(std::vector<PhotoCreationItem> items, QString albumIdentifier) override
    {
        QCoro::Task<PhotoCreation> creating = FolderPhotoService::createAssets(std::move(items), albumIdentifier);
        PhotoCreation created = co_await creating;
        if (!created.error && dieAfterTheBatch)
            ::kill(::getpid(), SIGKILL);
        co_return created;
    }

    bool dieAfterTheBatch = true;
};

// The program's import pieces over a shared folder: a card to import from, a
// library folder and a data folder.
struct Importing
{
    explicit Importing(const QString& shared)
        : data("XDG_DATA_HOME", QFile::encodeName(shared + QStringLiteral("/data")))
        , settings(QStringLiteral("test-import-killed"))
    {
        settings.setString(FolderPhotoService::folderKey,
                           Bookmark::make(shared + QStringLiteral("/Pictures"))->toJson());
    }

    std::unique_ptr<ImportSession> scanned(const QString& folder)
    {
        auto session = ImportSession::open(folder, settings);
        session->scan();
        while (session->isScanning())
            test::TestClock::settle();
        return session;
    }

    ScopedEnv data;
    Settings settings;
};

// The first run, in a process of its own, killed inside its first batch.
TEST(ImportKilledChild, ImportsAndDiesAfterTheFirstBatch)
{
    const QString shared = qEnvironmentVariable(sharedVariable);
    if (shared.isEmpty())
        GTEST_SKIP() << "runs only as the killed first run of another test";
    ImagingLibraries::initialize("tests");
    Importing program(shared);
    DiesAfterABatch library(program.settings, shared + QStringLiteral("/data/photos.catalog"));
    const int stage = qEnvironmentVariableIntValue(stageVariable);
    if (const Stage& at = stages[stage]; at.step) {
        library.dieAfterTheBatch = false;
        auto seen = std::make_shared<int>(0);
        library.creationStep = [at, seen](FolderPhotoService::CreationStep step) {
            if (step == *at.step && ++*seen == at.nth)
                ::kill(::getpid(), SIGKILL);
        };
    }
    QCoro::waitFor(library.fetchAllImages());
    auto session = program.scanned(shared + QStringLiteral("/card"));
    ASSERT_EQ(session->pending().size(), 12u);
    PhotosImport importer(library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    ADD_FAILURE() << "the run was to die after its first batch";
}

class ImportKilled : public testing::TestWithParam<int>
{
};

// Killed at any step of a batch's creation, the import leaves nothing the
// library adopts half made: the next start has none of the batch or all of it,
// and the next import copies each photo exactly once.
TEST_P(ImportKilled, ABatchKilledAtAnyStepIsNeverCopiedTwice)
{
    const Stage& stage = stages[GetParam()];
    ImagingLibraries::initialize("tests");
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    for (const char* folder : {"card", "Pictures", "data"})
        ASSERT_TRUE(QDir(shared.path()).mkpath(QString::fromLatin1(folder)));
    for (int i = 0; i < 12; ++i)
        test::writeJpeg(
            shared.filePath(QStringLiteral("card/IMG_%1.jpg").arg(100 + i)), 16, 12,
            {{"Exif.Photo.DateTimeOriginal", QStringLiteral("2024:01:01 10:00:%1").arg(10 + i).toStdString()}});

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(sharedVariable), shared.path());
    environment.insert(QString::fromLatin1(stageVariable), QString::number(GetParam()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ImportKilledChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    Importing program(shared.path());
    FolderPhotoService library(program.settings, shared.filePath(QStringLiteral("data/photos.catalog")));
    const SharedAssetList before = QCoro::waitFor(library.fetchAllImages());
    EXPECT_EQ(before->size(), stage.landed) << "the batch is in the library whole or not at all";
    QStringList leftovers;
    QDirIterator hidden(shared.filePath(QStringLiteral("Pictures")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    while (hidden.hasNext())
        leftovers << hidden.next();
    EXPECT_EQ(leftovers.size(), int(stage.landed))
        << "no hidden copy outlives the start: " << leftovers.join(u'\n').toStdString();
    auto session = program.scanned(shared.filePath(QStringLiteral("card")));
    EXPECT_EQ(session->pending().size(), 12u) << "but the kill came before the import could note it";

    PhotosImport importer(library);
    QCoro::waitFor(importer.run(session.get(), QStringLiteral("Card"), std::nullopt));
    EXPECT_EQ(importer.phase().kind, PhotosImport::Phase::Kind::finished);
    EXPECT_EQ(importer.phase().failed, 0);
    QStringList files;
    QDirIterator it(shared.filePath(QStringLiteral("Pictures")), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    EXPECT_EQ(files.size(), 12) << files.join(u'\n').toStdString();
    EXPECT_TRUE(files.filter(QStringLiteral(" 2.")).isEmpty()) << "nothing copied twice";
    EXPECT_EQ(library.albumMembers(library.albumsTitled(QStringLiteral("Card")).at(0).identifier).size(), 12);
    EXPECT_TRUE(session->pending().empty());
    const SharedAssetList after = QCoro::waitFor(library.fetchAllImages());
    EXPECT_EQ(after->size(), 12u);
    QSet<QString> ids;
    for (const auto& [id, decision] : ImportFiles::readDecisions(ImportFiles::file(session->storeName())))
        if (decision.imported)
            ids.insert(*decision.imported);
    EXPECT_EQ(ids.size(), 12) << "each photo names an asset of its own";
}

INSTANTIATE_TEST_SUITE_P(EveryStage, ImportKilled, testing::Range(0, int(std::size(stages))),
                         [](const testing::TestParamInfo<int>& info) { return std::string(stages[info.param].name); });

} // namespace
} // namespace corvellane::importkilled
