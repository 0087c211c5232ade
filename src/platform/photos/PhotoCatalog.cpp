/*
 * Keeps photo rows, albums, import origins and pending renames in one SQLite database. open sets
 * up the connection, the tables, missing columns and the folder's identity, and has to succeed
 * before the other methods can work on m_db; peek and copy use connections of their own. Writers
 * return the error, while loaders return nullopt with a message, which keeps a failure apart from
 * an empty result. write and createAlbum bring their own transaction or join the one running;
 * setAlbumMembers, noteOrigins, notePending and clearPending leave the grouping to their caller.
 */
#include "platform/photos/PhotoCatalog.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <tuple>

namespace corvellane {

namespace {

// Run at every open. IF NOT EXISTS leaves an existing table as it is, so a new asset column must
// also go into addedColumns to reach older catalogues, and into assetColumns, loadAssets and
// writeRow to be read and written. No foreign keys are declared: removing an asset clears nothing
// else by itself.
const char* const schema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS asset (
    id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, rawPath TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL DEFAULT 0, mtime REAL NOT NULL DEFAULT 0,
    rawSize INTEGER NOT NULL DEFAULT 0, rawMtime REAL NOT NULL DEFAULT 0,
    creationDate REAL, width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL DEFAULT 0,
    latitude REAL, longitude REAL, altitude REAL, isScreenshot INTEGER NOT NULL DEFAULT 0,
    rating INTEGER NOT NULL DEFAULT 0, sidecarMtime REAL NOT NULL DEFAULT 0,
    cloudID TEXT NOT NULL DEFAULT '', cloudSize INTEGER NOT NULL DEFAULT 0, cloudMtime REAL NOT NULL DEFAULT 0,
    isPanorama INTEGER NOT NULL DEFAULT 0, isHDR INTEGER NOT NULL DEFAULT 0, factsVersion INTEGER NOT NULL DEFAULT 0,
    sidecarIdentity INTEGER NOT NULL DEFAULT 0, sidecarStars INTEGER NOT NULL DEFAULT -2,
    rawSidecarStars INTEGER NOT NULL DEFAULT -2, sidecarNotedAt INTEGER NOT NULL DEFAULT 0,
    owedSidecars INTEGER NOT NULL DEFAULT 0, owedSeen INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS album (id TEXT PRIMARY KEY, title TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS album_member (album TEXT NOT NULL, asset TEXT NOT NULL, position INTEGER NOT NULL,
    PRIMARY KEY (album, asset));
CREATE TABLE IF NOT EXISTS import_origin (origin TEXT PRIMARY KEY, asset TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS import_pending (temporary TEXT PRIMARY KEY, final TEXT NOT NULL, asset TEXT NOT NULL);
)";

// The order is a contract: loadAssets reads by position and writeRow lists its values in the same
// order. rating, for example, is column 14 in both, counted from 0. A column put in the middle
// shifts every number after it.
const QByteArray assetColumns
    = "id, path, rawPath, size, mtime, rawSize, rawMtime, creationDate, width, height, "
      "latitude, longitude, altitude, isScreenshot, rating, sidecarMtime, cloudID, cloudSize, cloudMtime, "
      "isPanorama, isHDR, factsVersion, sidecarIdentity, sidecarStars, rawSidecarStars, "
      "sidecarNotedAt, owedSidecars, owedSeen";

// Columns a catalogue of an earlier version lacks: added when it is opened. Their
// rows keep factsVersion 0 and sidecarIdentity 0, so the next scan reads their
// files' facts and their sidecars again; the stars their sidecars held stay
// unknown until they are next read. An owed sidecar whose row has owedSeen 0
// (also one an earlier version wrote over) is read once more.
struct AddedColumn
{
    const char* name;
    const char* definition;
};
// SQLite adds a NOT NULL column to an existing table only with a default that is not NULL, so each
// definition carries one.
constexpr AddedColumn addedColumns[] = {
    {"isPanorama", "INTEGER NOT NULL DEFAULT 0"},     {"isHDR", "INTEGER NOT NULL DEFAULT 0"},
    {"factsVersion", "INTEGER NOT NULL DEFAULT 0"},   {"sidecarIdentity", "INTEGER NOT NULL DEFAULT 0"},
    {"sidecarStars", "INTEGER NOT NULL DEFAULT -2"},  {"rawSidecarStars", "INTEGER NOT NULL DEFAULT -2"},
    {"sidecarNotedAt", "INTEGER NOT NULL DEFAULT 0"}, {"owedSidecars", "INTEGER NOT NULL DEFAULT 0"},
    {"owedSeen", "INTEGER NOT NULL DEFAULT 0"},
};

// sqlite3_column_double answers 0.0 for NULL, which would turn a missing date or coordinate into a
// real value; the type is asked first.
std::optional<double> optionalReal(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(statement, column);
}

} // namespace

std::optional<StoreError> PhotoCatalog::open(const QString& path, const QString& root, quint64 device, quint64 inode)
{
    if (auto error = m_db.open(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), false, m_lockWaitMs))
        return error;
    // The journal mode cannot be switched to WAL inside a transaction, so these run before any
    // begins. A negative cache_size counts KiB: -32768 is 32 MiB.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-32768"})
        if (auto error = m_db.exec(pragma))
            return error;
    if (auto error = m_db.exec(schema))
        return error;
    // Has to follow the schema, which creates the table in a new file but leaves an older one
    // without the later columns, and has to precede any statement that names assetColumns.
    if (auto error = addMissingColumns())
        return error;

    const Summary stored = summary();
    // With all three unchanged, opening ends without a write transaction. In a new catalogue
    // nothing is stored yet, so the values are written below.
    if (stored.root == root && stored.device == device && stored.inode == inode)
        return std::nullopt;
    // The folder this catalogue describes was moved, renamed or remounted: its
    // rows stay, only where to find them changes.
    if (!stored.root.isEmpty() && stored.root != root)
        Log::info(LogCategory::photos, QStringLiteral("the library folder moved from %1 to %2").arg(stored.root, root));
    return transaction([&]() -> std::optional<StoreError> {
        std::optional<StoreError> error;
        sqlite3_stmt* set = m_db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", &error);
        if (!set)
            return error;
        const std::pair<const char*, QString> values[]
            = {{"root", root}, {"device", QString::number(device)}, {"inode", QString::number(inode)}};
        for (const auto& [key, value] : values) {
            // Inside the loop, because SQLite refuses new bindings on a statement that was stepped
            // and not reset.
            StatementReset reset(set);
            SqliteConnection::bind(set, 1, QString::fromLatin1(key));
            SqliteConnection::bind(set, 2, value);
            if (m_db.step(set) != SQLITE_DONE)
                return m_db.lastError(QStringLiteral("catalogue root"));
        }
        return std::nullopt;
    });
}

// Works before and after open: the value is kept for open to hand to the connection, and a
// connection already open gets it at once.
void PhotoCatalog::setLockWait(int milliseconds)
{
    m_lockWaitMs = milliseconds;
    if (m_db.isOpen())
        m_db.setLockWait(milliseconds);
}

// Compares the table's real columns with addedColumns and adds what is absent. A table that has
// isPanorama, isHDR and factsVersion already gets the other six. No transaction is opened here, so
// after a failure halfway the next open goes on with the columns still missing.
std::optional<StoreError> PhotoCatalog::addMissingColumns()
{
    std::optional<StoreError> error;
    QSet<QString> present;
    sqlite3_stmt* statement = m_db.prepare("SELECT name FROM pragma_table_info('asset')", &error);
    if (!statement)
        return error;
    {
        StatementReset reset(statement);
        int rc;
        while ((rc = m_db.step(statement)) == SQLITE_ROW)
            present.insert(SqliteConnection::text(statement, 0));
        // A read cut short must not pass for a full list: a column missed here would be added a
        // second time, which SQLite refuses as a duplicate name.
        if (rc != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("read catalogue columns"));
    }
    for (const AddedColumn& column : addedColumns) {
        if (present.contains(QLatin1String(column.name)))
            continue;
        // SQLite takes no bound parameters for column names or definitions, so the statement is
        // joined from the constants in addedColumns.
        const QByteArray sql = QByteArray("ALTER TABLE asset ADD COLUMN ") + column.name + ' ' + column.definition;
        if (auto failure = m_db.exec(sql.constData()))
            return failure;
    }
    return std::nullopt;
}

// Reports no errors: what cannot be read keeps its default value or leaves the sample short. A
// sampleSize of 0 or less gives the folder's identity alone and spares counting the rows.
PhotoCatalog::Summary PhotoCatalog::summary(int sampleSize)
{
    Summary result;
    std::optional<StoreError> error;
    if (sqlite3_stmt* statement
        = m_db.prepare("SELECT key, value FROM meta WHERE key IN ('root', 'device', 'inode')", &error)) {
        StatementReset reset(statement);
        while (m_db.step(statement) == SQLITE_ROW) {
            const QString key = SqliteConnection::text(statement, 0);
            const QString value = SqliteConnection::text(statement, 1);
            // The IN list lets three keys through, so the last branch can only be the inode.
            if (key == QLatin1String("root"))
                result.root = value;
            else if (key == QLatin1String("device"))
                result.device = value.toULongLong();
            else
                result.inode = value.toULongLong();
        }
    }
    if (sampleSize <= 0)
        return result;
    qint64 count = 0;
    if (sqlite3_stmt* statement = m_db.prepare("SELECT count(*) FROM asset", &error)) {
        StatementReset reset(statement);
        if (m_db.step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
    }
    // Spread over the whole catalogue, the same rows every time.
    const qint64 step = std::max<qint64>(1, count / sampleSize);
    // With rowids 1 to 10,000 and a sampleSize of 64, step is 10000 / 64 = 156, and the rows 156,
    // 312 and so on up to 9984 make 64. With 20 rows the division gives 0, which max raises to 1,
    // so all 20 are taken. Gaps in the rowids can make the sample smaller.
    if (sqlite3_stmt* statement
        = m_db.prepare("SELECT path, size, mtime FROM asset WHERE rowid % ? = 0 LIMIT ?", &error)) {
        StatementReset reset(statement);
        SqliteConnection::bindInteger(statement, 1, step);
        SqliteConnection::bindInteger(statement, 2, sampleSize);
        while (m_db.step(statement) == SQLITE_ROW)
            result.sample.push_back({SqliteConnection::text(statement, 0), sqlite3_column_int64(statement, 1),
                                     sqlite3_column_double(statement, 2)});
    }
    return result;
}

// Looks into a catalogue without changing it: the connection is opened directly, not through
// PhotoCatalog::open, which would create tables, add columns and store a root. The sample reads
// only path, size and mtime, none of them in addedColumns, so catalogues lacking the later columns
// can be peeked at too.
std::optional<PhotoCatalog::Summary> PhotoCatalog::peek(const QString& path, int sampleSize)
{
    PhotoCatalog catalog;
    if (catalog.m_db.open(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), true))
        return std::nullopt;
    std::optional<StoreError> error;
    // Preparing is enough of a test: SQLite resolves the table name while compiling, so a database
    // without a meta table fails here before any row is read.
    if (!catalog.m_db.prepare("SELECT value FROM meta LIMIT 1", &error))
        return std::nullopt; // not a catalogue of ours
    return catalog.summary(sampleSize);
}

// VACUUM INTO writes a consistent snapshot, including commits that still sit in the WAL file and
// that a plain copy of the main file would miss. SQLite refuses a target that exists and is not
// empty.
std::optional<StoreError> PhotoCatalog::copy(const QString& from, const QString& to)
{
    SqliteConnection db;
    if (auto error = db.open(QUrl::fromLocalFile(from).toString(QUrl::FullyEncoded), true))
        return error;
    std::optional<StoreError> error;
    sqlite3_stmt* statement = db.prepare("VACUUM INTO ?", &error);
    if (!statement)
        return error;
    StatementReset reset(statement);
    SqliteConnection::bind(statement, 1, to);
    if (db.step(statement) != SQLITE_DONE)
        return db.lastError(QStringLiteral("copy catalogue"));
    return std::nullopt;
}

// Runs `work` between BEGIN and COMMIT and undoes everything when it returns an error. A nested
// call neither commits nor rolls back, so the outer work must pass on an error it gets from one:
// if it swallowed it, the part already done would be committed.
std::optional<StoreError> PhotoCatalog::transaction(const std::function<std::optional<StoreError>()>& work)
{
    // Inside another transaction the work joins it.
    if (m_inTransaction)
        return work();
    // IMMEDIATE takes the write lock at the start. Waiting for another writer then happens before
    // the work runs, not halfway through when a read would have to turn into a write. If the lock
    // is not had, the work is never called.
    if (auto error = m_db.exec("BEGIN IMMEDIATE"))
        return error;
    m_inTransaction = true;
    std::optional<StoreError> error = work();
    m_inTransaction = false;
    // A failed COMMIT can leave the transaction open, so its error goes on to the ROLLBACK below
    // like an error of the work.
    if (!error)
        error = m_db.exec("COMMIT");
    // The work's error is the one to report: a ROLLBACK also fails when
    // SQLite has already ended the transaction itself.
    if (error)
        std::ignore = m_db.exec("ROLLBACK");
    return error;
}

// Returns every row or none: an error halfway discards what was read, and an empty catalogue gives
// an empty vector, not nullopt. The rows come in no promised order. `message` may be null.
std::optional<std::vector<CatalogRow>> PhotoCatalog::loadAssets(QString* message)
{
    std::optional<StoreError> error;
    sqlite3_stmt* statement = m_db.prepare("SELECT " + assetColumns + " FROM asset", &error);
    if (!statement) {
        if (message)
            *message = error->message;
        return std::nullopt;
    }
    StatementReset reset(statement);
    std::vector<CatalogRow> rows;
    int rc;
    while ((rc = m_db.step(statement)) == SQLITE_ROW) {
        CatalogRow row;
        row.id = SqliteConnection::text(statement, 0);
        row.relativePath = SqliteConnection::text(statement, 1);
        row.rawRelativePath = SqliteConnection::text(statement, 2);
        row.size = sqlite3_column_int64(statement, 3);
        row.mtime = sqlite3_column_double(statement, 4);
        row.rawSize = sqlite3_column_int64(statement, 5);
        row.rawMtime = sqlite3_column_double(statement, 6);
        row.creationDate = optionalReal(statement, 7);
        row.width = sqlite3_column_int(statement, 8);
        row.height = sqlite3_column_int(statement, 9);
        // A location needs both latitude and longitude; if either is NULL the photo has none.
        // Altitude alone may be missing.
        if (auto latitude = optionalReal(statement, 10)) {
            if (auto longitude = optionalReal(statement, 11))
                row.location = GeoLocation{*latitude, *longitude, optionalReal(statement, 12)};
        }
        row.isScreenshot = sqlite3_column_int(statement, 13) != 0;
        row.rating = sqlite3_column_int(statement, 14);
        row.sidecarMtime = sqlite3_column_double(statement, 15);
        row.cloudID = SqliteConnection::text(statement, 16);
        row.cloudSize = sqlite3_column_int64(statement, 17);
        row.cloudMtime = sqlite3_column_double(statement, 18);
        row.isPanorama = sqlite3_column_int(statement, 19) != 0;
        row.isHDR = sqlite3_column_int(statement, 20) != 0;
        row.factsVersion = sqlite3_column_int(statement, 21);
        row.sidecarIdentity = sqlite3_column_int64(statement, 22);
        row.sidecarStars = sqlite3_column_int(statement, 23);
        row.rawSidecarStars = sqlite3_column_int(statement, 24);
        row.sidecarNotedAt = sqlite3_column_int64(statement, 25);
        row.owedSidecars = sqlite3_column_int(statement, 26);
        row.owedSeen = sqlite3_column_int64(statement, 27);
        rows.push_back(std::move(row));
    }
    // The loop ends on any code but SQLITE_ROW, so only SQLITE_DONE shows that the last row was
    // reached.
    if (rc != SQLITE_DONE) {
        if (message)
            *message = m_db.lastError(QStringLiteral("read catalogue")).message;
        return std::nullopt;
    }
    return rows;
}

// Works in two passes: the albums in the order they were created, then all memberships in one
// query, handed out through `index`. This spares a query for each album.
std::optional<std::vector<PhotoCatalog::Album>> PhotoCatalog::loadAlbums(QString* message)
{
    std::optional<StoreError> error;
    std::vector<Album> albums;
    // From album identifier to position in `albums`. A position stays right while the vector
    // grows, where a pointer would not.
    QHash<QString, size_t> index;
    sqlite3_stmt* statement = m_db.prepare("SELECT id, title FROM album ORDER BY created, rowid", &error);
    if (!statement) {
        if (message)
            *message = error->message;
        return std::nullopt;
    }
    {
        StatementReset reset(statement);
        while (m_db.step(statement) == SQLITE_ROW) {
            index.insert(SqliteConnection::text(statement, 0), albums.size());
            albums.push_back({SqliteConnection::text(statement, 0), SqliteConnection::text(statement, 1), {}});
        }
    }
    // Within an album, position restores the order in which setAlbumMembers was given the members.
    statement = m_db.prepare("SELECT album, asset FROM album_member ORDER BY album, position", &error);
    if (!statement) {
        if (message)
            *message = error->message;
        return std::nullopt;
    }
    StatementReset reset(statement);
    while (m_db.step(statement) == SQLITE_ROW) {
        auto found = index.constFind(SqliteConnection::text(statement, 0));
        // Memberships whose album has no row in the album table are passed over.
        if (found != index.cend())
            albums[found.value()].members.append(SqliteConnection::text(statement, 1));
    }
    return albums;
}

// REPLACE removes each row that conflicts, by id and also by path, since path is UNIQUE: writing
// photo B at the path of photo A deletes A's row. A's album places and origins stay, for only
// write's removals clear those.
std::optional<StoreError> PhotoCatalog::writeRow(const CatalogRow& row)
{
    std::optional<StoreError> error;
    sqlite3_stmt* statement = m_db.prepare(
        "INSERT OR REPLACE INTO asset (" + assetColumns
            + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        &error);
    if (!statement)
        return error;
    StatementReset reset(statement);
    // Used for a missing date, coordinate or altitude. Those four columns are the ones declared
    // without NOT NULL, and loadAssets reads them back through optionalReal.
    const QVariant none;
    const QVariantList values{row.id,
                              row.relativePath,
                              row.rawRelativePath,
                              row.size,
                              row.mtime,
                              row.rawSize,
                              row.rawMtime,
                              row.creationDate ? QVariant(*row.creationDate) : none,
                              row.width,
                              row.height,
                              row.location ? QVariant(row.location->latitude) : none,
                              row.location ? QVariant(row.location->longitude) : none,
                              row.location && row.location->altitude ? QVariant(*row.location->altitude) : none,
                              row.isScreenshot,
                              row.rating,
                              row.sidecarMtime,
                              row.cloudID,
                              row.cloudSize,
                              row.cloudMtime,
                              row.isPanorama,
                              row.isHDR,
                              row.factsVersion,
                              row.sidecarIdentity,
                              row.sidecarStars,
                              row.rawSidecarStars,
                              row.sidecarNotedAt,
                              row.owedSidecars,
                              row.owedSeen};
    // SQLite numbers parameters from 1 and the list starts at 0: rating is values[14] and goes to
    // parameter 15.
    for (int i = 0; i < values.size(); ++i)
        SqliteConnection::bind(statement, i + 1, values[i]);
    if (m_db.step(statement) != SQLITE_DONE)
        return m_db.lastError(QStringLiteral("write catalogue row"));
    return std::nullopt;
}

// Applies removals and rows as one transaction, so a failure on any of them leaves the catalogue
// as it was. Removals come first: an id in both lists ends up stored, but without its former album
// places and origins.
std::optional<StoreError> PhotoCatalog::write(const std::vector<CatalogRow>& rows, const QStringList& removed)
{
    // Nothing to do must not cost a write transaction, which would take the write lock.
    if (rows.empty() && removed.isEmpty())
        return std::nullopt;
    return transaction([&]() -> std::optional<StoreError> {
        std::optional<StoreError> error;
        for (const QString& id : removed) {
            // Each table that refers to the asset is cleared by hand, as nothing cascades. With
            // its origins gone, importedFrom no longer reports the photo as imported. Rows in
            // import_pending are left alone.
            for (const char* sql : {"DELETE FROM asset WHERE id = ?", "DELETE FROM album_member WHERE asset = ?",
                                    "DELETE FROM import_origin WHERE asset = ?"}) {
                sqlite3_stmt* statement = m_db.prepare(sql, &error);
                if (!statement)
                    return error;
                StatementReset reset(statement);
                SqliteConnection::bind(statement, 1, id);
                if (m_db.step(statement) != SQLITE_DONE)
                    return m_db.lastError(QStringLiteral("remove catalogue row"));
            }
        }
        for (const CatalogRow& row : rows)
            if ((error = writeRow(row)))
                return error;
        return std::nullopt;
    });
}

// `created` is the number of albums before this one: 0 for the first, 2 for the third. loadAlbums
// sorts by it and lets rowid settle ties. A plain INSERT makes an identifier already in use an
// error instead of replacing that album. The members in `album` are not written here;
// setAlbumMembers does that.
std::optional<StoreError> PhotoCatalog::createAlbum(const Album& album)
{
    return transaction([&]() -> std::optional<StoreError> {
        std::optional<StoreError> error;
        sqlite3_stmt* statement = m_db.prepare(
            "INSERT INTO album (id, title, created) VALUES (?, ?, (SELECT count(*) FROM album))", &error);
        if (!statement)
            return error;
        StatementReset reset(statement);
        SqliteConnection::bind(statement, 1, album.id);
        SqliteConnection::bind(statement, 2, album.title);
        if (m_db.step(statement) != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("create album"));
        return std::nullopt;
    });
}

// Replaces the whole membership: the old rows are deleted and the list is inserted anew, so an
// empty list empties the album. Call it inside transaction() if the two steps must stand or fall
// together; outside, each statement commits by itself.
std::optional<StoreError> PhotoCatalog::setAlbumMembers(const QString& albumID, const QStringList& members)
{
    std::optional<StoreError> error;
    sqlite3_stmt* clear = m_db.prepare("DELETE FROM album_member WHERE album = ?", &error);
    if (!clear)
        return error;
    {
        StatementReset reset(clear);
        SqliteConnection::bind(clear, 1, albumID);
        if (m_db.step(clear) != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("album members"));
    }
    for (int i = 0; i < members.size(); ++i) {
        // IGNORE lets a repeated member pass, and its first place counts: for a, b, a the rows are
        // a at 0 and b at 1, and the third insert does nothing.
        sqlite3_stmt* insert
            = m_db.prepare("INSERT OR IGNORE INTO album_member (album, asset, position) VALUES (?, ?, ?)", &error);
        if (!insert)
            return error;
        StatementReset reset(insert);
        SqliteConnection::bind(insert, 1, albumID);
        SqliteConnection::bind(insert, 2, members[i]);
        SqliteConnection::bind(insert, 3, i);
        if (m_db.step(insert) != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("album members"));
    }
    return std::nullopt;
}

// Origins that were never noted are simply absent from the result. nullopt means the question
// could not be answered, which a caller must not take for "not imported".
std::optional<QHash<QString, QString>> PhotoCatalog::importedFrom(const QStringList& origins, QString* error)
{
    QHash<QString, QString> assets;
    std::optional<StoreError> failure;
    sqlite3_stmt* statement = m_db.prepare("SELECT asset FROM import_origin WHERE origin = ?", &failure);
    if (!statement) {
        if (error)
            *error = failure->message;
        return std::nullopt;
    }
    for (const QString& origin : origins) {
        StatementReset reset(statement);
        SqliteConnection::bind(statement, 1, origin);
        // origin is the primary key, so one step settles it: a row if it is known, SQLITE_DONE if
        // not, and anything else is a failure.
        const int rc = m_db.step(statement);
        if (rc == SQLITE_ROW) {
            assets.insert(origin, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        } else if (rc != SQLITE_DONE) {
            if (error)
                *error = m_db.lastError(QStringLiteral("import origins")).message;
            return std::nullopt;
        }
    }
    return assets;
}

// Takes pairs of origin first, asset second. An origin noted again points to the newer asset, and
// several origins may point to the same one. Without a surrounding transaction, the pairs before a
// failing one stay written.
std::optional<StoreError> PhotoCatalog::noteOrigins(const std::vector<std::pair<QString, QString>>& originAssets)
{
    std::optional<StoreError> error;
    for (const auto& [origin, asset] : originAssets) {
        sqlite3_stmt* statement
            = m_db.prepare("INSERT OR REPLACE INTO import_origin (origin, asset) VALUES (?, ?)", &error);
        if (!statement)
            return error;
        StatementReset reset(statement);
        SqliteConnection::bind(statement, 1, origin);
        SqliteConnection::bind(statement, 2, asset);
        if (m_db.step(statement) != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("import origins"));
    }
    return std::nullopt;
}

// Records renames by their temporary name, to be read back by pendingRenames until clearPending
// removes them. Noting a temporary name again replaces its final name and asset.
std::optional<StoreError> PhotoCatalog::notePending(const std::vector<PendingRename>& renames)
{
    std::optional<StoreError> error;
    for (const PendingRename& rename : renames) {
        sqlite3_stmt* statement
            = m_db.prepare("INSERT OR REPLACE INTO import_pending (temporary, final, asset) VALUES (?, ?, ?)", &error);
        if (!statement)
            return error;
        StatementReset reset(statement);
        SqliteConnection::bind(statement, 1, rename.temporary);
        SqliteConnection::bind(statement, 2, rename.final);
        SqliteConnection::bind(statement, 3, rename.asset);
        if (m_db.step(statement) != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("pending renames"));
    }
    return std::nullopt;
}

// Gives the renames in the order they were noted; one noted again moves to the end, as REPLACE
// gives it a new rowid. An empty vector means nothing is pending, nullopt that the list could not
// be read.
std::optional<std::vector<PhotoCatalog::PendingRename>> PhotoCatalog::pendingRenames(QString* error)
{
    std::optional<StoreError> failure;
    sqlite3_stmt* statement
        = m_db.prepare("SELECT temporary, final, asset FROM import_pending ORDER BY rowid", &failure);
    if (!statement) {
        if (error)
            *error = failure->message;
        return std::nullopt;
    }
    StatementReset reset(statement);
    std::vector<PendingRename> renames;
    for (;;) {
        const int rc = m_db.step(statement);
        if (rc == SQLITE_DONE)
            break;
        // Renames read before the failure are dropped, so a caller never takes part of the list
        // for the whole.
        if (rc != SQLITE_ROW) {
            if (error)
                *error = m_db.lastError(QStringLiteral("pending renames")).message;
            return std::nullopt;
        }
        renames.push_back({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
                           QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))),
                           QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)))});
    }
    return renames;
}

// A name that is not recorded deletes nothing and is no error, so clearing the same names twice
// does no harm.
std::optional<StoreError> PhotoCatalog::clearPending(const QStringList& temporaries)
{
    std::optional<StoreError> error;
    for (const QString& temporary : temporaries) {
        sqlite3_stmt* statement = m_db.prepare("DELETE FROM import_pending WHERE temporary = ?", &error);
        if (!statement)
            return error;
        StatementReset reset(statement);
        SqliteConnection::bind(statement, 1, temporary);
        if (m_db.step(statement) != SQLITE_DONE)
            return m_db.lastError(QStringLiteral("pending renames"));
    }
    return std::nullopt;
}

} // namespace corvellane
