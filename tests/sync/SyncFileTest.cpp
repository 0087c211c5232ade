/*
 * Checks the shared file from both ends: payloads are written and read back, and databases made by
 * hand are read to see which are refused and which rows are dropped. The sqlite3 command-line tool
 * gives a second view of a written file, independent of the reader. Each test works in its own
 * temporary folder, and reads get a fixed clock through `at`. Where a call must leave a folder as
 * it was, the test takes a snapshot before, acts, and compares; MetaRowFault makes a write fail on
 * purpose for one such test.
 */
#include "sync/SyncFile.h"

#include "SyncFileFixtures.h"
#include "platform/system/LogCapture.h"
#include "support/RawSqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace corvellane {
namespace {

// The reader's clock in these tests. It lies after the dates in samplePayload, so none of them
// counts as being in the future.
constexpr double now = 1'765'000'000.0;

// Keeps the default limits and replaces only the clock, so that date checks don't depend on the
// day the tests run.
SyncFile::ReadLimits at(double time)
{
    SyncFile::ReadLimits limits;
    limits.now = time;
    return limits;
}

// One answer of the sqlite3 command-line tool.
QString sqliteTool(const QString& file, const QString& command)
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, command});
    if (!tool.waitForFinished(20'000))
        return QStringLiteral("<sqlite3 did not finish>");
    // Errors are appended to the answer, so a failing command shows up in the comparison that the
    // caller makes.
    return QString::fromUtf8(tool.readAllStandardOutput()) + QString::fromUtf8(tool.readAllStandardError());
}

// googletest builds a new fixture for each test, so each gets an empty folder, which QTemporaryDir
// deletes at the end.
class SyncFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    QTemporaryDir folder;
};

TEST_F(SyncFileTest, APayloadReadsBackAsItWasWritten)
{
    SyncFile::Payload payload = test::samplePayload(60);
    // Covers text outside ASCII, including a character beyond 16 bits, along with zero judgements
    // and a zero time.
    payload.ratings.push_back({QStringLiteral("naïve-日本-🙂"), 2.5, false, 0, 0.0});
    payload.verdicts[0].resolvedAt = 0.0; // the first second of 1970 is a time, not "open"
    const QString target = path(QStringLiteral("pindlex-3f9a0c1e-ratings.pxsync"));
    ASSERT_FALSE(SyncFile::write(payload, target));

    const std::optional<SyncFile::Payload> read = SyncFile::read(target, at(now));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ratings, payload.ratings);
    EXPECT_EQ(read->prints, payload.prints);
    EXPECT_EQ(read->verdicts, payload.verdicts);
    EXPECT_EQ(read->writtenAt, payload.writtenAt);
    EXPECT_EQ(read->deviceName, QStringLiteral("Studio"));
    // Features without anything in them are not carried.
    std::vector<SyncFile::Features> carried;
    for (const SyncFile::Features& features : payload.features)
        if (features.carriesAnything())
            carried.push_back(features);
    EXPECT_EQ(read->features, carried);

    // Empty bytes are stored as a zero-length blob, not NULL.
    EXPECT_EQ(sqliteTool(target, QStringLiteral("SELECT DISTINCT typeof(measures) FROM feature ORDER BY 1")),
              QStringLiteral("blob\n"));
    EXPECT_FALSE(QFile::exists(target + SyncFile::partSuffix));
}

TEST_F(SyncFileTest, TheFileHasExactlyTheSharedSchemaAndItsMetaRows)
{
    const QString target = path(QStringLiteral("empty.pxsync"));
    SyncFile::Payload empty;
    empty.writtenAt = 1'700'000'000;
    // The apostrophe would end an SQL string early if the name were pasted into the statement.
    empty.deviceName = QStringLiteral("Studio's \"Mac\"");
    ASSERT_FALSE(SyncFile::write(empty, target));
    // SQLite keeps the text of each CREATE statement, so this compares it character for character,
    // spacing included.
    EXPECT_EQ(
        sqliteTool(target, QStringLiteral(".schema")),
        QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);\n"
                       "CREATE TABLE rating(assetID TEXT PRIMARY KEY, weight REAL, isRated INT, judgements INT, "
                       "updatedAt REAL);\n"
                       "CREATE TABLE feature(assetID TEXT PRIMARY KEY, sharpness REAL, exposure REAL, faces INT, "
                       "eyesClosed INT, smiles INT, screenshot INT, measures BLOB, terms TEXT, panel TEXT);\n"
                       "CREATE TABLE print(assetID TEXT PRIMARY KEY, vector BLOB, takenAt REAL);\n"
                       "CREATE TABLE verdict(key TEXT PRIMARY KEY, resolvedAt REAL, wasRejected INT, championID TEXT, "
                       "challengerIndex INT);\n"));
    // Row order is insertion order here, and the fault test below relies on the count of four to
    // hit the last row.
    EXPECT_EQ(sqliteTool(target, QStringLiteral("SELECT key, value FROM meta ORDER BY rowid")),
              QStringLiteral("schema|6\nminReader|5\nwrittenAt|1700000000.0\ndevice|Studio's \"Mac\"\n"));
    EXPECT_EQ(sqliteTool(target,
                         QStringLiteral("SELECT (SELECT count(*) FROM rating) + (SELECT count(*) FROM feature)"
                                        " + (SELECT count(*) FROM print) + (SELECT count(*) FROM verdict)")),
              QStringLiteral("0\n"));
    // WAL mode is recorded in the file itself, so a file left in it would answer `wal` here.
    EXPECT_EQ(sqliteTool(target, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete\n"));
}

TEST_F(SyncFileTest, WrittenTimesAreTheShortestTextThatReadsBack)
{
    // Each text has a decimal point and no exponent: 1700000000 becomes 1700000000.0, and 1e-7 is
    // written out as 0.0000001.
    const std::vector<std::pair<double, const char*>> cases{{1'700'000'000, "1700000000.0"},
                                                            {1'700'000'000.25, "1700000000.25"},
                                                            {0.1, "0.1"},
                                                            {0, "0.0"},
                                                            {-62135596800, "-62135596800.0"},
                                                            {1e-7, "0.0000001"},
                                                            {1'765'432'109.123456, "1765432109.123456"}};
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SyncFile::secondsText(seconds), QString::fromLatin1(text));
        EXPECT_EQ(QString::fromLatin1(text).toDouble(), seconds);
    }
}

TEST_F(SyncFileTest, IntegersBeyondThirtyTwoBitsAreKeptAtTheNearestEnd)
{
    SyncFile::Payload payload;
    // 2^40 ends at 2147483647, and the negative value below at -2147483648. The cast comes before
    // the shift because a 32-bit int can't be shifted that far.
    payload.ratings.push_back({QStringLiteral("a"), 1, true, qint64(1) << 40, 10});
    SyncFile::Features features;
    features.assetID = QStringLiteral("a");
    features.faces = -(qint64(1) << 40);
    features.smiles = qint64(1) << 33;
    payload.features.push_back(features);
    payload.verdicts.push_back({QStringLiteral("k"), std::nullopt, false, std::nullopt, qint64(1) << 35});
    const QString target = path(QStringLiteral("wide.pxsync"));
    ASSERT_FALSE(SyncFile::write(payload, target));
    EXPECT_EQ(sqliteTool(target,
                         QStringLiteral("SELECT judgements FROM rating; SELECT faces, smiles FROM feature;"
                                        " SELECT challengerIndex FROM verdict")),
              QStringLiteral("2147483647\n-2147483648|2147483647\n2147483647\n"));
}

TEST_F(SyncFileTest, AWriteReplacesTheFileAndNeverLeavesAPartBehind)
{
    const QString target = path(QStringLiteral("mine.pxsync"));
    ASSERT_FALSE(SyncFile::write(test::samplePayload(3), target));
    // A stale temporary file from an interrupted write is cleared first.
    QFile stale(target + SyncFile::partSuffix);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("half a file");
    stale.close();
    ASSERT_FALSE(SyncFile::write(test::samplePayload(1), target));
    // One rating, not three: the new file takes the old one's place and nothing is merged.
    EXPECT_EQ(SyncFile::read(target, at(now))->ratings.size(), 1u);
    EXPECT_FALSE(QFile::exists(target + SyncFile::partSuffix));

    // No folder to write into.
    const std::optional<SyncError> noFolder
        = SyncFile::write(test::samplePayload(1), path(QStringLiteral("gone/x.pxsync")));
    ASSERT_TRUE(noFolder);
    EXPECT_EQ(noFolder->code(), SyncError::Code::cannotWrite);
    EXPECT_EQ(noFolder->description(), QStringLiteral("Couldn't write the shared file."));

    // A folder in the target's place: the rename fails with the file system's reason.
    const QString blocked = path(QStringLiteral("blocked.pxsync"));
    // A file can't be renamed over a folder, so here the database is built and only the last step
    // fails. That gives the code fileSystem, while a file that can't be built gives cannotWrite.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    const std::optional<SyncError> renamed = SyncFile::write(test::samplePayload(1), blocked);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->code(), SyncError::Code::fileSystem);
    EXPECT_FALSE(renamed->description().isEmpty());
    EXPECT_TRUE(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
    EXPECT_FALSE(QFile::exists(blocked + SyncFile::partSuffix));
}

TEST_F(SyncFileTest, AFullDiskFailsTheWriteAndKeepsTheOldFile)
{
    const QString target = path(QStringLiteral("mine.pxsync"));
    ASSERT_FALSE(SyncFile::write(test::samplePayload(2), target));
    const QStringList before = test::folderSnapshot(folder.path());

    // The file size limit stands in for a full disk: writes past it fail with EFBIG.
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write call
    // returns an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again.
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // At 1518 bytes each, 400 fingerprints take 607200 bytes, far past the limit of 65536.
    const std::optional<SyncError> error = SyncFile::write(test::samplePayload(400), target);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler are restored before the first assertion on the result, because a fatal one
    // returns at once and would leave them to the tests that follow.
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), SyncError::Code::cannotWrite);
    EXPECT_EQ(test::folderSnapshot(folder.path()), before);
}

// Refuses one thing to the connections that open a ".part" file in one
// (uniquely named) folder, through SQLite's own hooks on every new connection: the Nth insert
// into meta is denied when it is prepared, or values longer than a limit are
// refused when they are bound.
class MetaRowFault
{
public:
    // denyInsert counts from 1, and 0 denies nothing because the counter is raised before it is
    // compared. A lengthLimit of 0 leaves SQLite's own limit. Only the folder's last name is kept,
    // so it doesn't matter how SQLite spells the path leading to it.
    MetaRowFault(const QString& folder, int denyInsert, int lengthLimit)
        : m_folder(QFile::encodeName(QFileInfo(folder).fileName()))
        , m_denyInsert(denyInsert)
        , m_lengthLimit(lengthLimit)
    {
        active = this;
        // The registration holds for the whole process, which is why onOpen filters by file name.
        // The cast gives the function the plain type that SQLite's interface asks for.
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&MetaRowFault::onOpen));
    }
    ~MetaRowFault()
    {
        // Unregistered first, so that no new connection calls the hook once the pointer is
        // cleared.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&MetaRowFault::onOpen));
        active = nullptr;
    }
    MetaRowFault(const MetaRowFault&) = delete;
    MetaRowFault& operator=(const MetaRowFault&) = delete;

    // Connections that matched. The test requires exactly one, as proof that the fault reached the
    // writer.
    int hooked = 0;
    int metaInserts = 0;

private:
    // SQLite calls this for each new connection while it is registered. SQLITE_OK lets the open go
    // on; an error code would make the open itself fail, which is not the fault under test.
    static int onOpen(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        MetaRowFault* fault = active;
        // Null or empty for in-memory and temporary databases; an empty name fails the test below.
        const char* file = sqlite3_db_filename(db, "main");
        if (!fault || !file)
            return SQLITE_OK;
        const QByteArray name(file);
        if (!name.contains(fault->m_folder) || !name.endsWith(".part"))
            return SQLITE_OK;
        ++fault->hooked;
        // The connection keeps this pointer, so the fault has to outlive the work done on the
        // connection.
        sqlite3_set_authorizer(db, &MetaRowFault::authorize, fault);
        if (fault->m_lengthLimit > 0)
            sqlite3_limit(db, SQLITE_LIMIT_LENGTH, fault->m_lengthLimit);
        return SQLITE_OK;
    }
    // Called while a statement is being prepared; a denial makes the prepare fail, before that
    // statement can run.
    static int authorize(void* data, int action, const char* table, const char*, const char*, const char*)
    {
        auto* fault = static_cast<MetaRowFault*>(data);
        // The order of the conditions matters: the counter goes up only for inserts into meta.
        // With m_denyInsert at 4, the first three pass and the fourth is denied.
        if (action == SQLITE_INSERT && table && QByteArray(table) == "meta"
            && ++fault->metaInserts == fault->m_denyInsert)
            return SQLITE_DENY;
        return SQLITE_OK;
    }

    // The hook gets no user data from SQLite, so it finds the current fault through this pointer.
    // One fault at a time can be in effect.
    static inline MetaRowFault* active = nullptr;
    QByteArray m_folder;
    int m_denyInsert;
    int m_lengthLimit;
};

TEST_F(SyncFileTest, AFailedMetaRowFailsTheWriteAndLeavesNothingBehind)
{
    const QString target = path(QStringLiteral("mine.pxsync"));
    ASSERT_FALSE(SyncFile::write(test::samplePayload(2), target));
    const QStringList before = test::folderSnapshot(folder.path());

    struct Case
    {
        const char* name;
        int denyInsert;
        int lengthLimit;
        int deviceNameLength;
    };
    // The first two cases deny by count. The third denies no insert and instead gives a device
    // name of 4000 characters against a limit of 1000 bytes.
    const Case cases[] = {
        {"the first meta row cannot be prepared", 1, 0, 6},
        {"the last meta row cannot be prepared", 4, 0, 6},
        {"a meta value cannot be bound", 0, 1000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncFile::Payload payload = test::samplePayload(3);
        payload.deviceName = QString(c.deviceNameLength, QLatin1Char('d'));
        std::optional<SyncError> error;
        {
            // The block ends the fault before the result is checked, so the second write further
            // down runs without it.
            MetaRowFault fault(folder.path(), c.denyInsert, c.lengthLimit);
            error = SyncFile::write(payload, target);
            ASSERT_EQ(fault.hooked, 1);
            EXPECT_GE(fault.metaInserts, c.denyInsert);
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), SyncError::Code::cannotWrite);
        EXPECT_EQ(test::folderSnapshot(folder.path()), before);
        // Without the fault the same payload writes.
        ASSERT_FALSE(SyncFile::write(payload, path(QStringLiteral("other.pxsync"))));
        // Removed, because the next case compares the folder with the snapshot taken at the start.
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("other.pxsync"))));
    }
}

TEST_F(SyncFileTest, VersionsDecideWhetherAFileIsRead)
{
    struct Case
    {
        const char* what;
        QString meta;
        bool readable;
    };
    const auto rows = [](const QString& values) {
        return QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT); INSERT INTO meta VALUES %1;")
            .arg(values);
    };
    // A schema number must be present. Beyond that a numeric minReader decides, and without one
    // schema takes its place: schema 9 with minReader 6 is read, while schema 7 alone is not. Only
    // whole numbers count, so '+6' passes and '6.0' does not.
    const std::vector<Case> cases{
        {"schema 2", rows(QStringLiteral("('schema', '2')")), false},
        {"schema 3 without minReader", rows(QStringLiteral("('schema', '3')")), true},
        {"schema 7 without minReader", rows(QStringLiteral("('schema', '7')")), false},
        {"schema 9 with minReader 6", rows(QStringLiteral("('schema', '9'), ('minReader', '6')")), true},
        {"minReader not a number falls back to schema 6", rows(QStringLiteral("('schema', '6'), ('minReader', 'x')")),
         true},
        {"minReader not a number falls back to schema 7", rows(QStringLiteral("('schema', '7'), ('minReader', 'x')")),
         false},
        {"minReader 7", rows(QStringLiteral("('schema', '6'), ('minReader', '7')")), false},
        {"a plus sign", rows(QStringLiteral("('schema', '+6')")), true},
        {"a fraction", rows(QStringLiteral("('schema', '6.0')")), false},
        {"beyond 64 bits", rows(QStringLiteral("('schema', '99999999999999999999')")), false},
        {"empty", rows(QStringLiteral("('schema', '')")), false},
        {"NULL", rows(QStringLiteral("('schema', NULL)")), false},
        {"no schema row", rows(QStringLiteral("('minReader', '5')")), false},
        {"no meta table", QStringLiteral("CREATE TABLE rating(assetID TEXT);"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path(QStringLiteral("version.pxsync"));
        ASSERT_TRUE(test::writeDatabase(file, c.meta));
        EXPECT_EQ(SyncFile::read(file, at(now)).has_value(), c.readable);
    }
}

TEST_F(SyncFileTest, MissingMetaRowsAndColumnsReadAsTheirDefaults)
{
    const QString file = path(QStringLiteral("sparse.pxsync"));
    // The rating table lacks three columns, verdict lacks one, feature is missing, and extra is no
    // table of the shared schema. None of this may refuse the file.
    ASSERT_TRUE(test::writeDatabase(
        file,
        QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT); INSERT INTO meta VALUES('schema', '6');"
                       "CREATE TABLE rating(assetID TEXT, weight REAL);"
                       "INSERT INTO rating VALUES('a', 4.5);"
                       "CREATE TABLE print(assetID TEXT, vector BLOB, takenAt REAL);"
                       "INSERT INTO print VALUES('null', NULL, 1.0), ('empty', x'', 1.0);"
                       "CREATE TABLE verdict(key TEXT, resolvedAt REAL, wasRejected INT, championID TEXT);"
                       "INSERT INTO verdict VALUES('open', NULL, 0, NULL), ('epoch', 0.0, 1, 'c');"
                       "CREATE TABLE extra(x);")));
    const std::optional<SyncFile::Payload> read = SyncFile::read(file, at(now));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->writtenAt, now);
    EXPECT_EQ(read->deviceName, QStringLiteral("?"));
    EXPECT_EQ(read->ratings, (std::vector<SyncFile::Rating>{{QStringLiteral("a"), 4.5, false, 0, 0.0}}));
    EXPECT_TRUE(read->features.empty());
    // A fingerprint that is NULL and one of zero bytes are both dropped.
    EXPECT_TRUE(read->prints.empty());
    EXPECT_EQ(read->verdicts,
              (std::vector<SyncFile::Verdict>{{QStringLiteral("open"), std::nullopt, false, std::nullopt, 0},
                                              {QStringLiteral("epoch"), 0.0, true, QStringLiteral("c"), 0}}));

    // A written time ahead of the clock by more than a day is not believed.
    ASSERT_TRUE(test::writeDatabase(file,
                                    test::metaRows()
                                        + QStringLiteral("UPDATE meta SET value = '%1' WHERE key = 'writtenAt';")
                                              .arg(SyncFile::secondsText(now + 2 * 86400))));
    EXPECT_EQ(SyncFile::read(file, at(now))->writtenAt, now);
}

TEST_F(SyncFileTest, AnOlderFileWithFeaturesInItsRatingTableIsRead)
{
    const QString file = path(QStringLiteral("old.pxsync"));
    // This file of schema 4 has no feature table; the feature columns sit in rating, so one row
    // can give both a rating and a feature.
    ASSERT_TRUE(test::writeDatabase(
        file,
        test::metaRows(QStringLiteral("4"), QStringLiteral("4"))
            + QStringLiteral("CREATE TABLE rating(assetID TEXT PRIMARY KEY, weight REAL, isRated INT, judgements INT,"
                             " updatedAt REAL, sharpness REAL, exposure REAL, faces INT, eyesClosed INT, smiles INT,"
                             " screenshot INT, measures BLOB);"
                             "INSERT INTO rating VALUES('sharp', 3.0, 1, 2, 500.0, 0.3, 0, 0, 0, 0, 0, x''),"
                             " ('only-eyes-and-smiles', 2.5, 0, 0, 400.0, 0, 0, 0, 2, 3, 0, NULL),"
                             " ('screenshot', 2.5, 0, 0, 400.0, 0, 0, 0, 0, 0, 7, x'0100002040'),"
                             " ('unrated', 'none', 0, 0, 400.0, 0, 0.6, 0, 0, 0, 0, NULL);")));
    const std::optional<SyncFile::Payload> read = SyncFile::read(file, at(now));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ratings.size(), 3u);
    // The row with only eyes and smiles gives no feature entry, though both numbers are above
    // zero.
    ASSERT_EQ(read->features.size(), 3u);
    SyncFile::Features sharp;
    sharp.assetID = QStringLiteral("sharp");
    sharp.sharpness = 0.3;
    EXPECT_EQ(read->features[0], sharp);
    EXPECT_TRUE(read->features[1].isScreenshot);
    EXPECT_EQ(read->features[1].measures, QByteArray::fromHex("0100002040"));
    // A malformed rating does not cost the row its features.
    EXPECT_EQ(read->features[2].assetID, QStringLiteral("unrated"));
    EXPECT_EQ(read->features[2].exposure, 0.6);
}

TEST_F(SyncFileTest, HostileFilesAreRefusedOrReadWithTheirBadRowsDropped)
{
    const std::vector<test::HostileFile> corpus = test::writeHostileCorpus(folder.path(), now);
    const QStringList before = test::folderSnapshot(folder.path());
    for (const test::HostileFile& file : corpus) {
        SCOPED_TRACE(file.name.toStdString() + ": " + file.what.toStdString());
        EXPECT_EQ(SyncFile::read(path(file.name), at(now)).has_value(), file.readable);
    }
    // Nothing was created, changed or rolled back in the folder.
    EXPECT_EQ(test::folderSnapshot(folder.path()), before);

    const std::optional<SyncFile::Payload> bad = SyncFile::read(path(QStringLiteral("bad-values.pxsync")), at(now));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->writtenAt, now);
    // Rows are flattened to text so that one comparison checks identity, order and the clamped
    // counts: 9223372036854775807 ends at 2147483647, and -5 at 0.
    QStringList ratings;
    for (const SyncFile::Rating& rating : bad->ratings)
        ratings << QStringLiteral("%1 %2 %3").arg(rating.assetID).arg(rating.weight).arg(rating.judgements);
    // A weight that is no number of stars (text, none, beyond 0…5) makes the row malformed: skipped.
    EXPECT_EQ(ratings,
              (QStringList{QStringLiteral("good 3 2"), QStringLiteral("ahead-an-hour 4 1"),
                           QStringLiteral("high 5 2147483647"), QStringLiteral("low 0 0")}));
    // The infinite sharpness and the 70000 bytes of measures each cost their row.
    ASSERT_EQ(bad->features.size(), 1u);
    EXPECT_EQ(bad->features[0].assetID, QStringLiteral("f-good"));
    EXPECT_EQ(bad->features[0].faces, 2147483647);
    QStringList prints;
    for (const SyncFile::Print& print : bad->prints)
        prints << print.assetID;
    // p-short is two bytes short and p-inf has an infinite time. p-ahead stays although it lies a
    // million seconds ahead, so picture times aren't held to the clock the way rating times are.
    EXPECT_EQ(prints, (QStringList{QStringLiteral("p-good"), QStringLiteral("p-ahead")}));
    QStringList verdicts;
    for (const SyncFile::Verdict& verdict : bad->verdicts)
        verdicts << QStringLiteral("%1 %2").arg(verdict.key).arg(verdict.challengerIndex);
    EXPECT_EQ(verdicts, (QStringList{QStringLiteral("v-good 1"), QStringLiteral("v-big 2147483647")}));
}

TEST_F(SyncFileTest, AReadIsBoundedInSizeAndTime)
{
    const QString file = path(QStringLiteral("big.pxsync"));
    ASSERT_FALSE(SyncFile::write(test::samplePayload(3000), file));
    // Shows first that the default limits let this file through, so each refusal below comes from
    // the one limit that was changed.
    ASSERT_TRUE(SyncFile::read(file, at(now)));

    SyncFile::ReadLimits small = at(now);
    small.fileBytes = QFileInfo(file).size() - 1;
    EXPECT_FALSE(SyncFile::read(file, small));

    SyncFile::ReadLimits noTime = at(now);
    noTime.seconds = 0;
    EXPECT_FALSE(SyncFile::read(file, noTime));

    SyncFile::ReadLimits fewRows = at(now);
    // One below the 3000 rows in the tables. Too many rows refuse the whole file instead of
    // cutting it short.
    fewRows.rowsPerTable = 2999;
    EXPECT_FALSE(SyncFile::read(file, fewRows));
}

// The read opens the peer's file itself: whatever a writer left beside it, the
// folder stays as it was, and the read gives the rows the file holds committed
// or refuses with a log line.
TEST_F(SyncFileTest, AReadLeavesNothingBesideAPeersFileItsJournalsIncluded)
{
    const QString committed = test::metaRows()
        + QStringLiteral("CREATE TABLE rating(assetID TEXT PRIMARY KEY, weight REAL, isRated INT,"
                         " judgements INT, updatedAt REAL);"
                         "CREATE TABLE print(assetID TEXT PRIMARY KEY, vector BLOB, takenAt REAL);"
                         "INSERT INTO rating VALUES('cloud-1', 4.0, 1, 1, 1000.0);");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Returns the connection still open, and the caller must hold on to it until the files are
    // copied.
    const auto writer = [&](const QString& name, const char* pragmas) {
        const QString file = QDir(scratch.path()).filePath(name);
        EXPECT_TRUE(test::writeDatabase(file, committed));
        auto db = std::make_unique<test::RawSqlite>(file, test::RawSqlite::Mode::readWrite);
        db->exec(pragmas);
        return db;
    };
    // Files copied while their writer is still open, the way a sync tool
    // takes them: a transaction that spilled into the file with its hot
    // journal, and a WAL-mode file whose last commit is only in its "-wal".
    const char* const spill = " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                              " INSERT INTO print SELECT 'spill-' || i, randomblob(1518), 0.0 FROM n;";
    // The transaction is never committed. The small cache pushes its pages into the main file, so
    // the bytes on disk mix in rows that only the journal could undo.
    std::unique_ptr<test::RawSqlite> hot
        = writer(QStringLiteral("hot.pxsync"),
                 (QByteArray("PRAGMA synchronous=OFF; PRAGMA cache_size=10; BEGIN;") + spill).constData());
    // With automatic checkpoints off, cloud-2 and the fingerprints stay in the -wal file, and the
    // main file knows only cloud-1.
    std::unique_ptr<test::RawSqlite> wal
        = writer(QStringLiteral("wal.pxsync"),
                 (QByteArray("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                             " INSERT INTO rating VALUES('cloud-2', 5.0, 1, 1, 1000.0);")
                  + spill)
                     .constData());
    for (const QString& name : {QStringLiteral("hot.pxsync"), QStringLiteral("hot.pxsync-journal"),
                                QStringLiteral("wal.pxsync"), QStringLiteral("wal.pxsync-wal")})
        ASSERT_TRUE(QFile::copy(QDir(scratch.path()).filePath(name), path(name))) << name.toStdString();
    // Only now may the writers close: closing rolls back the one transaction and removes its
    // journal, and it moves the -wal content into the other file.
    hot.reset();
    wal.reset();
    ASSERT_GT(QFileInfo(path(QStringLiteral("hot.pxsync-journal"))).size(), 0);
    ASSERT_GT(QFileInfo(path(QStringLiteral("wal.pxsync-wal"))).size(), 0);

    const QStringList before = test::folderSnapshot(folder.path());
    for (const QString& name : {QStringLiteral("hot.pxsync"), QStringLiteral("wal.pxsync")}) {
        SCOPED_TRACE(name.toStdString());
        LogCapture log;
        const std::optional<SyncFile::Payload> read = SyncFile::read(path(name), at(now));
        // Either outcome is allowed, but a successful read may show neither the uncommitted rows
        // nor those that are only in the -wal file.
        if (read) {
            ASSERT_EQ(read->ratings.size(), 1u);
            EXPECT_EQ(read->ratings[0].assetID, QStringLiteral("cloud-1"));
            EXPECT_TRUE(read->prints.empty());
        } else {
            ASSERT_EQ(log->lines(u"sync").size(), 1);
            EXPECT_TRUE(log->lines(u"sync")[0].startsWith(QStringLiteral("couldn't read %1: ").arg(name)));
        }
    }
    EXPECT_EQ(test::folderSnapshot(folder.path()), before);
}

// The bound is on the file's bytes: a file of exactly the bound is read, one
// byte more is refused before SQLite opens it.
TEST_F(SyncFileTest, AFileOverTheSizeBoundIsRefusedWithALogLine)
{
    const QString file = path(QStringLiteral("peer.pxsync"));
    ASSERT_FALSE(SyncFile::write(test::samplePayload(200), file));
    const qint64 size = QFileInfo(file).size();
    SyncFile::ReadLimits limits = at(now);
    limits.fileBytes = size;
    EXPECT_TRUE(SyncFile::read(file, limits));

    LogCapture log;
    limits.fileBytes = size - 1;
    EXPECT_FALSE(SyncFile::read(file, limits));
    EXPECT_EQ(
        log->lines(u"sync"),
        QStringList{
            QStringLiteral("couldn't read peer.pxsync: %1 bytes, more than the %2 allowed").arg(size).arg(size - 1)});
}

// A peer's file name is outside input: characters that mean something in a
// URI name the file, never an option of the open.
TEST_F(SyncFileTest, AFileNameWithURICharactersNamesOnlyTheFile)
{
    // In a URI, `?` starts the options, `#` ends the path and `%41` means A. Read that way,
    // mode=rwc could create another file, which the snapshot would show.
    const QString name = QStringLiteral("odd ?mode=rwc&immutable=0#%41 é.pxsync");
    ASSERT_FALSE(SyncFile::write(test::samplePayload(3), path(name)));
    const QStringList before = test::folderSnapshot(folder.path());
    const std::optional<SyncFile::Payload> read = SyncFile::read(path(name), at(now));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ratings.size(), 3u);
    EXPECT_EQ(test::folderSnapshot(folder.path()), before);
}

// A private copy that a killed process left behind goes at the next sweep;
// one of a running process stays.
TEST_F(SyncFileTest, PrivateCopiesOfKilledProcessesAreSwept)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QProcess ended;
    // The command ends at once, which gives a process number that is no longer in use.
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished(10000));
    // Qt reports 0 for a process that isn't running; the number used then is far above those Linux
    // hands out.
    const qint64 gone = ended.processId() > 0 ? ended.processId() : 2147483000;
    const QDir dir(temp.path());
    const QString dead = SyncFile::privateCopyPrefix + QString::number(gone) + QStringLiteral("-abcdef");
    const QString living
        = SyncFile::privateCopyPrefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-abcdef");
    // No process number here, so whether its owner still runs can't be told from the name.
    const QString older = SyncFile::privateCopyPrefix + QStringLiteral("abcdef"); // an older version's, recent
    for (const QString& name : {dead, living, older}) {
        ASSERT_TRUE(dir.mkdir(name));
        // A file inside each folder means the sweep has to remove contents as well, not just an
        // empty folder.
        QFile copy(dir.filePath(name + QStringLiteral("/peer.sqlite")));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(SyncFile::sweepPrivateCopies(temp.path()), 1);
    EXPECT_FALSE(dir.exists(dead));
    EXPECT_TRUE(dir.exists(living));
    EXPECT_TRUE(dir.exists(older));
}

} // namespace
} // namespace corvellane
