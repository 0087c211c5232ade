/*
 * Checks how the program's start-up chooses, moves, archives or replaces its store, and how it
 * takes over a predecessor's settings. The store tests lay out files under a temporary data home,
 * call makeContainer, then compare the files left behind with the container, the inMemory flag,
 * the archive path and the problem text it returns. The files have to be in place before that
 * call, because it is the step that decides what becomes of them. The settings tests work on pairs
 * of freshly named settings suites instead, and call the adopting or clearing step twice where it
 * must act once. The full-disk test stands outside the fixture and runs the test program again as
 * a child process.
 */
#include "app/CorvellaneApp.h"

#include "support/ScopedEnv.h"
#include "support/SqliteLockHolder.h"

#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "platform/store/ModelContext.h"
#include "platform/system/InstanceGuard.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "support/RawSqlite.h"
#include "sync/DeviceIdentity.h"
#include "sync/SyncFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// Does the same as the fixture's assetIDs, for the full-disk test, which is a plain TEST and so
// cannot reach the fixture's protected members.
QStringList assetIDsOf(ModelContainer* container)
{
    QStringList ids;
    for (Review* review : container->mainContext()->fetchAll<Review>().objects)
        ids << review->assetID();
    return ids;
}

// Each test gets data folders of its own; settings suites get unique names.
class CorvellaneAppTest : public ::testing::Test
{
protected:
    // Without a valid temporary folder home.path() would not name a folder of the test's own, so
    // the test body is not run.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Makes the parent folders first, so a path such as "x-wal/blocker" also creates a folder
    // called "x-wal". An existing file is truncated, and the bytes are on disk once the QFile
    // closes at the end of the scope. A failed ASSERT leaves this helper alone: the test is marked
    // failed, but its body goes on.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file and an empty one both give an empty array, so tests that must tell them apart
    // ask QFileInfo::exists as well.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A real store with one rated photo, closed again.
    static void writeStore(const QString& path, const QString& assetID)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The container is local to this helper, so it is destroyed on return and the test's own
        // makeContainer call does not meet a store still held open here.
        auto container = ModelContainer::open(JudgementSchema::schema(), {path, false});
        ASSERT_TRUE(container);
        Review::rate({assetID}, 4.0, container->mainContext());
    }

    static QStringList assetIDs(ModelContainer* container)
    {
        QStringList ids;
        for (Review* review : container->mainContext()->fetchAll<Review>().objects)
            ids << review->assetID();
        return ids;
    }

    // The Id128 form is 32 hexadecimal digits with no braces or hyphens. A new suffix at each call
    // keeps tests, and repeated runs, from finding settings an earlier one stored.
    static QString uniqueSuite(const char* base)
    {
        return QString::fromLatin1(base) + QUuid::createUuid().toString(QUuid::Id128);
    }

    // QDir::Files leaves folders out, so a folder standing in the store's place is not listed. A
    // store folder that does not exist gives an empty list too.
    QStringList filesInStoreFolder() const
    {
        return QDir(QFileInfo(CorvellaneApp::storeURL()).absolutePath()).entryList(QDir::Files, QDir::Name);
    }

    // Must stay declared before dataHome, whose initializer reads home.path(). Members are
    // destroyed in reverse order, so the folder outlives the environment override that points into
    // it.
    QTemporaryDir home;
    ScopedEnv dataHome{"XDG_DATA_HOME", home.path().toUtf8()};
};

TEST_F(CorvellaneAppTest, StoreLivesInTheDataFolder)
{
    // Both paths hang off XDG_DATA_HOME, so the fixture's override moves the current and the
    // predecessor's store into the temporary folder together.
    EXPECT_EQ(CorvellaneApp::storeURL(), home.path() + QStringLiteral("/xq.ardune.corvellane/corvellane.store"));
    EXPECT_EQ(CorvellaneApp::legacyStoreURL(), home.path() + QStringLiteral("/xq.ardune.pindlex/pindlex.store"));
}

TEST_F(CorvellaneAppTest, ThePredecessorsStoreMovesInWithTheCompanionsItHas)
{
    const QString legacy = CorvellaneApp::legacyStoreURL();
    writeStore(legacy, QStringLiteral("old/L0/001"));
    // An empty log beside the store and no "-shm" file: the move has to carry the companion that
    // exists and not stumble over the one that is absent. The assertion below makes sure that this
    // really is the layout being tested.
    writeFile(legacy + QStringLiteral("-wal"), {});
    ASSERT_FALSE(QFileInfo::exists(legacy + QStringLiteral("-shm")));

    auto result = CorvellaneApp::makeContainer();
    ASSERT_TRUE(result.container);
    EXPECT_FALSE(result.inMemory);
    EXPECT_TRUE(result.archivedStorePath.isEmpty());
    EXPECT_EQ(assetIDs(result.container.get()), QStringList{QStringLiteral("old/L0/001")});
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_FALSE(QFileInfo::exists(legacy + QStringLiteral("-wal")));
}

TEST_F(CorvellaneAppTest, APredecessorFileThatCannotMoveStaysWhereItIs)
{
    const QString legacy = CorvellaneApp::legacyStoreURL();
    writeStore(legacy, QStringLiteral("old"));
    writeFile(legacy + QStringLiteral("-wal"), "legacy log");
    // A folder holding a file where the log should go: that move fails.
    writeFile(CorvellaneApp::storeURL() + QStringLiteral("-wal/blocker"), "x");

    auto result = CorvellaneApp::makeContainer();
    ASSERT_TRUE(result.container) << "start-up goes on";
    EXPECT_EQ(readFile(legacy + QStringLiteral("-wal")), "legacy log") << "nothing is deleted";
}

TEST_F(CorvellaneAppTest, AnExistingStoreLeavesThePredecessorsAlone)
{
    writeStore(CorvellaneApp::legacyStoreURL(), QStringLiteral("old"));
    writeStore(CorvellaneApp::storeURL(), QStringLiteral("mine"));
    // Taken before the start, so the comparison at the end shows that the predecessor's file was
    // neither moved nor rewritten, byte for byte.
    const QByteArray legacyBytes = readFile(CorvellaneApp::legacyStoreURL());

    auto result = CorvellaneApp::makeContainer();
    EXPECT_EQ(assetIDs(result.container.get()), QStringList{QStringLiteral("mine")});
    EXPECT_EQ(readFile(CorvellaneApp::legacyStoreURL()), legacyBytes);
}

TEST_F(CorvellaneAppTest, AnUnusableStoreIsArchivedWithItsCompanionsAndAFreshOneOpens)
{
    // Each damage function receives the store's path and leaves an unusable file there. The loop
    // then treats all cases alike, with the name telling them apart in a failure message.
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> damage;
    };
    // Three kinds of unusable: bytes without SQLite's file header, a file of no length, and a
    // sound database whose user_version was raised after it was written.
    const std::vector<Case> cases{
        {"not a database", [](const QString& path) { writeFile(path, QByteArray(4096, '\x5a')); }},
        // Its log may still hold it all: opened, the file would pass for a new store and lose it.
        {"emptied", [](const QString& path) { writeFile(path, {}); }},
        {"newer schema",
         [](const QString& path) {
             writeStore(path, QStringLiteral("x"));
             test::RawSqlite(path, test::RawSqlite::Mode::readWrite).exec("PRAGMA user_version = 20000");
         }},
    };
    for (const Case& c : cases) {
        // The cases share one home, so the store and archive of the previous case must go first.
        // removeRecursively deletes the home folder itself, which is why it is made again.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        const QString store = CorvellaneApp::storeURL();
        c.damage(store);
        // Written after the damage, because the schema case opens and closes a real database at
        // this path, and SQLite could rewrite or remove companions that were already there.
        writeFile(store + QStringLiteral("-wal"), "wal");
        writeFile(store + QStringLiteral("-shm"), "shm");
        // Read after the damage and before the start, so it is the exact content the archive must
        // hold.
        const QByteArray damaged = readFile(store);

        auto result = CorvellaneApp::makeContainer();
        ASSERT_TRUE(result.container) << c.name;
        EXPECT_FALSE(result.inMemory) << c.name;
        EXPECT_TRUE(assetIDs(result.container.get()).isEmpty()) << c.name;
        ASSERT_FALSE(result.archivedStorePath.isEmpty()) << c.name;
        EXPECT_FALSE(result.problem.isEmpty());
        // The time is part of the archive's name, with hyphens for colons: 08:15:00 has to appear
        // as 08-15-00, followed by Z for UTC.
        const QString name = QFileInfo(result.archivedStorePath).fileName();
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("^corvellane\\.store\\.\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.bak$"))
                        .match(name)
                        .hasMatch())
            << name.toStdString();
        // The companion suffix comes after ".bak", giving ".bak-wal". SQLite looks for a log under
        // the database's full name plus "-wal", so the archived set still belongs together.
        EXPECT_EQ(readFile(result.archivedStorePath), damaged) << c.name;
        // Untouched: a read-write attempt on the damaged file would have deleted them.
        EXPECT_EQ(readFile(result.archivedStorePath + QStringLiteral("-wal")), "wal") << c.name;
        // The shared-memory index is SQLite's to rebuild; it only has to travel along.
        EXPECT_TRUE(QFileInfo::exists(result.archivedStorePath + QStringLiteral("-shm"))) << c.name;
    }
}

TEST_F(CorvellaneAppTest, AStoreCutMidPageWithItsLogIsSetAsideWhole)
{
    // A store whose early pages went to the file and whose latest commit is
    // still in the log; the copy is what a crash or a full disk left behind.
    const QString store = CorvellaneApp::storeURL();
    QDir().mkpath(QFileInfo(store).absolutePath());
    const QString scratch = home.filePath(QStringLiteral("scratch.store"));
    QByteArray file, log;
    {
        auto container = ModelContainer::open(JudgementSchema::schema(), {scratch, false});
        ASSERT_TRUE(container);
        QStringList early, late;
        // The number is padded to 36 digits, so each ID has 43 characters and 3,800 of them take
        // at least 163,400 bytes. That puts the file well over the 64 KiB asserted below. The
        // remaining 200 are the late commit.
        for (int i = 0; i < 4000; ++i)
            (i < 3800 ? early : late) << QStringLiteral("%1/L0/001").arg(i, 36, 10, QLatin1Char('0'));
        ASSERT_EQ(Review::rate(early, 3.0, container->mainContext()).size(), early.size());
        // Moves everything committed so far into the main file and cuts the log to nothing, so
        // what the log holds afterwards comes from the late ratings.
        ASSERT_TRUE(test::RawSqlite(scratch, test::RawSqlite::Mode::readWrite).exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        ASSERT_EQ(Review::rate(late, 4.0, container->mainContext()).size(), late.size());
        // Both files are copied while the container is still open. Closing the last connection
        // would make SQLite fold the log into the store and delete it, and the copy would no
        // longer look like an interrupted run.
        file = readFile(scratch);
        log = readFile(scratch + QStringLiteral("-wal"));
    }
    ASSERT_FALSE(log.isEmpty());
    ASSERT_GT(file.size(), 64 * 1024);
    // The file's size is a whole number of pages, and adding 1000 to its half cannot end on a page
    // boundary. With 4096-byte pages, 49 pages are 200,704 bytes; the cut falls at 101,352, which
    // is 24 pages and 3,048 bytes. The header at the front survives, so the file still looks like
    // a database at first sight.
    writeFile(store, file.left(file.size() / 2 + 1000));
    writeFile(store + QStringLiteral("-wal"), log);

    auto result = CorvellaneApp::makeContainer();
    ASSERT_TRUE(result.container);
    EXPECT_FALSE(result.inMemory);
    ASSERT_FALSE(result.archivedStorePath.isEmpty()) << "the cut store was opened as if whole";
    EXPECT_FALSE(result.problem.isEmpty());
    EXPECT_EQ(readFile(result.archivedStorePath), file.left(file.size() / 2 + 1000));
    EXPECT_EQ(readFile(result.archivedStorePath + QStringLiteral("-wal")), log) << "the log travels with its store";
    // The new store starts empty: nothing is salvaged from the cut file or its log, both of which
    // are kept in the archive.
    EXPECT_TRUE(assetIDs(result.container.get()).isEmpty());
}

// A start cut short right after the store was made leaves it with no tables,
// or with tables and nothing in them: nothing was lost, so nothing is set aside.
TEST_F(CorvellaneAppTest, AStoreMadeAndNeverWrittenOpensAsItIs)
{
    const QString store = CorvellaneApp::storeURL();
    for (const bool withTables : {false, true}) {
        SCOPED_TRACE(withTables ? "with tables" : "without tables");
        QDir(home.path()).removeRecursively();
        QDir().mkpath(QFileInfo(store).absolutePath());
        if (withTables) {
            // The container is a temporary, destroyed within this statement, so the store is
            // closed again before the start under test.
            ASSERT_TRUE(ModelContainer::open(JudgementSchema::schema(), {store, false}));
        } else {
            // Switching to WAL mode writes the database header without creating a table, which
            // gives the "without tables" state with a file that is not empty.
            ASSERT_TRUE(test::RawSqlite(store).exec("PRAGMA journal_mode=WAL"));
        }
        // Size is what separates this case from the emptied store above: zero bytes there must
        // lead to an archive, while a header with no content here must not.
        ASSERT_GT(QFileInfo(store).size(), 0) << "a store is never made empty";

        auto result = CorvellaneApp::makeContainer();
        ASSERT_TRUE(result.container);
        EXPECT_FALSE(result.inMemory);
        EXPECT_TRUE(result.archivedStorePath.isEmpty());
        EXPECT_TRUE(result.problem.isEmpty()) << result.problem.toStdString();
        // Writing and reading back proves that the tables exist now, also in the round that began
        // without them.
        Review::rate({QStringLiteral("a/L0/001")}, 3.0, result.container->mainContext());
        EXPECT_EQ(assetIDs(result.container.get()), QStringList{QStringLiteral("a/L0/001")});
    }
}

TEST_F(CorvellaneAppTest, AStoreAnotherProgramHoldsIsLeftAloneAndTheRunIsInMemory)
{
    if (!test::SqliteLockHolder::available())
        GTEST_SKIP() << "no sqlite3 program";
    const QString store = CorvellaneApp::storeURL();
    writeStore(store, QStringLiteral("theirs"));
    test::SqliteLockHolder holder;
    // The lock must be held before makeContainer is called. Otherwise the store would open
    // normally and the test would say nothing about a locked one.
    ASSERT_TRUE(holder.start(store, test::SqliteLockHolder::exclusive())) << holder.error().toStdString();

    auto result = CorvellaneApp::makeContainer(200);
    ASSERT_TRUE(result.container);
    EXPECT_TRUE(result.inMemory);
    EXPECT_TRUE(result.archivedStorePath.isEmpty());
    EXPECT_TRUE(result.problem.contains(QStringLiteral("locked by another program"))) << result.problem.toStdString();
    // An archive would carry ".bak" in its name, so its absence confirms that a lock is not taken
    // for damage.
    for (const QString& name : filesInStoreFolder())
        EXPECT_FALSE(name.contains(QStringLiteral(".bak"))) << name.toStdString();

    // The lock is released and the in-memory container dropped before the second start, which must
    // then find the other program's rating untouched in the same file.
    holder.stop();
    result.container.reset();
    auto later = CorvellaneApp::makeContainer();
    EXPECT_EQ(assetIDs(later.container.get()), QStringList{QStringLiteral("theirs")});
}

TEST_F(CorvellaneAppTest, ADataFolderThatCannotBeWrittenIsNamedAndTheRunIsInMemory)
{
    // Root writes through permission bits; a file where a folder must be stops it.
    writeFile(home.filePath(QStringLiteral("blocked")), "a file");
    // Overrides the fixture's data home for the rest of this test. Paths::dataDirectory() below is
    // read under the same override, so the expected message names the blocked folder.
    ScopedEnv blocked("XDG_DATA_HOME", home.filePath(QStringLiteral("blocked")).toUtf8());

    auto result = CorvellaneApp::makeContainer();
    ASSERT_TRUE(result.container);
    EXPECT_TRUE(result.inMemory);
    EXPECT_TRUE(result.problem.contains(QStringLiteral("data folder %1 cannot be written").arg(Paths::dataDirectory())))
        << result.problem.toStdString();
}

// A full disk at start, on a 64 KiB file system filled to the last page. The
// test runs itself again in a mount namespace of its own, so the mount needs
// no cleaning up and the machine's disks are never filled.
TEST(CorvellaneAppFullDisk, TheStartSaysTheDataFolderCannotBeWrittenAndRunsInMemory)
{
    // The variable tells the two runs apart. Empty means the outer run, which starts the child and
    // judges its output; set, it holds the mount point and the real checks below are carried out.
    const QString mounted = qEnvironmentVariable("CORVELLANE_TEST_FULL_DISK");
    if (mounted.isEmpty()) {
        QTemporaryDir mountPoint;
        ASSERT_TRUE(mountPoint.isValid());
        // Given "sh" as $0, the mount point is $1 and this test program $2. The data folder is
        // made before the filling, while there is still room for it. cat ends with an error once
        // nothing more fits, which the script passes over on its way to exec. Status 77 is kept
        // for a mount that was refused.
        const QString script
            = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77\n"
                             "mkdir -p \"$1/data/xq.ardune.corvellane\"\n"
                             "cat /dev/zero > \"$1/fill\" 2>/dev/null\n"
                             "CORVELLANE_TEST_FULL_DISK=\"$1\" exec \"$2\" --gtest_filter='CorvellaneAppFullDisk.*'\n");
        QProcess child;
        // Standard error is merged in, so a refusal by unshare or mount shows up in the skip
        // message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), mountPoint.path(),
                     QCoreApplication::applicationFilePath()});
        if (!child.waitForStarted(10000))
            GTEST_SKIP() << "no unshare program";
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        // Skips when the child never got as far as running the test: either the mount failed with
        // 77, or it exited with an error before printing gtest's "[ RUN" line. A failure after
        // that line is a real one and falls through to the checks below.
        if (child.exitCode() == 77 || (child.exitCode() != 0 && !output.contains("[ RUN      ]")))
            GTEST_SKIP() << "no mount namespace with a file system of its own here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Exit status 0 is not enough, since a skipped test or a filter that matches nothing can
        // end that way too. The script's filter names this suite, so the suite and the filter have
        // to be renamed together.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    // Matches the "data" folder the script made on the small file system, so the data directory
    // already exists there and only its lack of room is tested.
    ScopedEnv full("XDG_DATA_HOME", (mounted + QStringLiteral("/data")).toUtf8());
    // Guards the test's own premise: if the folder could still be written, the expectations below
    // would fail for the wrong reason.
    ASSERT_FALSE(Paths::writeProblem(Paths::dataDirectory()).isEmpty()) << "the file system is not full";

    InstanceGuard guard(Paths::dataDirectory());
    // The instance guard meets the full disk too. It has to answer "unwritable" and give the same
    // sentence as makeContainer does further down.
    EXPECT_EQ(guard.acquire(300), InstanceGuard::Outcome::unwritable);
    EXPECT_TRUE(
        guard.problem().contains(QStringLiteral("data folder %1 cannot be written").arg(Paths::dataDirectory())))
        << guard.problem().toStdString();

    auto result = CorvellaneApp::makeContainer();
    ASSERT_TRUE(result.container);
    EXPECT_TRUE(result.inMemory);
    EXPECT_TRUE(result.archivedStorePath.isEmpty());
    EXPECT_TRUE(result.problem.contains(QStringLiteral("data folder %1 cannot be written").arg(Paths::dataDirectory())))
        << result.problem.toStdString();
    Review::rate({QStringLiteral("m")}, 5.0, result.container->mainContext());
    EXPECT_EQ(assetIDsOf(result.container.get()), QStringList{QStringLiteral("m")});
}

TEST_F(CorvellaneAppTest, AStoreThatCannotBeOpenedNowIsNotArchived)
{
    // A folder where the store should be: the open fails, but nothing about it
    // says the user's data is unusable, so it stays where it is.
    const QString store = CorvellaneApp::storeURL();
    // mkpath creates a folder under the store's own name, and the file put inside lets the test
    // see whether its content survived.
    QDir().mkpath(store);
    writeFile(store + QStringLiteral("/inside"), "keep");

    auto result = CorvellaneApp::makeContainer();
    ASSERT_TRUE(result.container);
    EXPECT_TRUE(result.inMemory);
    EXPECT_TRUE(result.archivedStorePath.isEmpty());
    EXPECT_FALSE(result.problem.isEmpty());
    EXPECT_EQ(readFile(store + QStringLiteral("/inside")), "keep");
    // The folder in the store's place is not counted as a file, so an empty list means that
    // neither an archive nor a new store file was put beside it.
    EXPECT_EQ(filesInStoreFolder(), QStringList{});

    // The memory store works like any other.
    Review::rate({QStringLiteral("m")}, 5.0, result.container->mainContext());
    EXPECT_EQ(assetIDs(result.container.get()), QStringList{QStringLiteral("m")});
}

TEST_F(CorvellaneAppTest, ArchivingMovesAllCompanionsOrNone)
{
    const QString store = CorvellaneApp::storeURL();
    // Plain text is enough here, as the test follows the files by name and content and opens no
    // database.
    writeFile(store, "store");
    writeFile(store + QStringLiteral("-wal"), "wal");
    // Builds the stamp the archive's name is expected to carry: ISO form in UTC, ending in Z, with
    // colons turned into hyphens. The file written next occupies the log's target, while the
    // store's own target stays free, so a careless move would shift the store and then get stuck
    // on the log.
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
    // A name already taken for the log file: nothing may move at all.
    writeFile(store + QLatin1Char('.') + stamp + QStringLiteral(".bak-wal"), "earlier");

    const QString archived = CorvellaneApp::archiveIncompatibleStore(store);
    // If the second changed between taking the stamp and the call, the archive gets a different
    // name, nothing is in its way and it succeeds. The collision was then not tested, hence a skip
    // and not a failure.
    if (!archived.isEmpty())
        GTEST_SKIP() << "the clock moved to the next second";
    EXPECT_EQ(readFile(store), "store");
    EXPECT_EQ(readFile(store + QStringLiteral("-wal")), "wal");
    EXPECT_EQ(readFile(store + QLatin1Char('.') + stamp + QStringLiteral(".bak-wal")), "earlier");
}

TEST_F(CorvellaneAppTest, PredecessorSettingsAreAdoptedOnceAndNeverOverwrite)
{
    Settings mine(uniqueSuite("corvellane-"));
    Settings legacy(uniqueSuite("pindlex-"));
    legacy.setString(QStringLiteral("library.order"), QStringLiteral("old"));
    legacy.setString(QStringLiteral("sync.deviceID"), QStringLiteral("D1"));
    legacy.setInt(QStringLiteral("grid.thumb"), 200);
    legacy.setStringList(QStringLiteral("features.hidden"), {QStringLiteral("a"), QStringLiteral("b")});
    // The one key present on both sides, set before adoption, to show that a value already held
    // wins over the predecessor's.
    mine.setString(QStringLiteral("library.order"), QStringLiteral("mine"));

    CorvellaneApp::adoptLegacySettings(mine, legacy);
    EXPECT_EQ(mine.stringValue(QStringLiteral("library.order")), QStringLiteral("mine"));
    EXPECT_EQ(mine.stringValue(QStringLiteral("sync.deviceID")), QStringLiteral("D1"));
    EXPECT_EQ(mine.stringListValue(QStringLiteral("features.hidden")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Adoption is selective: this key exists in the old settings and must still not come over.
    EXPECT_FALSE(mine.contains(QStringLiteral("grid.thumb")));
    EXPECT_TRUE(mine.boolValue(QStringLiteral("settings.adoptedFromPindlex")));

    // Added after the first adoption. The flag checked above is set by now, so the second call
    // must leave the new settings as they are.
    legacy.setString(QStringLiteral("cull.zoom"), QStringLiteral("fit"));
    CorvellaneApp::adoptLegacySettings(mine, legacy);
    EXPECT_FALSE(mine.contains(QStringLiteral("cull.zoom")));
}

// The device ID comes over with the record of the installation that made it:
// that record names the predecessor's settings file and data folder, which
// this installation continues, so only its machine still counts.
TEST_F(CorvellaneAppTest, ThePredecessorsDeviceIDStaysThisInstallationsOnItsMachine)
{
    ASSERT_TRUE(Paths::ensureDirectory(Paths::dataDirectory()));
    for (const bool sameMachine : {true, false}) {
        SCOPED_TRACE(sameMachine ? "made on this machine" : "made on another machine");
        Settings mine(uniqueSuite("corvellane-"));
        Settings legacy(uniqueSuite("pindlex-"));
        const DeviceIdentity::Installation here = DeviceIdentity::current(mine);
        // Where the machine cannot be identified, its name is empty and a record from elsewhere
        // could not be told from a local one, so that round is left out.
        if (!sameMachine && here.machine.isEmpty())
            continue;
        legacy.setString(SyncFolder::deviceIDKey, QStringLiteral("0a1b2c3d"));
        // A record as the predecessor would have left it, with its settings file and data folder.
        // The machine is the one part that differs between the two rounds.
        DeviceIdentity::note({sameMachine ? here.machine : QStringLiteral("0f0f"), legacy.fileName(),
                              Paths::legacyDataDirectory(), QStringLiteral("1")},
                             legacy);

        CorvellaneApp::adoptLegacySettings(mine, legacy);
        // Compares a comparison with the round's flag: on the same machine the old ID must be
        // kept, and on another one the ID must be something else.
        EXPECT_EQ(SyncFolder::deviceID(mine) == QStringLiteral("0a1b2c3d"), sameMachine);
        // Holds in both rounds: the record kept afterwards describes this installation, not the
        // predecessor's.
        EXPECT_EQ(DeviceIdentity::stored(mine), here);
    }
}

TEST_F(CorvellaneAppTest, StaleWindowStateIsClearedAtTheFirstStartOnly)
{
    Settings mine(uniqueSuite("corvellane-"));
    mine.setString(QStringLiteral("window.geometry"), QStringLiteral("old"));
    mine.setString(QStringLiteral("window.splitter"), QStringLiteral("old"));
    mine.setString(QStringLiteral("library.order"), QStringLiteral("keep"));
    CorvellaneApp::clearStaleWindowState(mine);
    EXPECT_FALSE(mine.contains(QStringLiteral("window.geometry")));
    EXPECT_FALSE(mine.contains(QStringLiteral("window.splitter")));
    EXPECT_EQ(mine.stringValue(QStringLiteral("library.order")), QStringLiteral("keep"));
    EXPECT_TRUE(mine.boolValue(QStringLiteral("settings.clearedWindowState")));

    // Stands for geometry saved during the first run. With the flag already set, the second call
    // must not clear it, or the window's state would be lost at each start.
    mine.setString(QStringLiteral("window.geometry"), QStringLiteral("this run"));
    CorvellaneApp::clearStaleWindowState(mine);
    EXPECT_EQ(mine.stringValue(QStringLiteral("window.geometry")), QStringLiteral("this run"));
}

TEST_F(CorvellaneAppTest, SettingsOfTheWrongTypeDoNotStopTheStart)
{
    Settings mine(uniqueSuite("corvellane-"));
    Settings legacy(uniqueSuite("pindlex-"));
    // Neither flag holds a boolean: one is a word, the other a list. Both must count as not set,
    // so that the two steps run and replace them with true.
    mine.setRawValue(QStringLiteral("settings.adoptedFromPindlex"), QStringLiteral("banana"));
    mine.setRawValue(QStringLiteral("settings.clearedWindowState"), QVariantList{1, 2});
    legacy.setRawValue(QStringLiteral("sync.deviceID"), QVariantMap{{QStringLiteral("odd"), 1}});
    CorvellaneApp::adoptLegacySettings(mine, legacy);
    CorvellaneApp::clearStaleWindowState(mine);
    EXPECT_TRUE(mine.boolValue(QStringLiteral("settings.adoptedFromPindlex")));
    EXPECT_TRUE(mine.boolValue(QStringLiteral("settings.clearedWindowState")));
    // The new suite began without this key, so its presence shows that adoption went ahead despite
    // the odd flag, and that a map where text belongs did not stop it.
    EXPECT_TRUE(mine.contains(QStringLiteral("sync.deviceID")));
}

} // namespace
} // namespace corvellane
