/*
 * Maps rows of an SQLite store to objects, keeping one object per entity and row id in an identity
 * map. Fetches run SQL, turn each row into its mapped object, then correct the result for unsaved
 * local edits, removals and pending inserts. Edits collect in three sets (inserted, changed,
 * deleted) until a save writes them in one transaction, while holding the container's writing
 * turn. Only after the commit do the objects take their new ids and the sets empty, so a failed
 * save leaves the edits pending for a retry or a rollback. Committed changes are posted to the
 * container, and mergeChanges applies another context's changes to the rows held here. The
 * connection must be opened before anything is fetched or saved.
 */
#include "platform/store/ModelContext.h"

#include "platform/store/ModelContainer.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace corvellane {

namespace {

// Only wraps the name in double quotes and escapes nothing, so a name must not contain a double
// quote itself.
QByteArray quoted(const char* name)
{
    return "\"" + QByteArray(name) + "\"";
}

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
void appendJsonString(QByteArray& out, const QByteArray& utf8)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : utf8) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for
        // control characters below and be escaped; as unsigned it is 195 and is copied as it
        // stands.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Rows written in id order touch each page of a table once, in turn.
std::vector<PersistentModel*> inTableOrder(const QSet<PersistentModel*>& objects)
{
    // A copy is sorted because the set has no useful order. Grouping by entity also gives
    // writeChanges long runs of one type, for which it can keep one statement.
    std::vector<PersistentModel*> sorted(objects.begin(), objects.end());
    // Entities are compared by address through std::less, which orders unrelated pointers
    // consistently where a plain < need not. Which entity comes first does not matter, only that
    // its objects stay together.
    std::sort(sorted.begin(), sorted.end(), [](const PersistentModel* a, const PersistentModel* b) {
        const Entity* ea = &a->entity();
        const Entity* eb = &b->entity();
        return ea != eb ? std::less<const Entity*>()(ea, eb) : a->persistentID() < b->persistentID();
    });
    return sorted;
}

// Once either side is a string both are compared as text, so the number 5 equals "5" and an
// invalid variant equals an empty string. Otherwise QVariant's own comparison decides.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    return a == b;
}

} // namespace

// Opens nothing: openConnection has to succeed before the first fetch or save.
ModelContext::ModelContext(ModelContainer* container, quint64 id, bool isMain)
    : m_container(container)
    , m_id(id)
    , m_isMain(isMain)
{
}

ModelContext::~ModelContext() = default;

// Returns the first error met and leaves the later settings unapplied, so a context whose open
// failed must not be used. The negative cache size counts KiB: 65536 of them are 64 MiB.
std::optional<StoreError> ModelContext::openConnection(const QString& uri, int lockWaitMs)
{
    if (auto error = m_connection.open(uri, false, lockWaitMs))
        return error;
    // One writer, many readers; NORMAL keeps a commit to a page write, which a
    // judgement key needs, and WAL never corrupts on a crash.
    if (!uri.contains(QLatin1String("mode=memory"))) {
        // Asked for only when the store is a file, since an in-memory database cannot use a
        // write-ahead log.
        if (auto error = m_connection.exec("PRAGMA journal_mode=WAL"))
            return error;
    }
    if (auto error = m_connection.exec("PRAGMA synchronous=NORMAL"))
        return error;
    // Bulk judgements touch thousands of pages; the default 2 MiB cache would
    // read them one at a time. The cache only grows as far as it is used.
    if (auto error = m_connection.exec("PRAGMA cache_size=-65536"))
        return error;
    // A checkpoint inside a commit copies the log into the file and syncs it:
    // the GUI thread leaves that to the container, which does it elsewhere.
    if (m_isMain)
        return m_connection.exec("PRAGMA wal_autocheckpoint=0");
    return std::nullopt;
}

// Takes ownership. The object gets its row and its id only at the next successful save; until then
// fetchWithSql adds it to results from this list.
void ModelContext::insertObject(std::unique_ptr<PersistentModel> object)
{
    object->m_context = this;
    object->m_deleted = false;
    m_inserted.push_back(std::move(object));
}

// Ignores null, an object of another context and one already removed. The row itself is deleted at
// the next save.
void ModelContext::remove(PersistentModel* object)
{
    if (!object || object->m_context != this || object->m_deleted)
        return;
    object->m_deleted = true;
    auto pending
        = std::find_if(m_inserted.begin(), m_inserted.end(), [object](const auto& p) { return p.get() == object; });
    // A pending insert has no row to delete, so it just leaves the list. The graveyard keeps it
    // alive because callers may still hold the raw pointer.
    if (pending != m_inserted.end()) {
        m_graveyard.push_back(std::move(*pending));
        m_inserted.erase(pending);
        return;
    }
    // A row about to be deleted needs no update. The object stays in the identity map until the
    // save buries it, which lets dropChanges bring it back.
    m_changed.remove(object);
    m_deleted.insert(object);
}

// An id of 0 marks an object not yet inserted: its insert writes every column anyway, so single
// changes need no tracking.
void ModelContext::objectChanged(PersistentModel* object)
{
    if (object->m_id != 0 && !object->m_deleted)
        m_changed.insert(object);
}

bool ModelContext::hasChanges() const
{
    return !m_inserted.empty() || !m_changed.isEmpty() || !m_deleted.isEmpty();
}

// Gives the one object that stands for a row, creating it on first sight. A second fetch of the
// same row refreshes that object, so every holder of the pointer sees the same values.
PersistentModel* ModelContext::materialize(const Entity& entity, const StoreRow& row)
{
    auto& objects = m_objects[&entity].byID;
    const qint64 id = row.id();
    auto found = objects.find(id);
    if (found != objects.end()) {
        // Another context may have saved this row: unsaved local changes win.
        found->second->readRow(row, found->second->m_changed);
        return found->second.get();
    }
    std::unique_ptr<PersistentModel> object(entity.make());
    // A new object has no local changes to protect, so the mask of fields to keep is 0.
    object->readRow(row, 0);
    object->m_context = this;
    object->m_id = id;
    // Taken before the move below empties the unique_ptr. The map owns the object through a
    // pointer, so this address stays good when the map grows.
    PersistentModel* raw = object.get();
    objects.emplace(id, std::move(object));
    return raw;
}

// `where` filters the stored rows and `predicate` must state the same condition for objects in
// memory. With an empty predicate, local edits are not checked and every pending insert of the
// entity is added to the result, so callers that pass none have to allow for extra objects.
FetchResult<PersistentModel> ModelContext::fetchObjects(const Entity& entity, const QByteArray& where,
                                                        const QVariantList& binds, const Predicate& predicate)
{
    QByteArray sql = "SELECT " + entity.selectColumnsSql() + " FROM " + quoted(entity.name);
    if (!where.isEmpty())
        sql += " WHERE " + where;
    sql += " ORDER BY id";
    return fetchWithSql(entity, sql, binds, predicate);
}

FetchResult<PersistentModel> ModelContext::fetchWithSql(const Entity& entity, const QByteArray& sql,
                                                        const QVariantList& binds, const Predicate& predicate)
{
    return fetchWithSql(
        entity, sql,
        [&binds](sqlite3_stmt* statement) {
            // SQLite numbers its parameters from 1, the list from 0.
            for (int i = 0; i < binds.size(); ++i)
                SqliteConnection::bind(statement, i + 1, binds[i]);
        },
        predicate);
}

// All object fetches end here. The stored rows come first, then the result is adjusted in three
// steps: removed objects and those edited out of the condition are dropped, loaded objects edited
// into it are added, and pending inserts follow at the end.
FetchResult<PersistentModel> ModelContext::fetchWithSql(const Entity& entity, const QByteArray& sql,
                                                        const std::function<void(sqlite3_stmt*)>& bind,
                                                        const Predicate& predicate)
{
    FetchResult<PersistentModel> result;
    std::optional<StoreError> error;
    sqlite3_stmt* statement = m_connection.prepare(sql, &error);
    if (!statement) {
        result.error = error;
        return result;
    }
    StatementReset reset(statement);
    bind(statement);
    // Remembers what the query returned, so the pass over changed objects below does not add one
    // twice.
    QSet<PersistentModel*> seen;
    int rc;
    while ((rc = m_connection.step(statement)) == SQLITE_ROW) {
        PersistentModel* object = materialize(entity, StoreRow(statement));
        if (object->m_deleted)
            continue;
        // The row matched on stored values; a local change may have moved it out.
        if (predicate && object->m_changed != 0 && !predicate(*object))
            continue;
        result.objects.push_back(object);
        seen.insert(object);
    }
    // A result cut short by an error is emptied rather than passed off as complete. Objects
    // already read stay in the identity map.
    if (rc != SQLITE_DONE) {
        result.error = m_connection.lastError(QStringLiteral("fetch %1").arg(QLatin1String(entity.name)));
        result.objects.clear();
        return result;
    }
    // Unsaved changes may have moved other loaded objects into the result.
    if (predicate) {
        std::vector<PersistentModel*> moved;
        for (PersistentModel* object : std::as_const(m_changed))
            if (&object->entity() == &entity && !seen.contains(object) && predicate(*object))
                moved.push_back(object);
        // The added objects are sorted in by id, to keep the order the query gave. Without any,
        // the result is in order already and the sort is saved.
        if (!moved.empty()) {
            result.objects.insert(result.objects.end(), moved.begin(), moved.end());
            std::sort(result.objects.begin(), result.objects.end(),
                      [](const PersistentModel* a, const PersistentModel* b) { return a->m_id < b->m_id; });
        }
    }
    // Pending inserts have no id to sort by, so they come last, in the order they were inserted.
    for (const auto& object : m_inserted)
        if (&object->entity() == &entity && (!predicate || predicate(*object)))
            result.objects.push_back(object.get());
    return result;
}

// Hands over the stored rows without making objects, so unsaved changes, removals and pending
// inserts of this context do not show.
std::optional<StoreError> ModelContext::readRows(const Entity& entity, const QByteArray& where,
                                                 const QVariantList& binds,
                                                 const std::function<void(const StoreRow&)>& visit)
{
    return readRowsSelecting(entity, entity.selectColumnsSql(), where, binds, visit);
}

std::optional<StoreError> ModelContext::readRows(const Entity& entity, const std::vector<int>& fields,
                                                 const QByteArray& where, const QVariantList& binds,
                                                 const std::function<void(const StoreRow&)>& visit, bool inIDOrder)
{
    return readRowsSelecting(entity, entity.selectColumnsSql(fields), where, binds, visit, inIDOrder);
}

std::optional<StoreError> ModelContext::readRowsSelecting(const Entity& entity, const QByteArray& columns,
                                                          const QByteArray& where, const QVariantList& binds,
                                                          const std::function<void(const StoreRow&)>& visit,
                                                          bool inIDOrder)
{
    QByteArray sql = "SELECT " + columns + " FROM " + quoted(entity.name);
    if (!where.isEmpty())
        sql += " WHERE " + where;
    // Without this the rows come in whatever order SQLite finds them, which spares it a sort when
    // the caller does not care.
    if (inIDOrder)
        sql += " ORDER BY id";
    std::optional<StoreError> error;
    sqlite3_stmt* statement = m_connection.prepare(sql, &error);
    if (!statement)
        return error;
    StatementReset reset(statement);
    for (int i = 0; i < binds.size(); ++i)
        SqliteConnection::bind(statement, i + 1, binds[i]);
    int rc;
    while ((rc = m_connection.step(statement)) == SQLITE_ROW)
        visit(StoreRow(statement));
    // Rows visited before the failure are not taken back: on an error the caller must discard what
    // it gathered.
    if (rc != SQLITE_DONE)
        return m_connection.lastError(QStringLiteral("read %1").arg(QLatin1String(entity.name)));
    return std::nullopt;
}

// `field` is an index into the entity's columns and is not checked. The same test is given twice,
// as SQL for stored rows and as a predicate for edited and pending objects.
FetchResult<PersistentModel> ModelContext::fetchEqual(const Entity& entity, int field, const QVariant& value)
{
    const QByteArray where = quoted(entity.columns[size_t(field)].name) + " = ?";
    return fetchObjects(entity, where, {value}, [field, value](const PersistentModel& object) {
        return sameValue(object.columnValue(field), value);
    });
}

// Passes all the values as one JSON array in a single parameter, so the SQL text stays the same
// for any number of values and SQLite's limit on parameters does not apply.
FetchResult<PersistentModel> ModelContext::fetchIn(const Entity& entity, int field, const QSet<QString>& values)
{
    if (values.isEmpty())
        return {};
    // The list is sorted as the unique index is, so its lookups walk the index
    // in order; the rows found are then read by id, in table order.
    std::vector<QByteArray> sorted;
    sorted.reserve(size_t(values.size()));
    // Two bytes for the brackets, then three per value for its quotes and comma. For "a" and "bc"
    // that is 2 + 4 + 5 = 11, one more than the 10 bytes of ["a","bc"]. Escapes can need more; the
    // buffer then grows.
    qsizetype bytes = 2;
    for (const QString& value : values) {
        sorted.push_back(value.toUtf8());
        bytes += sorted.back().size() + 3;
    }
    std::sort(sorted.begin(), sorted.end());
    QByteArray list;
    list.reserve(bytes);
    list += '[';
    for (const QByteArray& value : sorted) {
        // A size above 1 means a value already follows the opening bracket, so a comma is due.
        if (list.size() > 1)
            list += ',';
        appendJsonString(list, value);
    }
    list += ']';
    const QByteArray table = quoted(entity.name);
    const QByteArray sql = "SELECT " + entity.selectColumnsSql() + " FROM " + table
        + " WHERE id IN (SELECT r.id FROM json_each(?) AS j JOIN " + table + " AS r ON r."
        + quoted(entity.columns[size_t(field)].name) + " = j.value) ORDER BY id";
    // SQLITE_STATIC makes SQLite read the bytes in place without a copy, so `list` must stay alive
    // and unchanged while the statement runs. It is a local that outlasts the fetch below.
    const auto bind = [&list](sqlite3_stmt* statement) {
        sqlite3_bind_text64(statement, 1, list.constData(), sqlite3_uint64(list.size()), SQLITE_STATIC, SQLITE_UTF8);
    };
    return fetchWithSql(entity, sql, bind, [field, &values](const PersistentModel& object) {
        return values.contains(object.columnValue(field).toString());
    });
}

// Counts stored rows only: pending inserts are left out and rows removed but not yet saved are
// still counted. No value means the count failed.
std::optional<qint64> ModelContext::countRows(const Entity& entity)
{
    std::optional<StoreError> error;
    sqlite3_stmt* statement = m_connection.prepare("SELECT count(*) FROM " + quoted(entity.name), &error);
    if (statement) {
        StatementReset reset(statement);
        if (m_connection.step(statement) == SQLITE_ROW)
            return sqlite3_column_int64(statement, 0);
        error = m_connection.lastError(QStringLiteral("count %1").arg(QLatin1String(entity.name)));
    }
    // Callers must not take this for an empty table.
    Log::error(LogCategory::store,
               QStringLiteral("cannot count %1: %2").arg(QLatin1String(entity.name), error->message));
    return std::nullopt;
}

// Looks in the identity map first and asks the store only for a row not loaded yet. Null covers
// both a missing row and a failed read.
PersistentModel* ModelContext::object(const Entity& entity, qint64 id)
{
    auto& objects = m_objects[&entity].byID;
    if (auto found = objects.find(id); found != objects.end())
        return found->second.get();
    auto result = fetchObjects(entity, "id = ?", {id}, {});
    // The fetch has no predicate, so when the row is missing the first object may be a pending
    // insert; comparing the id rules that out.
    return result.objects.empty() || result.objects.front()->m_id != id ? nullptr : result.objects.front();
}

// Answers from the identity map where it can and fetches the rest in one query: for ids 3, 7 and 9
// with 7 loaded, the list is [3,9]. Ids without a row are absent from the result. `error` is
// written only when a query was needed, and after a failed one the loaded objects are still
// returned.
QHash<qint64, PersistentModel*> ModelContext::objects(const Entity& entity, const QSet<qint64>& ids,
                                                      std::optional<StoreError>* error)
{
    QHash<qint64, PersistentModel*> found;
    QJsonArray missing;
    auto& loaded = m_objects[&entity].byID;
    for (qint64 id : ids) {
        if (auto it = loaded.find(id); it != loaded.end())
            found.insert(id, it->second.get());
        else
            missing.append(id);
    }
    if (!missing.isEmpty()) {
        const QString list = QString::fromUtf8(QJsonDocument(missing).toJson(QJsonDocument::Compact));
        auto result = fetchObjects(entity, "id IN (SELECT value FROM json_each(?))", {list}, {});
        if (error)
            *error = result.error;
        // Pending inserts come along with a fetch that has no predicate; they have id 0 and are
        // not what was asked for.
        for (PersistentModel* object : result.objects)
            if (object->m_id != 0)
                found.insert(object->m_id, object);
    }
    return found;
}

// Takes an object whose row is gone out of the identity map, so later lookups no longer find it,
// and keeps it in the graveyard for callers still holding its pointer. Its unsaved changes are
// dropped, as there is no row left to update.
void ModelContext::bury(PersistentModel* object)
{
    object->m_deleted = true;
    auto& objects = m_objects[&object->entity()].byID;
    auto found = objects.find(object->m_id);
    // The pointer is compared as well, so another object filed under the same id is not buried in
    // its place.
    if (found != objects.end() && found->second.get() == object) {
        m_graveyard.push_back(std::move(found->second));
        objects.erase(found);
    }
    m_changed.remove(object);
}

// Built once per entity and kept. The placeholders follow the column order, which writeChanges
// relies on when it binds column i to parameter i + 1. For columns a and b it ends in ("a", "b")
// VALUES (?, ?).
const QByteArray& ModelContext::insertSql(const Entity& entity)
{
    QByteArray& sql = m_insertSql[&entity];
    if (!sql.isEmpty())
        return sql;
    QByteArray columns, placeholders;
    for (size_t i = 0; i < entity.columns.size(); ++i) {
        columns += (i ? ", " : "") + quoted(entity.columns[i].name);
        placeholders += i ? ", ?" : "?";
    }
    sql = "INSERT INTO " + quoted(entity.name) + " (" + columns + ") VALUES (" + placeholders + ")";
    return sql;
}

// Needs an entity with a unique column; writeChanges checks that before it calls upsertRow.
// RETURNING gives the id of the row whether it was inserted or updated.
const QByteArray& ModelContext::upsertSql(const Entity& entity)
{
    QByteArray& sql = m_upsertSql[&entity];
    if (!sql.isEmpty())
        return sql;
    QByteArray updates;
    const QByteArray table = quoted(entity.name);
    for (size_t i = 0; i < entity.columns.size(); ++i) {
        // The conflict means both rows hold the same value here, so there is nothing to set.
        if (int(i) == entity.uniqueColumn)
            continue;
        const QByteArray name = quoted(entity.columns[i].name);
        QByteArray value = "excluded." + name;
        // With such a rule, versioned columns take the incoming value only when the condition
        // holds, and the others take it unless it equals the column's default. So a stored "x"
        // survives an object that left the field at its default. Bit i of versionedColumns stands
        // for column i: 6 (binary 110) marks columns 1 and 2.
        if (entity.newerWhen) {
            // Every value is read from the row as it was before this update.
            value = entity.versionedColumns & (quint64(1) << i)
                ? "CASE WHEN " + QByteArray(entity.newerWhen) + " THEN excluded." + name + " ELSE " + table + "." + name
                    + " END"
                : "CASE WHEN excluded." + name + " IS " + QByteArray(entity.columns[i].sqlDefault) + " THEN " + table
                    + "." + name + " ELSE excluded." + name + " END";
        }
        updates += (updates.isEmpty() ? "" : ", ") + name + " = " + value;
    }
    // A row that another context saved meanwhile under the same identifier
    // takes this object's values (as the entity's rule allows) rather than
    // failing the whole save.
    sql = insertSql(entity) + " ON CONFLICT(" + quoted(entity.columns[size_t(entity.uniqueColumn)].name)
        + ") DO UPDATE SET " + updates + " RETURNING id";
    return sql;
}

// One statement per entity and set of changed fields. The placeholders run in ascending column
// order with the id last, and the binding in writeChanges must match. With columns a, b, c and
// fields 5 (binary 101) it sets "a" and "c".
const QByteArray& ModelContext::updateSql(const Entity& entity, quint64 fields)
{
    QByteArray& sql = m_updateSql[{&entity, fields}];
    if (!sql.isEmpty())
        return sql;
    QByteArray sets;
    for (size_t i = 0; i < entity.columns.size(); ++i)
        if (fields & (quint64(1) << i))
            sets += (sets.isEmpty() ? "" : ", ") + quoted(entity.columns[i].name) + " = ?";
    sql = "UPDATE " + quoted(entity.name) + " SET " + sets + " WHERE id = ?";
    return sql;
}

// Writes all versioned columns together, even if only one changed, so a row does not end up with a
// mix of two versions. The parameters are these columns in ascending order, then the id. When
// updateWhen does not hold, no row is changed and no error is raised.
const QByteArray& ModelContext::versionedUpdateSql(const Entity& entity)
{
    QByteArray& sql = m_versionedUpdateSql[&entity];
    if (!sql.isEmpty())
        return sql;
    const QByteArray table = quoted(entity.name);
    QByteArray sets, values;
    for (size_t i = 0; i < entity.columns.size(); ++i) {
        if (!(entity.versionedColumns & (quint64(1) << i)))
            continue;
        const QByteArray name = quoted(entity.columns[i].name);
        sets += (sets.isEmpty() ? "" : ", ") + name + " = excluded." + name;
        values += (values.isEmpty() ? "" : ", ") + QByteArray("? AS ") + name;
    }
    // The incoming values as a row named "excluded", as in the upsert's rule.
    sql = "UPDATE " + table + " SET " + sets + " FROM (SELECT " + values + ") AS excluded WHERE " + table
        + ".id = ? AND (" + QByteArray(entity.updateWhen) + ")";
    return sql;
}

// Writes one object through the upsert and gives back the id of the row it landed in, which may be
// one that another context inserted.
std::optional<StoreError> ModelContext::upsertRow(const PersistentModel& object, qint64* id)
{
    const Entity& entity = object.entity();
    std::optional<StoreError> error;
    sqlite3_stmt* statement = m_connection.prepare(upsertSql(entity), &error);
    if (!statement)
        return error;
    StatementReset reset(statement);
    for (size_t i = 0; i < entity.columns.size(); ++i)
        object.bindColumn(statement, int(i) + 1, int(i));
    if (m_connection.step(statement) != SQLITE_ROW)
        return m_connection.lastError(QStringLiteral("insert %1").arg(QLatin1String(entity.name)));
    *id = sqlite3_column_int64(statement, 0);
    // The first step returned the id; the statement is finished only once a second step reports
    // that it is done, so a failure there is not missed.
    if (m_connection.step(statement) != SQLITE_DONE)
        return m_connection.lastError(QStringLiteral("insert %1").arg(QLatin1String(entity.name)));
    return std::nullopt;
}

// Must run inside an open transaction. Writes inserts, then updates, then deletes, and stops at
// the first error. The objects themselves are left untouched: new ids go to `assigned`, the ids
// for other contexts to `changes`, and the objects to be read again to m_folded and m_refused.
std::optional<StoreError> ModelContext::writeChanges(QHash<PersistentModel*, qint64>& assigned, ModelChanges& changes)
{
    std::optional<StoreError> error;
    // Bulk saves are long runs of one type: the statement and the change set
    // of that type are looked up once per run, not once per row.
    const Entity* runEntity = nullptr;
    // Together with the entity this tells the statements apart: inserts use all bits set, deletes
    // use 0, and an update has at least one bit set because updates without fields are skipped.
    quint64 runFields = 0;
    sqlite3_stmt* statement = nullptr;
    ModelChanges::EntityChanges* entityChanges = nullptr;
    const auto startRun = [&](const Entity& entity, quint64 fields, const QByteArray& sql) -> bool {
        if (statement && runEntity == &entity && runFields == fields) {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            return true;
        }
        // Finishes the statement of the previous run before another takes its place, since
        // ResetLast sees only the last one.
        if (statement)
            sqlite3_reset(statement);
        statement = m_connection.prepare(sql, &error);
        runEntity = &entity;
        runFields = fields;
        entityChanges = &changes.entities[QByteArray(entity.name)];
        return statement != nullptr;
    };
    // Leaves no statement holding a read snapshot, whatever way this returns.
    struct ResetLast
    {
        // A reference, so the destructor resets whichever statement is current on return, not the
        // null pointer it was created with.
        sqlite3_stmt*& statement;
        ~ResetLast()
        {
            if (statement)
                sqlite3_reset(statement);
        }
    } resetLast{statement};

    for (const auto& object : m_inserted) {
        const Entity& entity = object->entity();
        if (!startRun(entity, ~quint64(0), insertSql(entity)))
            return error;
        for (size_t i = 0; i < entity.columns.size(); ++i)
            object->bindColumn(statement, int(i) + 1, int(i));
        // The plain insert is the common case and the cheaper statement; only
        // an identifier taken meanwhile goes through the upsert.
        qint64 id = 0;
        const int rc = m_connection.step(statement);
        if (rc == SQLITE_DONE) {
            id = sqlite3_last_insert_rowid(m_connection.handle());
        } else if (rc == SQLITE_CONSTRAINT_UNIQUE && entity.uniqueColumn >= 0) {
            // A failed constraint undoes only this insert and leaves the transaction open, so the
            // upsert can follow within it. The failed statement is reset first.
            sqlite3_reset(statement);
            if (auto upsertError = upsertRow(*object, &id))
                return upsertError;
            // The row may have kept values of its own: the object reads them after the commit.
            if (entity.newerWhen)
                m_folded.push_back(object.get());
        } else {
            return m_connection.lastError(QStringLiteral("insert %1").arg(QLatin1String(entity.name)));
        }
        // Kept beside the object for now: the transaction can still fail, and the object must then
        // remain a pending insert without an id.
        assigned.insert(object.get(), id);
        // A row reached through the upsert is reported as inserted too, although another context
        // may already hold it.
        entityChanges->inserted.insert(id);
    }
    for (PersistentModel* object : inTableOrder(m_changed)) {
        const Entity& entity = object->entity();
        // Drops bits beyond the last column: with 3 columns the mask is (1 << 3) - 1 = 7. This
        // needs fewer than 64 columns.
        quint64 fields = object->m_changed & ((quint64(1) << entity.columns.size()) - 1);
        // An update without fields would have an empty SET list.
        if (fields == 0)
            continue;
        if (entity.updateWhen && (fields & entity.versionedColumns)) {
            // The store's newer-wins rule, applied to updates: a change decided
            // on values read earlier never replaces a newer one saved since.
            sqlite3_stmt* versioned = m_connection.prepare(versionedUpdateSql(entity), &error);
            if (!versioned)
                return error;
            StatementReset reset(versioned);
            int index = 1;
            for (size_t i = 0; i < entity.columns.size(); ++i)
                if (entity.versionedColumns & (quint64(1) << i))
                    object->bindColumn(versioned, index++, int(i));
            // After the loop `index` is one past the last versioned column, which is the place of
            // the id.
            sqlite3_bind_int64(versioned, index, object->m_id);
            if (m_connection.step(versioned) != SQLITE_DONE)
                return m_connection.lastError(QStringLiteral("update %1").arg(QLatin1String(entity.name)));
            // No changed row means the condition refused the update or the row is gone; saveTaking
            // then reads the object back from the store.
            if (sqlite3_changes(m_connection.handle()) > 0)
                changes.entities[QByteArray(entity.name)].updated.insert(object->m_id);
            else
                m_refused.push_back(object);
            // Fields outside the version go through the plain update below, even if the versioned
            // part was refused. With fields 7 and versioned columns 6, only bit 0 is left.
            fields &= ~entity.versionedColumns;
            if (fields == 0)
                continue;
        }
        if (!startRun(entity, fields, updateSql(entity, fields)))
            return error;
        // Binds in the same ascending order in which updateSql wrote its placeholders, the id
        // last.
        int index = 1;
        for (size_t i = 0; i < entity.columns.size(); ++i)
            if (fields & (quint64(1) << i))
                object->bindColumn(statement, index++, int(i));
        sqlite3_bind_int64(statement, index, object->m_id);
        if (m_connection.step(statement) != SQLITE_DONE)
            return m_connection.lastError(QStringLiteral("update %1").arg(QLatin1String(entity.name)));
        entityChanges->updated.insert(object->m_id);
    }
    for (PersistentModel* object : inTableOrder(m_deleted)) {
        const Entity& entity = object->entity();
        if (!startRun(entity, 0, "DELETE FROM " + quoted(entity.name) + " WHERE id = ?"))
            return error;
        sqlite3_bind_int64(statement, 1, object->m_id);
        if (m_connection.step(statement) != SQLITE_DONE)
            return m_connection.lastError(QStringLiteral("delete %1").arg(QLatin1String(entity.name)));
        entityChanges->deleted.insert(object->m_id);
    }
    return std::nullopt;
}

// Either every change is stored or none is. On an error `assigned` and `changes` may be partly
// filled and must not be used.
std::optional<StoreError> ModelContext::writeTransaction(QHash<PersistentModel*, qint64>& assigned,
                                                         ModelChanges& changes)
{
    // IMMEDIATE takes the write lock at the start, so a store locked by another writer fails here,
    // before a row is written and with no transaction to undo.
    if (auto error = m_connection.exec("BEGIN IMMEDIATE"))
        return error;
    std::optional<StoreError> error = writeChanges(assigned, changes);
    if (!error)
        error = m_connection.exec("COMMIT");
    // The save's error is the one to report: a ROLLBACK also fails when
    // SQLite has already ended the transaction itself.
    if (error)
        std::ignore = m_connection.exec("ROLLBACK");
    return error;
}

// Success may also mean that the main context only owes the save, because a background writer
// holds the turn. The changes are then still pending; owedSaved or owedFailed tells how it ended.
std::optional<StoreError> ModelContext::save()
{
    return saveTaking(0);
}

// Makes a save that was put off earlier, waiting up to `turnWaitMs` for the turn. If the turn is
// still taken the changes stay pending and owed; if the save itself fails they are undone.
void ModelContext::saveOwed(int turnWaitMs)
{
    if (!m_owing)
        return;
    const std::optional<StoreError> error = saveTaking(turnWaitMs);
    if (!error) {
        // Still owing without an error means that the turn was not free. That is reported only if
        // this call waited for it.
        if (m_owing && turnWaitMs > 0)
            Log::error(LogCategory::store,
                       QStringLiteral("owed changes were not stored: the store's own writer held it for %1 ms")
                           .arg(turnWaitMs));
        return;
    }
    // saveTaking has already cleared the debt and emitted owedFailed, so this rollback does not
    // announce the failure a second time.
    if (auto unread = rollback())
        Log::error(LogCategory::store, QStringLiteral("the owed changes could not be undone: %1").arg(unread->message));
}

std::optional<StoreError> ModelContext::saveTaking(int turnWaitMs)
{
    // With nothing to write, neither the turn nor a transaction is taken and no didSave is posted.
    if (!hasChanges())
        return std::nullopt;
    // The GUI thread never waits for the program's own background writer:
    // what it asked to save stays pending, owed, until that writer's
    // transaction ends (its turn's release posts the save). Only a lock of
    // another program is met below, and waited for a tenth of a second.
    if (m_isMain && !m_container->takeMainTurn(turnWaitMs)) {
        if (!std::exchange(m_owing, true))
            Log::info(LogCategory::store, QStringLiteral("a save waits for this program's own writer of the store"));
        return std::nullopt;
    }
    if (!m_isMain)
        m_container->takeBackgroundTurn();
    // This attempt settles the debt whichever way it ends; the old value is kept to decide whether
    // owedSaved or owedFailed is due.
    const bool owed = std::exchange(m_owing, false);
    QHash<PersistentModel*, qint64> assigned;
    ModelChanges changes;
    // Lets mergeChanges recognise this context's own save and skip reading the rows again.
    changes.originContext = m_id;
    // A save that failed earlier may have left entries here, which do not belong to this one.
    m_folded.clear();
    m_refused.clear();
    const std::optional<StoreError> error = writeTransaction(assigned, changes);
    // Given back after success and failure alike, and before objects are read back or signals
    // sent, so the next writer does not wait for that work.
    if (m_isMain)
        m_container->releaseMainTurn();
    else
        m_container->releaseBackgroundTurn();
    if (error) {
        Log::error(LogCategory::store, QStringLiteral("save failed: %1").arg(error->message));
        if (owed)
            emit owedFailed(*error);
        return error;
    }

    // An object whose row holds other values than it wrote takes them up. When
    // that read fails the row is stored all the same; the object shows its own.
    const auto readBack = [this](const Entity& entity, qint64 id) {
        const FetchResult<PersistentModel> read = fetchObjects(entity, "id = ?", {id}, {});
        if (!read.ok())
            Log::error(LogCategory::store,
                       QStringLiteral("cannot read back the saved %1 row %2: %3")
                           .arg(QLatin1String(entity.name))
                           .arg(id)
                           .arg(read.error->message));
    };
    // Committed: pending inserts join the identity map under their new ids.
    for (auto& object : m_inserted) {
        const qint64 id = assigned.value(object.get());
        object->m_id = id;
        object->m_changed = 0;
        auto& objects = m_objects[&object->entity()].byID;
        if (auto existing = objects.find(id); existing != objects.end()) {
            // Two objects of this context named one row: the first stays the
            // row's object and takes up the values the second wrote.
            PersistentModel* kept = existing->second.get();
            Log::info(LogCategory::store,
                      QStringLiteral("two %1 objects saved into row %2; keeping the first")
                          .arg(QLatin1String(kept->entity().name))
                          .arg(id));
            object->m_deleted = true;
            m_graveyard.push_back(std::move(object));
            readBack(kept->entity(), id);
            continue;
        }
        objects.emplace(id, std::move(object));
    }
    m_inserted.clear();
    for (PersistentModel* object : std::as_const(m_folded))
        if (!object->m_deleted)
            readBack(object->entity(), object->m_id);
    m_folded.clear();
    // The marks must be gone before the refused objects are read back: materialize keeps every
    // field still marked as changed, so the stored values would not get through.
    for (PersistentModel* object : std::as_const(m_changed))
        object->m_changed = 0;
    m_changed.clear();
    // A change the stored row refused: the object shows what the store holds.
    for (PersistentModel* object : std::as_const(m_refused)) {
        if (object->m_deleted)
            continue;
        Log::info(LogCategory::store,
                  QStringLiteral("kept the newer stored %1 row %2 over an older change")
                      .arg(QLatin1String(object->entity().name))
                      .arg(object->m_id));
        readBack(object->entity(), object->m_id);
    }
    m_refused.clear();
    // Objects leave the identity map only now that their rows are really gone; after a failed save
    // they are still there.
    for (PersistentModel* object : std::as_const(m_deleted))
        bury(object);
    m_deleted.clear();
    // Posted once the commit is done and the identity map is up to date, so that receivers find
    // this context in its new state.
    m_container->postDidSave(changes);
    if (owed)
        emit owedSaved();
    return std::nullopt;
}

// Gives up all unsaved changes, including those of an owed save. The debt is cleared first, as
// there is nothing left to store.
std::optional<StoreError> ModelContext::rollback()
{
    const bool owed = std::exchange(m_owing, false);
    std::optional<StoreError> failure = dropChanges();
    // Told once undone, so whoever hears of it finds nothing left to undo.
    if (owed)
        emit owedFailed(StoreError::fromSqlite(SQLITE_ABORT, QStringLiteral("undone before it could be stored")));
    return failure;
}

// Pending inserts are dropped, removals are taken back, and changed rows are read again from the
// store. Returns the last read error if the rows of some entity could not be read; the other
// entities are still restored.
std::optional<StoreError> ModelContext::dropChanges()
{
    // These have no stored values to return to, so they end as removed objects, kept alive for
    // anyone holding a pointer.
    for (auto& object : m_inserted) {
        object->m_deleted = true;
        m_graveyard.push_back(std::move(object));
    }
    m_inserted.clear();
    // A removed object may have been changed before: it is read again too.
    QSet<PersistentModel*> stale = m_changed;
    // A removed object is still in the identity map, so the read below refreshes that same object
    // rather than making a new one.
    for (PersistentModel* object : std::as_const(m_deleted)) {
        object->m_deleted = false;
        stale.insert(object);
    }
    m_deleted.clear();
    if (stale.isEmpty())
        return std::nullopt;

    // Re-read the rows with nothing kept, so each field returns to its stored
    // value and its observers hear of it.
    QHash<const Entity*, QByteArrayList> rows;
    // Remembers which fields each object had changed, since the masks are zeroed before the read
    // and must be put back if it fails.
    QHash<const Entity*, std::vector<std::pair<PersistentModel*, quint64>>> marks;
    for (PersistentModel* object : std::as_const(stale)) {
        rows[&object->entity()].append(QByteArray::number(object->m_id));
        marks[&object->entity()].push_back({object, object->m_changed});
        object->m_changed = 0;
    }
    m_changed.clear();
    std::optional<StoreError> failure;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        // One query per entity; the ids are plain numbers, so they go straight into the SQL: ids 4
        // and 9 give id IN (4,9). The objects are updated by materialize as the rows arrive, so a
        // good result needs no further handling.
        auto result = fetchObjects(*it.key(), "id IN (" + it.value().join(',') + ")", {}, {});
        if (result.ok())
            continue;
        // Unreadable: the changes stay pending rather than vanish unseen.
        for (const auto& [object, fields] : marks.value(it.key())) {
            object->m_changed = fields;
            if (fields)
                m_changed.insert(object);
        }
        Log::error(LogCategory::store,
                   QStringLiteral("rollback could not read the stored values: %1").arg(result.error->message));
        failure = result.error;
    }
    return failure;
}

// Holds nest, and each needs its own releaseNews. This is only a count: mergeChanges does not look
// at it.
void ModelContext::holdNews()
{
    ++m_newsHolds;
}

void ModelContext::releaseNews()
{
    // Only the last release sends the signal: after two holds the first release leaves 1 and is
    // silent, the second reaches 0. A release without a hold is ignored.
    if (m_newsHolds > 0 && --m_newsHolds == 0)
        emit newsReleased();
}

// Brings the objects held here in line with a save made by another context. Fields with unsaved
// local changes keep their local values, since materialize protects them.
void ModelContext::mergeChanges(const ModelChanges& changes)
{
    if (changes.originContext != m_id) {
        for (auto it = changes.entities.cbegin(); it != changes.entities.cend(); ++it) {
            // Changes name their entity as text; one that is not in this container's schema is
            // skipped.
            const Entity* entity = m_container->entityNamed(it.key());
            if (!entity)
                continue;
            auto& objects = m_objects[entity].byID;
            // Re-read only the rows this context holds; others load when asked for.
            QByteArrayList ids;
            // Inserted ids are checked as well, because an upsert reports a row as inserted even
            // if it existed and is loaded here.
            for (const QSet<qint64>* set : {&it->inserted, &it->updated})
                for (qint64 id : *set)
                    if (objects.count(id))
                        ids.append(QByteArray::number(id));
            if (!ids.isEmpty()) {
                // On a failed read the objects keep their old values: stale, not gone.
                const auto reread = fetchObjects(*entity, "id IN (" + ids.join(',') + ")", {}, {});
                if (!reread.ok())
                    Log::error(LogCategory::store,
                               QStringLiteral("cannot re-read saved %1 rows: %2")
                                   .arg(QLatin1String(entity->name), reread.error->message));
            }
            // The row is gone, so the object is buried even if it has unsaved changes; bury drops
            // those.
            for (qint64 id : it->deleted)
                if (auto found = objects.find(id); found != objects.end())
                    bury(found->second.get());
        }
    }
    // Sent for this context's own saves too, so a listener hears of every save through one signal.
    emit merged(changes);
}

} // namespace corvellane
