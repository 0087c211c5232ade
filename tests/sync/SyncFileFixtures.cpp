/*
 * Makes the inputs of the shared file tests: SQLite databases built from SQL scripts, payloads
 * computed from a row index, and a folder of files that a reader has to refuse or read in part. A
 * script is put together from metaRows, which sets the versions, and the table definitions here,
 * and writeDatabase runs it on a new file. writeHostileCorpus returns the expected outcome beside
 * each file name. A test takes folderSnapshot once the files are in place and again after reading,
 * and compares the two lists.
 */
#include "SyncFileFixtures.h"

#include "model/Series.h"
#include "support/RawSqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvellane::test {

namespace {

// The four data tables without meta, so that a script can pair them with the versions it wants or
// leave meta out altogether.
const QString tables = QStringLiteral(
    "CREATE TABLE rating(assetID TEXT PRIMARY KEY, weight REAL, isRated INT, judgements INT, updatedAt REAL);"
    "CREATE TABLE feature(assetID TEXT PRIMARY KEY, sharpness REAL, exposure REAL, faces INT, eyesClosed INT,"
    " smiles INT, screenshot INT, measures BLOB, terms TEXT, panel TEXT);"
    "CREATE TABLE print(assetID TEXT PRIMARY KEY, vector BLOB, takenAt REAL);"
    "CREATE TABLE verdict(key TEXT PRIMARY KEY, resolvedAt REAL, wasRejected INT, championID TEXT,"
    " challengerIndex INT);");

// Three fixed decimals keep times apart in SQL. Qt's default of six significant digits would write
// both 1764999900 and 1765003600 as 1.765e+09.
QString number(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

bool writeDatabase(const QString& path, const QString& script)
{
    // An earlier database at this path would keep its tables, and the script's CREATE TABLE would
    // then fail.
    QFile::remove(path);
    RawSqlite db(path);
    // Fixtures need no durability.
    return db.exec("PRAGMA synchronous=OFF") && db.exec(script.toUtf8().constData());
}

QString metaRows(const QString& schema, const QString& minReader)
{
    return QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                          "INSERT INTO meta VALUES('schema', '%1'), ('minReader', '%2'), ('writtenAt', '1000.0'),"
                          " ('device', 'Studio');")
        .arg(schema, minReader);
}

// Every value follows from the arguments and the row index, without randomness, so two calls with
// the same arguments give equal payloads. The different divisors mix set and unset fields across
// the rows.
SyncFile::Payload samplePayload(int count, double writtenAt)
{
    SyncFile::Payload payload;
    payload.writtenAt = writtenAt;
    payload.deviceName = QStringLiteral("Studio");
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("cloud-%1").arg(i);
        // Weights climb in quarter steps from 0 to 5 and start over: row 20 has 5.0, row 21 has 0.
        // Quarters and eighths are exact in binary, so a round trip can be compared with plain
        // equality.
        payload.ratings.push_back({id, (i % 21) * 0.25, i % 3 != 0, i % 7, 1'600'000'000.0 + i * 0.125});
        SyncFile::Features features;
        features.assetID = id;
        features.sharpness = (i % 10) / 10.0 + 0.05;
        features.exposure = (i % 5) / 5.0;
        features.faces = i % 4;
        features.eyesClosed = i % 2;
        features.smiles = i % 3;
        features.isScreenshot = i % 11 == 0;
        features.measures = i % 2 ? QByteArray(10, char(i)) : QByteArray();
        features.terms = QStringLiteral("beach dog %1").arg(i);
        features.panel = QStringLiteral("{\"place\":\"Lisboa\",\"n\":%1}").arg(i);
        payload.features.push_back(features);
        // The array starts uninitialized, and the loop below sets each byte. Byte 9 of row 0 is
        // 279 & 255 = 23, and the same byte of row 1 is 24, so neighbouring rows differ
        // throughout.
        QByteArray vector(VisualFingerprint::storedBytes, Qt::Uninitialized);
        for (qsizetype b = 0; b < vector.size(); ++b)
            vector[b] = char((b * 31 + i) & 0xff);
        payload.prints.push_back({id, vector, i % 5 == 0 ? -62135596800.0 : 1'500'000'000.0 + i});
        SyncFile::Verdict verdict;
        verdict.key = Series::key({id, QStringLiteral("cloud-x%1").arg(i)});
        if (i % 2)
            verdict.resolvedAt = 1'650'000'000.0 + i;
        verdict.wasRejected = i % 4 == 1;
        if (i % 3)
            verdict.championID = id;
        verdict.challengerIndex = i % 6;
        payload.verdicts.push_back(verdict);
    }
    return payload;
}

// Records an entry for each file in the order of writing. A file that can't be made shows up as a
// failed expectation, and the rest still follow. `now` has to be the time later given to the
// reader, because the dates in bad-values.pxsync are placed around it.
std::vector<HostileFile> writeHostileCorpus(const QString& folder, double now)
{
    const QDir dir(folder);
    std::vector<HostileFile> files;
    const auto add = [&](const QString& name, const QString& what, bool readable, const QString& script) {
        EXPECT_TRUE(writeDatabase(dir.filePath(name), script)) << name.toStdString();
        files.push_back({name, what, readable});
    };
    const QString good
        = metaRows() + tables + QStringLiteral("INSERT INTO rating VALUES('cloud-1', 4.0, 1, 1, 1000.0);");

    // Damaged and foreign files.
    {
        const QString path = dir.filePath(QStringLiteral("truncated.pxsync"));
        // Four hundred rows with a fingerprint each fill many pages, so the cut takes away pages
        // that the header still counts.
        SyncFile::Payload payload = samplePayload(400);
        EXPECT_FALSE(SyncFile::write(payload, path));
        QFile file(path);
        EXPECT_TRUE(file.resize(file.size() / 2));
        files.push_back({QStringLiteral("truncated.pxsync"), QStringLiteral("cut in half"), false});
    }
    {
        QFile text(dir.filePath(QStringLiteral("not-sqlite.pxsync")));
        EXPECT_TRUE(text.open(QIODevice::WriteOnly));
        // The first fifteen characters match SQLite's file signature, but the sixteenth is a space
        // where the signature has a zero byte.
        text.write(QByteArray("SQLite format 3 is what this is not.\n").repeated(200));
        files.push_back({text.fileName().section(QLatin1Char('/'), -1), QStringLiteral("text"), false});
    }
    {
        QFile empty(dir.filePath(QStringLiteral("empty.pxsync")));
        EXPECT_TRUE(empty.open(QIODevice::WriteOnly));
        files.push_back({QStringLiteral("empty.pxsync"), QStringLiteral("no bytes"), false});
    }
    {
        // A header that promises pages that are garbage.
        QByteArray bytes(8192, '\xA5');
        bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        QFile file(dir.filePath(QStringLiteral("garbage-pages.pxsync")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        files.push_back({QStringLiteral("garbage-pages.pxsync"), QStringLiteral("a header over garbage"), false});
    }

    // Versions.
    add(QStringLiteral("old-schema.pxsync"), QStringLiteral("schema 2"), false, metaRows(QStringLiteral("2")) + tables);
    add(QStringLiteral("no-schema.pxsync"), QStringLiteral("no schema row"), false,
        tables + QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"));
    add(QStringLiteral("no-meta.pxsync"), QStringLiteral("no meta table"), false, tables);
    // minReader decides here, not the higher schema: a file of schema 9 that asks only for reader
    // 6 is readable.
    add(QStringLiteral("newer.pxsync"), QStringLiteral("minReader 7"), false,
        metaRows(QStringLiteral("9"), QStringLiteral("7")) + tables);

    // Code where data should be.
    add(QStringLiteral("view.pxsync"), QStringLiteral("a view in place of the rating table"), false,
        metaRows()
            + QStringLiteral("CREATE VIEW rating AS SELECT 'cloud-1' AS assetID, 5.0 AS weight, 1 AS isRated,"
                             " 1 AS judgements, 1e12 AS updatedAt;"));
    // The view answers with schema 6, a version that would be accepted from a real table, so the
    // refusal has to come from the kind of object.
    add(QStringLiteral("meta-view.pxsync"), QStringLiteral("a view in place of the meta table"), false,
        tables + QStringLiteral("CREATE VIEW meta AS SELECT 'schema' AS key, '6' AS value;"));
    // The capital letter matters: SQLite matches names without regard to case, so a lookup of
    // `rating` finds this view, and its query has no end.
    add(QStringLiteral("recursive-view.pxsync"), QStringLiteral("an endless recursive view"), false,
        metaRows()
            + QStringLiteral("CREATE VIEW Rating AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
                             " SELECT 'x' || i AS assetID, 1.0 AS weight, 1 AS isRated, 1 AS judgements,"
                             " 0.0 AS updatedAt FROM n;"));
    add(QStringLiteral("virtual.pxsync"), QStringLiteral("a virtual table in place of the print table"), false,
        metaRows() + QStringLiteral("CREATE VIRTUAL TABLE print USING fts5(assetID, vector, takenAt);"));

    // Values beyond every bound.
    add(QStringLiteral("huge-blob.pxsync"), QStringLiteral("a 20 MiB fingerprint"), false,
        metaRows() + tables + QStringLiteral("INSERT INTO print VALUES('cloud-1', zeroblob(20971520), 0.0);"));
    // hex() writes two characters a byte, so 10485760 zero bytes become 20971520 characters.
    add(QStringLiteral("huge-text.pxsync"), QStringLiteral("20 MiB of search terms"), false,
        metaRows() + tables
            + QStringLiteral("INSERT INTO feature(assetID, sharpness, terms) VALUES('cloud-1', 0.5,"
                             " hex(zeroblob(10485760)));"));
    // %1 is 100 seconds ago, %2 two days ahead, %3 an hour ahead and %4 a million seconds ahead.
    // SQLite reads 9e999 as infinity. A row meant to be dropped breaks one rule only, so a check
    // that stops working shows as an extra identifier in the test's lists.
    add(QStringLiteral("bad-values.pxsync"), QStringLiteral("values that are no values"), true,
        QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                       "INSERT INTO meta VALUES('schema', '6'), ('minReader', '5'), ('writtenAt', 'NaN');")
            + tables
            + QStringLiteral(
                  "INSERT INTO rating VALUES('good', 3.0, 1, 2, %1), ('', 4.0, 1, 1, %1),"
                  " ('inf-weight', 9e999, 1, 1, %1), ('future', 4.0, 1, 1, %2), ('inf-date', 4.0, 1, 1, 9e999),"
                  " ('ahead-an-hour', 4.0, 1, 1, %3), ('high', 5.0, 1, 9223372036854775807, %1),"
                  " ('low', 0.0, 0, -5, %1), ('text-weight', 'NaN', 1, 1, %1), ('over', 7.0, 1, 1, %1),"
                  " ('under', -2.0, 0, 1, %1), ('huge', 1e300, 1, 1, %1), ('null-weight', NULL, 1, 1, %1);"
                  "INSERT INTO feature(assetID, sharpness, faces, measures) VALUES"
                  " ('f-good', 0.5, 9999999999, x'01'), ('f-inf', 9e999, 0, NULL), ('f-huge-measures', 0.5, 1,"
                  " zeroblob(70000));"
                  "INSERT INTO print VALUES('p-good', zeroblob(1518), 10.0), ('p-short', zeroblob(1516), 10.0),"
                  " ('p-inf', zeroblob(1518), -9e999), ('p-ahead', zeroblob(1518), %4), ('', zeroblob(1518), 0.0);"
                  "INSERT INTO verdict VALUES('v-good', NULL, 0, NULL, 1), ('v-future', %2, 1, 'x', 1),"
                  " ('v-big', 1.0, 1, 'c', 99999999999), ('', 1.0, 0, NULL, 0);")
                  .arg(number(now - 100), number(now + 2 * 86400), number(now + 3600), number(now + 1e6)));

    // Journals: a WAL-mode file, and a hot journal left beside a file by a
    // writer that stopped mid-transaction. Neither may be touched.
    add(QStringLiteral("wal.pxsync"), QStringLiteral("a file in WAL mode"), true,
        QStringLiteral("PRAGMA journal_mode=WAL;") + good);
    {
        const QString scratch = dir.filePath(QStringLiteral("scratch.db"));
        EXPECT_TRUE(writeDatabase(scratch, good));
        RawSqlite db(scratch, RawSqlite::Mode::readWrite);
        // Ten cached pages can't hold 500 rows of 1518 random bytes, about 759000 bytes, so SQLite
        // has to write uncommitted pages into the file and saves the old ones in the journal
        // first.
        EXPECT_TRUE(db.exec("PRAGMA synchronous=OFF; PRAGMA cache_size=10; BEGIN;"
                            " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                            " INSERT INTO print SELECT 'spill-' || i, randomblob(1518), 0.0 FROM n;"));
        // Both copies have to be made while the transaction is open, since the rollback deletes
        // the journal.
        EXPECT_TRUE(QFile::copy(scratch, dir.filePath(QStringLiteral("hot-journal.pxsync"))));
        EXPECT_TRUE(QFile::copy(scratch + QStringLiteral("-journal"),
                                dir.filePath(QStringLiteral("hot-journal.pxsync-journal"))));
        db.exec("ROLLBACK");
        db.close();
        QFile::remove(scratch);
        // Read as the file stands: the journal beside it is never played back.
        files.push_back({QStringLiteral("hot-journal.pxsync"), QStringLiteral("a hot journal beside it"), true});
    }

    // Things that are not files.
    EXPECT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.pxsync"))).constData(), 0600), 0);
    files.push_back({QStringLiteral("fifo.pxsync"), QStringLiteral("a FIFO that would block a plain read"), false});
    EXPECT_TRUE(dir.mkdir(QStringLiteral("folder.pxsync")));
    files.push_back({QStringLiteral("folder.pxsync"), QStringLiteral("a folder"), false});
    return files;
}

QStringList folderSnapshot(const QString& folder)
{
    QStringList lines;
    // System is needed for the FIFO to be listed, and the sort by name makes two snapshots
    // comparable line by line.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        struct stat status
        {
        };
        ::lstat(QFile::encodeName(entry.filePath()).constData(), &status);
        // Nanoseconds, so that a rewrite with the same bytes within one second still changes the
        // line.
        QString line = QStringLiteral("%1 %2 %3 %4")
                           .arg(entry.fileName())
                           .arg(status.st_mode)
                           .arg(qint64(status.st_size))
                           .arg(qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec);
        // Only regular files are opened: opening the FIFO for reading would wait for a writer.
        // Folders are listed but not entered.
        if (S_ISREG(status.st_mode)) {
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly))
                line += QLatin1Char(' ')
                    + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        lines << line;
    }
    return lines;
}

} // namespace corvellane::test
