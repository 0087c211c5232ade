/*
 * Stores a payload of ratings, features, prints and verdicts as one SQLite file that peers
 * exchange, and loads such a file back under strict bounds. Writing fills a ".part" file beside
 * the target inside one transaction, closes and syncs it, lets the caller's callback approve it,
 * and only then renames it over the target. Reading distrusts the file: its type and size are
 * checked before SQLite opens it, then the connection is limited, the schema, page count and
 * format version are judged, and the four tables are walked in turn. A ReadContext carries limits,
 * deadline and failure text through that walk. A failure of the file as a whole yields no payload,
 * while a single bad value costs just its row or the features taken from it.
 */
#include "sync/SyncFile.h"

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "sync/SyncLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvellane {

// Runs before BEGIN because SQLite cannot switch a journal off inside a transaction. Without a
// journal a failed write cannot be rolled back, which is acceptable here because the part file is
// then deleted whole. The order of the columns is binding: the INSERT statements in write() name
// no columns and fill them by position.
const char* const SyncFile::schemaScript
    = "PRAGMA journal_mode=OFF;\n"
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);\n"
      "CREATE TABLE rating(assetID TEXT PRIMARY KEY, weight REAL, isRated INT, judgements INT, updatedAt REAL);\n"
      "CREATE TABLE feature(assetID TEXT PRIMARY KEY, sharpness REAL, exposure REAL, faces INT, eyesClosed INT, "
      "smiles INT, screenshot INT, measures BLOB, terms TEXT, panel TEXT);\n"
      "CREATE TABLE print(assetID TEXT PRIMARY KEY, vector BLOB, takenAt REAL);\n"
      "CREATE TABLE verdict(key TEXT PRIMARY KEY, resolvedAt REAL, wasRejected INT, championID TEXT, "
      "challengerIndex INT);\n";

// Appended to the full target path, so the part file lies in the target's own folder and the final
// rename stays within one file system.
const QString SyncFile::partSuffix = QStringLiteral(".part");

namespace {

QString errnoText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// Worded as the tail of a message, and shared by the size check on the file and the later one on
// SQLite's page count.
QString tooLarge(qint64 bytes, qint64 cap)
{
    return QStringLiteral("%1 bytes, more than the %2 allowed").arg(bytes).arg(cap);
}

// Owns one connection and closes it on every way out of a scope. A Statement must be gone before
// close() is called, or SQLite reports the connection as busy.
class Database
{
public:
    Database() = default;
    ~Database() { close(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // For sqlite3_open_v2 on a fresh object only: a second open through this pointer would
    // overwrite the handle and leak the first connection.
    sqlite3** out() { return &m_db; }
    sqlite3* get() const { return m_db; }
    // A failed open normally still leaves a handle that holds the error text. It is null only when
    // SQLite could not allocate one, hence the fixed message.
    QString error() const { return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory"); }
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // True when the connection closed cleanly (every statement finalized).
    bool close()
    {
        if (!m_db)
            return true;
        const int rc = sqlite3_close(m_db);
        // A plain close refuses while statements are still open and leaves the connection alive.
        // The v2 form accepts that and frees it once the last statement is finalized, so the
        // handle can be dropped either way.
        if (rc != SQLITE_OK)
            sqlite3_close_v2(m_db);
        // Makes a second call harmless: the destructor runs close() again after write() has called
        // it explicitly.
        m_db = nullptr;
        return rc == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
};

// Owns one prepared statement. A failed prepare leaves the pointer null, which the bool conversion
// reports and sqlite3_finalize accepts, so callers test the object before they bind or step.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// The format binds integers as 32 bits; a wider value is kept at the nearest end
// rather than wrapped into a different number.
int clamp32(qint64 value)
{
    return int(
        std::clamp<qint64>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The length is passed explicitly, so text with an embedded NUL character is stored whole instead
// of ending there.
bool bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy. The UTF-8 buffer dies when this function
    // returns, before the statement is stepped.
    return sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                               SQLITE_UTF8)
        == SQLITE_OK;
}

// Keeps "absent" apart from "empty": no value becomes NULL, and an empty string becomes empty
// text, so Row::text() can tell the two apart when the file is read.
bool bindOptionalText(sqlite3_stmt* statement, int index, const std::optional<QString>& text)
{
    return text ? bindText(statement, index, *text) : sqlite3_bind_null(statement, index) == SQLITE_OK;
}

// Empty bytes are a zero-length blob, never NULL. A blob the format cannot
// describe (2^31 bytes or more) fails the write instead of being cut.
bool bindBlob(sqlite3_stmt* statement, int index, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return sqlite3_bind_zeroblob(statement, index, 0) == SQLITE_OK;
    if (bytes.size() > std::numeric_limits<std::int32_t>::max())
        return false;
    return sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool bindReal(sqlite3_stmt* statement, int index, double value)
{
    return sqlite3_bind_double(statement, index, value) == SQLITE_OK;
}

bool bindInt(sqlite3_stmt* statement, int index, qint64 value)
{
    return sqlite3_bind_int(statement, index, clamp32(value)) == SQLITE_OK;
}

// Replaces an existing row with the same key. Any failing step, from prepare to insert, gives
// false, and the reason stays on the connection for Database::error().
bool insertMeta(sqlite3* db, const char* key, const QString& value)
{
    Statement statement(db, "INSERT OR REPLACE INTO meta VALUES(?,?)");
    return statement && bindText(statement.get(), 1, QString::fromLatin1(key)) && bindText(statement.get(), 2, value)
        && sqlite3_step(statement.get()) == SQLITE_DONE;
}

// Inserts all rows through one prepared statement; `bind` fills the placeholders for a row and
// says whether that worked. Stops at the first failure and leaves the open transaction to the
// caller. With the INSERT OR REPLACE statements used here, a later row with the same key replaces
// the earlier one.
template<class Row, class Bind>
bool insertRows(sqlite3* db, const char* sql, const std::vector<Row>& rows, Bind bind)
{
    if (rows.empty())
        return true;
    Statement statement(db, sql);
    if (!statement)
        return false;
    for (const Row& row : rows) {
        if (!bind(statement.get(), row) || sqlite3_step(statement.get()) != SQLITE_DONE)
            return false;
        // A statement must be reset before it takes new bindings. Clearing them as well keeps a
        // value of one row from reaching the next if a binder ever leaves a placeholder out.
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
    }
    return true;
}

// Opens the path anew just to call fsync, which flushes the file's data whichever descriptor wrote
// it. The extra flags let the same function sync a folder, which makes a rename in it durable.
bool syncPath(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// --- reading ---------------------------------------------------------------

// Only a regular file within the bound is read. Asked on a descriptor of our
// own that cannot block: a FIFO or a device put into the shared folder must
// not block or flood the read.
std::optional<QString> refuseUnreadableFile(const QString& path, qint64 cap)
{
    // O_NONBLOCK lets the open of a FIFO return at once even when nobody writes to it, and
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal of this process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errnoText(errno);
    struct stat status
    {
    };
    const bool known = ::fstat(fd, &status) == 0;
    // Saved before close(), which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (!known)
        return errnoText(error);
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    // A file of exactly `cap` bytes passes. This is only the first check, since the file can still
    // change before SQLite opens it; refuseBeyondBound() repeats it on the opened database.
    if (status.st_size > cap)
        return tooLarge(status.st_size, cap);
    return std::nullopt;
}

// Accepts a whole decimal number and nothing around it: "+7" gives 7, while an empty text, "-", "
// 7" and "7.0" give none. A number beyond 64 bits gives none too, since from_chars reports it as
// out of range.
std::optional<qint64> parseInteger(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (first != last && *first == '+')
        ++first;
    const char* digits = (first != last && *first == '-') ? first + 1 : first;
    if (digits == last || !std::all_of(digits, last, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// Independent of the locale, so the decimal separator is always a point. The whole text must be
// used up: "1.5s" gives none. "inf" and "nan" do parse, so the caller has to test for a finite
// value, as acceptableDate() does.
std::optional<double> parseDouble(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// State of one read() call, shared by the row loops and by SQLite's progress handler. It holds the
// limits by reference and SQLite holds a pointer to it, so it has to outlive the connection.
struct ReadContext
{
    const SyncFile::ReadLimits& limits;
    double now;
    // On the steady clock, so a change of the system time neither cuts a read short nor prolongs
    // it.
    std::chrono::steady_clock::time_point deadline;
    // Set by checkDeadline(). An interrupted step looks like any other failed step to its caller,
    // and this flag lets the message name the time limit instead of damage.
    bool timedOut = false;
    QString failure; // why the file cannot be read to its end
};

// Progress handler that SQLite calls at intervals while a statement runs. A single slow query is
// therefore stopped too, not only the gaps between rows.
int checkDeadline(void* context)
{
    auto* read = static_cast<ReadContext*>(context);
    if (std::chrono::steady_clock::now() < read->deadline)
        return 0;
    read->timedOut = true;
    return 1; // interrupts the statement
}

// The current row of a query over the wanted columns that the table has.
class Row
{
public:
    // Keeps references only: the statement and the vector of positions must outlive the row. The
    // same object serves the whole loop, because the column calls look at whatever row the
    // statement stands on.
    Row(sqlite3_stmt* statement, const std::vector<int>& positions)
        : m_statement(statement)
        , m_positions(positions)
    {
    }

    // `wanted` is an index into the caller's list of wanted columns, not into the SELECT. A
    // position of -1 marks a column that this file's table lacks; the getters turn that into 0,
    // false, empty or none.
    bool has(int wanted) const { return m_positions[size_t(wanted)] >= 0; }
    bool hasAnyFrom(int first) const
    {
        return std::any_of(m_positions.begin() + first, m_positions.end(), [](int position) { return position >= 0; });
    }
    bool isNull(int wanted) const
    {
        return !has(wanted) || sqlite3_column_type(m_statement, m_positions[size_t(wanted)]) == SQLITE_NULL;
    }
    // Looks at the stored type, so text that merely looks like a number is not one. Ask it before
    // text() or another converting getter touches the same column, because SQLite leaves the type
    // undefined after a conversion.
    bool isNumber(int wanted) const
    {
        if (!has(wanted))
            return false;
        const int type = sqlite3_column_type(m_statement, column(wanted));
        return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
    }
    // NULL and text without a leading number also come out as 0. Callers for whom that differs
    // from a real 0 must ask isNull() or isNumber() first.
    double real(int wanted) const { return has(wanted) ? sqlite3_column_double(m_statement, column(wanted)) : 0; }
    qint64 integer(int wanted) const { return has(wanted) ? sqlite3_column_int64(m_statement, column(wanted)) : 0; }
    bool flag(int wanted) const { return integer(wanted) != 0; }
    // The type is asked only when there is no text: nearly every value has some.
    std::optional<QString> text(int wanted) const
    {
        if (!has(wanted))
            return std::nullopt;
        // The text has to be fetched before its length: the first call may convert the value to
        // UTF-8, and sqlite3_column_bytes then gives the size of that form.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column(wanted)));
        // A null pointer means either NULL or a failed conversion. Only NULL counts as absent; the
        // other case gives an empty string.
        if (!data)
            return isNull(wanted) ? std::nullopt : std::optional<QString>(QString());
        return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column(wanted)));
    }
    // Its size in bytes, without converting or copying it.
    qsizetype bytes(int wanted) const { return isNull(wanted) ? 0 : sqlite3_column_bytes(m_statement, column(wanted)); }
    QByteArray blob(int wanted) const
    {
        if (isNull(wanted))
            return {};
        const void* data = sqlite3_column_blob(m_statement, column(wanted));
        const int size = sqlite3_column_bytes(m_statement, column(wanted));
        // SQLite returns a null pointer for a zero-length blob, so NULL and an empty blob both
        // come back as empty bytes.
        return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
    }

private:
    int column(int wanted) const { return m_positions[size_t(wanted)]; }

    sqlite3_stmt* m_statement;
    const std::vector<int>& m_positions;
};

// Selects the wanted columns that the table has, so newer readers read older
// files and the reverse; calls `visit` per row. False when the table could not
// be read to its end.
template<class Visit>
bool rows(sqlite3* db, const char* table, const std::vector<const char*>& wanted, ReadContext& context, Visit visit)
{
    QSet<QByteArray> present;
    {
        const QByteArray pragma = QByteArray("PRAGMA table_info(") + table + ")";
        Statement info(db, pragma.constData());
        if (!info) {
            context.failure = QStringLiteral("the columns of %1 cannot be listed: %2")
                                  .arg(QLatin1String(table), QString::fromUtf8(sqlite3_errmsg(db)));
            return false;
        }
        int rc;
        // Column 1 of table_info is the column's name. A table that does not exist yields no rows
        // here rather than an error.
        while ((rc = sqlite3_step(info.get())) == SQLITE_ROW)
            present.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))));
        if (rc != SQLITE_DONE) {
            context.failure = QStringLiteral("the columns of %1 cannot be listed: %2")
                                  .arg(QLatin1String(table), QString::fromUtf8(sqlite3_errmsg(db)));
            return false;
        }
    }
    // Maps wanted columns to places in the SELECT. With assetID, sharpness and faces wanted and
    // only assetID and faces present, the query asks for these two and the positions become 0, -1,
    // 1.
    std::vector<int> positions(wanted.size(), -1);
    QByteArray query("SELECT ");
    int kept = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        // A missing column must not reach the query: SQLite may read an unknown name in double
        // quotes as a string literal and return the name itself for every row.
        if (!present.contains(QByteArray(wanted[i])))
            continue;
        if (kept > 0)
            query += ", ";
        query += '"';
        query += wanted[i];
        query += '"';
        positions[i] = kept++;
    }
    // The table is missing or has none of the wanted columns. It counts as empty, not as a
    // failure, so a file without it can still be read.
    if (kept == 0)
        return true;
    query += " FROM ";
    query += table;
    Statement select(db, query.constData());
    if (!select) {
        context.failure
            = QStringLiteral("%1 cannot be read: %2").arg(QLatin1String(table), QString::fromUtf8(sqlite3_errmsg(db)));
        return false;
    }
    const Row row(select.get(), positions);
    qint64 count = 0;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        // Exactly rowsPerTable rows are allowed; one more refuses the file rather than cutting the
        // table off. Rows count here whether or not `visit` later skips them.
        if (++count > context.limits.rowsPerTable) {
            context.failure = QStringLiteral("%1 holds more than %2 rows")
                                  .arg(QLatin1String(table))
                                  .arg(context.limits.rowsPerTable);
            return false;
        }
        visit(row);
    }
    // Anything but SQLITE_DONE means the loop ended early, through damage or the deadline. Rows
    // visited so far are then incomplete, and read() discards the payload.
    if (rc != SQLITE_DONE) {
        context.failure = context.timedOut ? QStringLiteral("reading took longer than %1 s").arg(context.limits.seconds)
                                           : QStringLiteral("%1 cannot be read to its end: %2")
                                                 .arg(QLatin1String(table), QString::fromUtf8(sqlite3_errmsg(db)));
        return false;
    }
    return true;
}

// Every table that we read must be a plain table: a view or a virtual table
// would run the writer's code on our side.
std::optional<QString> refuseNonTables(sqlite3* db)
{
    static const std::array<QString, 5> names{QStringLiteral("meta"), QStringLiteral("rating"),
                                              QStringLiteral("feature"), QStringLiteral("print"),
                                              QStringLiteral("verdict")};
    // Reads the stored definitions themselves, so none of the five names has been queried yet when
    // it is judged.
    Statement schema(db, "SELECT type, name, sql FROM sqlite_schema");
    if (!schema)
        return QStringLiteral("not a readable database: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    int rc;
    while ((rc = sqlite3_step(schema.get())) == SQLITE_ROW) {
        const auto column = [&](int i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), i));
            return text ? QString::fromUtf8(text) : QString();
        };
        const QString type = column(0);
        const QString name = column(1);
        if (type != QLatin1String("table") && type != QLatin1String("view"))
            continue;
        // SQLite matches table names without regard to case, so "Rating" would answer a query on
        // rating and has to be judged like it.
        const bool ours = std::any_of(names.begin(), names.end(),
                                      [&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
        if (!ours)
            continue;
        // The schema lists a virtual table with type "table" as well; only the text of its
        // definition sets it apart.
        const bool isVirtual = column(2).trimmed().startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
        if (type != QLatin1String("table") || isVirtual)
            return QStringLiteral("%1 is not a plain table").arg(name);
    }
    if (rc != SQLITE_DONE)
        return QStringLiteral("not a readable database: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    return std::nullopt;
}

// A missing row, a NULL value and a failed query all give none. The callers decide what that
// means: the schema version is required, while the other keys have a fallback.
std::optional<QString> meta(sqlite3* db, const char* key)
{
    Statement statement(db, "SELECT value FROM meta WHERE key = ?");
    if (!statement || !bindText(statement.get(), 1, QString::fromLatin1(key))
        || sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text, sqlite3_column_bytes(statement.get(), 0));
}

std::optional<qint64> pragmaInteger(sqlite3* db, const char* pragma)
{
    Statement statement(db, pragma);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

// SQLite reads no page beyond those the header counts (one beyond is damage),
// and inside one read transaction it takes that count once. More than a file
// of `cap` bytes holds means the file grew or was replaced after its size was
// checked.
std::optional<QString> refuseBeyondBound(sqlite3* db, qint64 cap)
{
    const std::optional<qint64> pages = pragmaInteger(db, "PRAGMA page_count");
    const std::optional<qint64> pageSize = pragmaInteger(db, "PRAGMA page_size");
    if (!pages || !pageSize || *pageSize <= 0)
        return QStringLiteral("not a readable database: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    // Rounds the allowed pages up. With a cap of 10,000 bytes and pages of 4,096, 10,000 / 4,096
    // gives 2 with a remainder, so 3 pages pass and 4 are refused. Dividing the cap instead of
    // multiplying the pages keeps the comparison itself from overflowing.
    if (*pages > cap / *pageSize + (cap % *pageSize != 0 ? 1 : 0))
        return tooLarge(*pages * *pageSize, cap);
    return std::nullopt;
}

// Has to run right after the open, before a statement makes SQLite parse the file's schema. It
// switches off triggers and, where the library knows the option, views, stops the schema from
// calling functions not marked as harmless, and narrows SQLite's own limits to little more than
// the plain queries here need.
void limitConnection(sqlite3* db, const SyncFile::ReadLimits& limits)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
#ifdef SQLITE_DBCONFIG_ENABLE_VIEW
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
#endif
    // Caps a single string, blob or row. A larger value makes the step fail, so the whole file is
    // refused, unlike the smaller bounds in featuresOf(), which drop only that row's features.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.valueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100'000);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 100);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 10);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 25'000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    // Detects a damaged page as it is read rather than walking into it.
    sqlite3_exec(db, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
}

// Bounds only the future. With now at 1000 and a slack of 60, 1060 passes and 1061 does not; any
// finite time in the past passes. NaN and the infinities are refused.
bool acceptableDate(double seconds, const ReadContext& context)
{
    return std::isfinite(seconds) && seconds <= context.now + context.limits.futureSlack;
}

bool acceptableIdentifier(const QString& id, const ReadContext& context)
{
    return !id.isEmpty() && id.size() <= context.limits.identifierBytes;
}

// The values are indexes into featureColumns, so the two must keep the same order. featuresOf()
// also relies on fAssetID being 0 and on the features following it.
enum FeatureColumn {
    fAssetID,
    fSharpness,
    fExposure,
    fFaces,
    fEyesClosed,
    fSmiles,
    fScreenshot,
    fMeasures,
    fTerms,
    fPanel
};
const std::vector<const char*> featureColumns{"assetID", "sharpness",  "exposure", "faces", "eyesClosed",
                                              "smiles",  "screenshot", "measures", "terms", "panel"};
// Indexes into ratingColumns. rFirstFeature is 5, the place of "sharpness"; from there the names
// follow the order of featureColumns up to "measures", which lets featuresOf() read both tables.
enum RatingColumn { rAssetID, rWeight, rIsRated, rJudgements, rUpdatedAt, rFirstFeature };
// An older writer kept the feature columns in the rating table.
const std::vector<const char*> ratingColumns{"assetID",    "weight",    "isRated",    "judgements",
                                             "updatedAt",  "sharpness", "exposure",   "faces",
                                             "eyesClosed", "smiles",    "screenshot", "measures"};

// The features of a row whose feature columns start at `offset` (in the order
// of featureColumns, without the identifier). None when a value breaks a bound.
std::optional<SyncFile::Features> featuresOf(const Row& row, int offset, const QString& assetID,
                                             const ReadContext& context)
{
    // Turns a feature column into an index for the table at hand; the -1 makes up for the
    // identifier at index 0. fMeasures is 7, so it gives 7 in the feature table (offset 1) and 5 +
    // 7 - 1 = 11 in the rating table.
    const auto at = [offset](FeatureColumn column) { return offset + int(column) - 1; };
    // An infinite value becomes 0 and does not cost the row its other features.
    const auto number = [](double value) { return std::isfinite(value) ? value : 0.0; };
    SyncFile::Features features;
    features.assetID = assetID;
    features.sharpness = number(row.real(at(fSharpness)));
    features.exposure = number(row.real(at(fExposure)));
    features.faces = clamp32(row.integer(at(fFaces)));
    features.eyesClosed = clamp32(row.integer(at(fEyesClosed)));
    features.smiles = clamp32(row.integer(at(fSmiles)));
    features.isScreenshot = row.flag(at(fScreenshot));
    // The size is asked before blob() copies the bytes, so an oversized value is never brought
    // into memory of our own.
    if (row.bytes(at(fMeasures)) > context.limits.measuresBytes)
        return std::nullopt;
    features.measures = row.blob(at(fMeasures));
    const int terms = at(fTerms);
    const int panel = at(fPanel);
    // In the rating table these two indexes would be 12 and 13, past the end of its 12 columns, so
    // they must not be used there.
    if (offset == 1) { // only the feature table carries terms and panel
        if (row.bytes(terms) > context.limits.termsBytes || row.bytes(panel) > context.limits.panelBytes)
            return std::nullopt;
        features.terms = row.text(terms).value_or(QString());
        features.panel = row.text(panel).value_or(QString());
    }
    return features;
}

} // namespace

// Decides whether read() keeps a feature row at all; one that carries nothing is dropped without
// counting as skipped. The numbers must be above 0 to count, and eyesClosed or smiles alone do not
// keep a row.
bool SyncFile::Features::carriesAnything() const
{
    return sharpness > 0 || exposure > 0 || faces > 0 || isScreenshot || !measures.isEmpty() || !terms.isEmpty()
        || !panel.isEmpty();
}

// Returns none on success. Until the rename the target is untouched, so a reader finds either the
// old file or the complete new one. `beforeRename` may be empty; it gets the path of the finished
// part file, and returning false abandons the write.
std::optional<SyncError> SyncFile::write(const Payload& payload, const QString& target,
                                         const std::function<bool(const QString& partPath)>& beforeRename)
{
    const QFileInfo info(target);
    const QByteArray targetPath = QFile::encodeName(info.absoluteFilePath());
    const QByteArray partPath = targetPath + QFile::encodeName(partSuffix);
    const QByteArray folderPath = QFile::encodeName(info.absolutePath());
    ::unlink(partPath.constData()); // a stale one from an interrupted write

    const auto fail = [&](const QString& why) {
        ::unlink(partPath.constData());
        logSync(QStringLiteral("couldn't write %1: %2").arg(info.fileName(), why));
        return SyncError::cannotWrite();
    };

    {
        // The inner scope ends the connection before the part file is synced and renamed.
        Database db;
        if (sqlite3_open_v2(partPath.constData(), db.out(),
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK)
            return fail(db.error());
        if (!db.exec(schemaScript))
            return fail(db.error());
        // One sync of the finished file below stands for SQLite's own.
        db.exec("PRAGMA synchronous=OFF");
        // One transaction for all rows. Without it each INSERT would commit by itself, which is
        // far slower.
        if (!db.exec("BEGIN"))
            return fail(db.error());

        // A time that is not finite is replaced by the present one, because the reader would
        // refuse it.
        const double writtenAt = std::isfinite(payload.writtenAt) ? payload.writtenAt : Clock::now();
        // A file without its meta rows is unreadable to every reader, so a
        // failed row fails the write.
        if (!insertMeta(db.get(), "schema", QString::number(schemaVersion))
            || !insertMeta(db.get(), "minReader", QString::number(minReaderVersion))
            || !insertMeta(db.get(), "writtenAt", secondsText(writtenAt))
            || !insertMeta(db.get(), "device", payload.deviceName))
            return fail(QStringLiteral("a meta row: %1").arg(db.error()));

        const bool rowsWritten
            = insertRows(db.get(), "INSERT OR REPLACE INTO rating VALUES(?,?,?,?,?)", payload.ratings,
                         [](sqlite3_stmt* s, const Rating& r) {
                             // Placeholder numbers follow the column order of the table in
                             // schemaScript. A new column needs a change there, here and in the
                             // reader's list of names.
                             return bindText(s, 1, r.assetID) && bindReal(s, 2, r.weight) && bindInt(s, 3, r.isRated)
                                 && bindInt(s, 4, r.judgements) && bindReal(s, 5, r.updatedAt);
                         })
            && insertRows(db.get(), "INSERT OR REPLACE INTO feature VALUES(?,?,?,?,?,?,?,?,?,?)", payload.features,
                          [](sqlite3_stmt* s, const Features& f) {
                              return bindText(s, 1, f.assetID) && bindReal(s, 2, f.sharpness)
                                  && bindReal(s, 3, f.exposure) && bindInt(s, 4, f.faces) && bindInt(s, 5, f.eyesClosed)
                                  && bindInt(s, 6, f.smiles) && bindInt(s, 7, f.isScreenshot)
                                  && bindBlob(s, 8, f.measures) && bindText(s, 9, f.terms) && bindText(s, 10, f.panel);
                          })
            && insertRows(db.get(), "INSERT OR REPLACE INTO print VALUES(?,?,?)", payload.prints,
                          [](sqlite3_stmt* s, const Print& p) {
                              return bindText(s, 1, p.assetID) && bindBlob(s, 2, p.vector) && bindReal(s, 3, p.takenAt);
                          })
            && insertRows(db.get(), "INSERT OR REPLACE INTO verdict VALUES(?,?,?,?,?)", payload.verdicts,
                          [](sqlite3_stmt* s, const Verdict& v) {
                              // resolvedAt and championID are stored as NULL when absent, so that
                              // read() gets them back as absent and not as 0 or an empty string.
                              return bindText(s, 1, v.key)
                                  && (v.resolvedAt ? bindReal(s, 2, *v.resolvedAt)
                                                   : sqlite3_bind_null(s, 2) == SQLITE_OK)
                                  && bindInt(s, 3, v.wasRejected) && bindOptionalText(s, 4, v.championID)
                                  && bindInt(s, 5, v.challengerIndex);
                          });
        if (!rowsWritten)
            return fail(QStringLiteral("a row: %1").arg(db.error()));
        if (!db.exec("COMMIT"))
            return fail(QStringLiteral("commit: %1").arg(db.error()));
        // Closed explicitly because the destructor could not report a failure, and a database that
        // did not close must not be put in place.
        if (!db.close())
            return fail(QStringLiteral("the database did not close"));
    }
    // The contents must be on disk before the rename. Otherwise a crash could leave the target's
    // name pointing at a file whose data never arrived.
    if (!syncPath(partPath, O_RDONLY))
        return fail(QStringLiteral("sync: %1").arg(errnoText(errno)));
    // The last point at which the write can be called off: the file is complete and synced but not
    // yet visible under its final name.
    if (beforeRename && !beforeRename(QFile::decodeName(partPath)))
        return fail(QStringLiteral("not placed: what is kept of it could not be stored first"));
    if (::rename(partPath.constData(), targetPath.constData()) != 0) {
        // The text is taken first because fail() unlinks the part file, which may change errno.
        // fail() is called for that cleanup and its log line; its own error is dropped in favour
        // of the one that carries the reason.
        const QString why = errnoText(errno);
        fail(QStringLiteral("rename: %1").arg(why));
        return SyncError::fileSystem(why);
    }
    // The rename itself lasts only once the folder is on disk.
    if (!syncPath(folderPath, O_RDONLY | O_DIRECTORY))
        logSync(QStringLiteral("couldn't sync the folder of %1: %2").arg(info.fileName(), errnoText(errno)));
    // Reached even when the folder could not be synced: the new file is already in place by then,
    // so that is logged and not reported as a failed write.
    return std::nullopt;
}

const QString SyncFile::privateCopyPrefix = QStringLiteral("corvellane-peer-");

// Removes folders in `under`, or in the system's temporary folder when it is empty, and returns
// how many went. Folders that may still be in use stay, as do those that cannot be removed
// completely.
int SyncFile::sweepPrivateCopies(const QString& under)
{
    int removed = 0;
    const QDir dir(under.isEmpty() ? QDir::tempPath() : under);
    // Only real folders are listed. A symbolic link with a matching name is left out, so the sweep
    // does not act on a place the link points to.
    const QFileInfoList found = dir.entryInfoList({privateCopyPrefix + QLatin1Char('*')},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QFileInfo& info : found) {
        // "corvellane-peer-<pid>-XXXXXX": gone with its process. A folder of
        // an older version names no process: gone once surely unused.
        const QString rest = info.fileName().mid(privateCopyPrefix.size());
        bool named = false;
        // For "corvellane-peer-4711-abcdef" the rest is "4711-abcdef", and its first section gives
        // process 4711. `named` stays false when that section is no number.
        const qint64 pid = rest.section(QLatin1Char('-'), 0, 0).toLongLong(&named);
        // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone proves it
        // gone; EPERM means that it lives under another user. The test for pid > 0 matters because
        // 0 and negative numbers address process groups.
        const bool processGone
            = named && rest.contains(QLatin1Char('-')) && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        const QDateTime modified = info.lastModified().toUTC();
        // Without a process to ask, the folder must have been unchanged for more than 3,600
        // seconds, one hour. An unknown modification time keeps it.
        const bool stale = !named && modified.isValid() && modified.secsTo(now) > 3600;
        if (!processGone && !stale)
            continue;
        if (QDir(info.absoluteFilePath()).removeRecursively()) {
            ++removed;
            logSync(QStringLiteral("removed %1, a private copy a stopped sync left behind").arg(info.fileName()));
        }
    }
    return removed;
}

std::optional<SyncFile::Payload> SyncFile::read(const QString& path)
{
    // The temporary limits live until this call returns, which the reference in ReadContext
    // depends on.
    return read(path, ReadLimits());
}

// Gives none, with the reason logged, when the file as a whole cannot be accepted. A payload is
// returned only after all tables were read to their end, so a caller never mistakes a partial file
// for a complete one.
std::optional<SyncFile::Payload> SyncFile::read(const QString& path, const ReadLimits& limits)
{
    const QString name = QFileInfo(path).fileName();
    const auto refuse = [&](const QString& why) -> std::optional<Payload> {
        logSync(QStringLiteral("couldn't read %1: %2").arg(name, why));
        return std::nullopt;
    };

    if (auto failure = refuseUnreadableFile(path, limits.fileBytes))
        return refuse(*failure);

    // Declared before the connection and therefore destroyed after it: the progress handler keeps
    // a pointer to this object for as long as the connection lives.
    ReadContext context{limits, limits.now.value_or(Clock::now()),
                        std::chrono::steady_clock::now()
                            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(limits.seconds)),
                        false, QString()};
    // The peer's file itself, read-only and immutable: SQLite takes no lock,
    // plays back no journal, reads no "-wal" and creates nothing beside it.
    // A file replaced by a rename meanwhile stays open whole.
    Database db;
    // The URL encoding matters because a "?", "#" or "%" in the file's name would otherwise be
    // read as URI syntax and could change the path or the options.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.constData(), db.out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK)
        return refuse(db.error());
    limitConnection(db.get(), limits);
    // Asks the deadline about every 1,000 steps of SQLite's virtual machine, which is frequent
    // enough to stop a long query and rare enough to cost little.
    sqlite3_progress_handler(db.get(), 1000, checkDeadline, &context);
    // Never mapped: a file that a sync tool cuts short under a mapping kills
    // the process with SIGBUS, where a short read is a damaged page SQLite
    // reports.
    db.exec("PRAGMA mmap_size=0");
    // One read transaction, so the page count that bounds the read is taken once.
    db.exec("BEGIN");

    if (auto failure = refuseNonTables(db.get()))
        return refuse(context.timedOut ? QStringLiteral("reading took too long") : *failure);
    if (auto failure = refuseBeyondBound(db.get(), limits.fileBytes))
        return refuse(*failure);

    const std::optional<QString> schemaText = meta(db.get(), "schema");
    const std::optional<qint64> schema = schemaText ? parseInteger(*schemaText) : std::nullopt;
    // A version that is missing, not a whole number or older than the oldest supported one ends
    // the read before any of the four data tables is touched.
    if (!schema || *schema < oldestReadable)
        return refuse(QStringLiteral("no readable format version"));
    const std::optional<QString> minReaderText = meta(db.get(), "minReader");
    const std::optional<qint64> minReader = minReaderText ? parseInteger(*minReaderText) : std::nullopt;
    // The file states which reader it needs, so a newer schema alone is no obstacle as long as its
    // minReader is not above newestReadable. Without a usable minReader the schema version itself
    // is compared.
    if (minReader.value_or(*schema) > newestReadable)
        return refuse(QStringLiteral("written for a newer reader (%1)").arg(minReader.value_or(*schema)));

    Payload payload;
    // Stays in force when the written time is missing, cannot be parsed or is refused below.
    payload.writtenAt = context.now;
    payload.deviceName = meta(db.get(), "device").value_or(QStringLiteral("?")).left(limits.deviceNameChars);
    if (const std::optional<QString> written = meta(db.get(), "writtenAt")) {
        const std::optional<double> seconds = parseDouble(*written);
        // A time in the far future would put this file after every other in
        // the merge order for good.
        if (seconds && acceptableDate(*seconds, context))
            payload.writtenAt = *seconds;
        else if (seconds)
            logSync(QStringLiteral("%1: ignoring its written time %2").arg(name, *written));
    }

    qint64 skipped = 0;
    // The tables are read in a chain that stops at the first failure, so context.failure describes
    // the table that failed. The enum or literal indexes in each callback must match the list of
    // column names passed beside it.
    const bool readAll
        = rows(db.get(), "rating", ratingColumns, context,
               [&](const Row& row) {
                   QString id = row.text(rAssetID).value_or(QString());
                   if (!acceptableIdentifier(id, context)) {
                       ++skipped;
                       return;
                   }
                   // Only an older writer's rating table carries features.
                   if (row.hasAnyFrom(rFirstFeature)) {
                       // Features and rating of one row are judged separately: unusable features
                       // do not cost the rating, and an unusable rating leaves the features in
                       // place.
                       if (std::optional<Features> features = featuresOf(row, rFirstFeature, id, context)) {
                           if (features->carriesAnything())
                               payload.features.push_back(std::move(*features));
                       } else {
                           ++skipped;
                       }
                   }
                   // A weight that is no number of stars (none, text, beyond
                   // 0…5) is a malformed row, not a rating to round into range.
                   const bool numeric = row.isNumber(rWeight); // asked before the value converts
                   const double weight = row.real(rWeight);
                   const double updatedAt = row.real(rUpdatedAt);
                   // A negative count of judgements is raised to 0 and a huge one lowered to the
                   // 32-bit maximum, while a bad weight or date drops the rating. The identifier
                   // can be moved here because featuresOf() already made its own copy.
                   if (numeric && weight >= 0 && weight <= 5 && acceptableDate(updatedAt, context))
                       payload.ratings.push_back(
                           {std::move(id), weight, row.flag(rIsRated),
                            std::clamp<qint64>(row.integer(rJudgements), 0, std::numeric_limits<std::int32_t>::max()),
                            updatedAt});
                   else
                       ++skipped;
               })
        && rows(db.get(), "feature", featureColumns, context,
                [&](const Row& row) {
                    const QString id = row.text(fAssetID).value_or(QString());
                    std::optional<Features> features;
                    // An unusable identifier leaves `features` empty, so it is counted in the same
                    // branch as a value that is too large.
                    if (acceptableIdentifier(id, context))
                        features = featuresOf(row, 1, id, context);
                    if (!features)
                        ++skipped;
                    else if (features->carriesAnything())
                        payload.features.push_back(std::move(*features));
                })
        && rows(db.get(), "print", {"assetID", "vector", "takenAt"}, context,
                [&](const Row& row) {
                    // The literals follow the list above: 0 is assetID, 1 is vector, 2 is takenAt.
                    // A missing, NULL or empty vector is passed over without being counted as
                    // skipped.
                    if (row.bytes(1) == 0)
                        return; // no vector: nothing to take
                    const QString id = row.text(0).value_or(QString());
                    const double takenAt = row.real(2);
                    // A capture date may lie ahead (a camera's clock); only a
                    // number that is no date at all is refused.
                    if (!acceptableIdentifier(id, context) || row.bytes(1) != limits.vectorBytes
                        || !std::isfinite(takenAt)) {
                        ++skipped;
                        return;
                    }
                    payload.prints.push_back({id, row.blob(1), takenAt});
                })
        && rows(db.get(), "verdict", {"key", "resolvedAt", "wasRejected", "championID", "challengerIndex"}, context,
                [&](const Row& row) {
                    Verdict verdict;
                    verdict.key = row.text(0).value_or(QString());
                    // The NULL test comes first because real() would turn NULL into 0, a valid
                    // time, and an unresolved verdict would look resolved.
                    if (!row.isNull(1))
                        verdict.resolvedAt = row.real(1);
                    verdict.wasRejected = row.flag(2);
                    verdict.championID = row.text(3);
                    verdict.challengerIndex = clamp32(row.integer(4));
                    // Absent optional values pass; only values that are present are held to the
                    // bounds. An empty championID passes too, while an empty key does not.
                    if (!acceptableIdentifier(verdict.key, context)
                        || (verdict.resolvedAt && !acceptableDate(*verdict.resolvedAt, context))
                        || (verdict.championID && verdict.championID->size() > limits.identifierBytes)) {
                        ++skipped;
                        return;
                    }
                    payload.verdicts.push_back(std::move(verdict));
                });
    if (!readAll)
        return refuse(context.failure);
    if (skipped > 0)
        logSync(QStringLiteral("%1: skipped %2 rows with unusable values").arg(name).arg(skipped));
    return payload;
}

// Writes plain decimal digits with as many as are needed to get the same double back, so
// parseDouble() restores the exact value. 12.5 gives "12.5"; 12 gives "12" and then "12.0", which
// keeps it recognisable as a real number.
QString SyncFile::secondsText(double seconds)
{
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones need over 320 characters. 400 leaves room for both.
    std::array<char, 400> buffer{};
    const auto [end, error]
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    if (error != std::errc())
        return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
    // Infinity and NaN come out as words, which must not get a ".0" appended.
    if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace corvellane
