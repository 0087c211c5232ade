#include "platform/store/ModelContainer.h"

#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

namespace corvellane {

namespace {

std::atomic<int> memoryStoreCounter{0};

} // namespace

ModelContainer::ModelContainer(const Schema& schema, const Configuration& configuration)
    : m_schema(schema)
    , m_configuration(configuration)
{
    qRegisterMetaType<corvellane::ModelChanges>();
    m_checkpointPool.setMaxThreadCount(1);
    m_checkpointTimer.setSingleShot(true);
    m_checkpointTimer.setInterval(1000);
    connect(&m_checkpointTimer, &QTimer::timeout, this, &ModelContainer::checkpoint);
    if (configuration.inMemory) {
        m_uri = QStringLiteral("file:corvellane-memory-%1-%2?mode=memory&cache=shared")
                    .arg(QCoreApplication::applicationPid())
                    .arg(memoryStoreCounter.fetch_add(1));
    } else {
        QUrl url = QUrl::fromLocalFile(configuration.path);
        if (!configuration.vfs.isEmpty())
            url.setQuery(QStringLiteral("vfs=") + QString::fromLatin1(QUrl::toPercentEncoding(configuration.vfs)));
        m_uri = url.toString(QUrl::FullyEncoded);
    }
}

ModelContainer::~ModelContainer()
{
    m_checkpointTimer.stop();
    m_checkpointing.waitForFinished();
    // A judgement still owed to a background writer is made before the store
    // closes: the event-loop turn that would have made it may never come.
    if (m_main)
        m_main->saveOwed(closingOwedWaitMs);
    m_main.reset();
}

bool ModelContainer::takeMainTurn(int waitMs)
{
    std::unique_lock lock(m_turnMutex);
    if (waitMs > 0)
        m_turnFreed.wait_for(lock, std::chrono::milliseconds(waitMs),
                             [this] { return m_turnHolder != TurnHolder::background; });
    if (m_turnHolder == TurnHolder::background) {
        m_mainOwes = true;
        return false;
    }
    m_turnHolder = TurnHolder::main;
    return true;
}

void ModelContainer::releaseMainTurn()
{
    {
        std::lock_guard lock(m_turnMutex);
        m_turnHolder = TurnHolder::none;
        m_mainOwes = false;
    }
    m_turnFreed.notify_all();
}

void ModelContainer::takeBackgroundTurn()
{
    std::unique_lock lock(m_turnMutex);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        if (m_turnHolder != TurnHolder::none) {
            m_turnFreed.wait(lock);
            continue;
        }
        if (!m_mainOwes)
            break;
        // The owed save is posted to the GUI thread; it is let go first.
        if (!deadline)
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(owedSaveLeadMs);
        if (m_turnFreed.wait_until(lock, *deadline) == std::cv_status::timeout && m_turnHolder == TurnHolder::none)
            break;
    }
    m_turnHolder = TurnHolder::background;
}

void ModelContainer::releaseBackgroundTurn()
{
    bool owed = false;
    {
        std::lock_guard lock(m_turnMutex);
        m_turnHolder = TurnHolder::none;
        owed = m_mainOwes;
    }
    m_turnFreed.notify_all();
    if (owed)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_main)
                    m_main->saveOwed();
            },
            Qt::QueuedConnection);
}

bool ModelContainer::backgroundWriting() const
{
    std::lock_guard lock(m_turnMutex);
    return m_turnHolder == TurnHolder::background;
}

void ModelContainer::checkpoint()
{
    if (m_configuration.inMemory || m_checkpointing.isRunning())
        return;
    const QString uri = m_uri;
    m_checkpointing = QtConcurrent::run(&m_checkpointPool, [uri] {
        SqliteConnection connection;
        if (auto error = connection.open(uri)) {
            Log::error(LogCategory::store, QStringLiteral("checkpoint: %1").arg(error->message));
            return;
        }
        // Passive: copies what no reader still needs and never blocks a writer.
        if (auto error = connection.exec("PRAGMA wal_checkpoint(PASSIVE)"))
            Log::error(LogCategory::store, QStringLiteral("checkpoint: %1").arg(error->message));
    });
}

std::unique_ptr<ModelContainer> ModelContainer::open(const Schema& schema, const Configuration& configuration,
                                                     StoreError* error)
{
    std::unique_ptr<ModelContainer> container(new ModelContainer(schema, configuration));
    // A read-write connection that fails on a damaged file still deletes its
    // "-wal" and "-shm" files when it closes; look at an existing file through
    // a read-only connection first so an unusable store is left whole.
    if (!configuration.inMemory && QFileInfo::exists(configuration.path)) {
        // A store is never made empty: its first page is written as it is
        // made (the log mode is set at once). A file with no bytes lost what
        // it held; SQLite would take it for a new store and delete its log,
        // which may still hold it all, even through a read-only connection.
        if (QFileInfo(configuration.path).size() == 0) {
            const StoreError empty = StoreError::fromSqlite(SQLITE_NOTADB, QStringLiteral("the store file is empty"));
            Log::error(LogCategory::store,
                       QStringLiteral("cannot use store %1: %2").arg(configuration.path, empty.message));
            if (error)
                *error = empty;
            return nullptr;
        }
        SqliteConnection probe;
        std::optional<StoreError> failure = probe.open(container->m_uri, true, configuration.openLockWaitMs);
        bool bare = false;
        if (!failure)
            failure = container->checkSchema(probe, nullptr, nullptr, &bare);
        if (!failure && bare && configuration.requireSchema)
            failure = StoreError::unusableSchema(QStringLiteral("the store holds none of its tables"));
        // The schema reads only the first pages; a file cut short whose log
        // still holds those pages would pass it and be checkpointed into a
        // malformed store at quit.
        if (!failure)
            failure = container->checkIntegrity(probe);
        // A store another program holds locked would keep it just as long
        // from the read-write open: one wait is enough.
        if (failure && (failure->kind == StoreError::Kind::unusable || failure->isLocked())) {
            Log::error(LogCategory::store,
                       QStringLiteral("cannot use store %1: %2").arg(configuration.path, failure->message));
            if (error)
                *error = *failure;
            return nullptr;
        }
    }
    container->m_main.reset(new ModelContext(container.get(), container->m_nextContextID++, true));
    std::optional<StoreError> failure
        = container->m_main->openConnection(container->m_uri, configuration.openLockWaitMs);
    if (!failure)
        failure = container->prepareSchema();
    if (failure) {
        Log::error(
            LogCategory::store,
            QStringLiteral("cannot open store %1: %2")
                .arg(configuration.inMemory ? QStringLiteral("in memory") : configuration.path, failure->message));
        if (error)
            *error = *failure;
        return nullptr;
    }
    // The main context applies every save first, then tells its live queries.
    ModelContext* main = container->m_main.get();
    main->m_connection.setLockWait(mainContextLockWaitMs);
    connect(container.get(), &ModelContainer::didSave, main, &ModelContext::mergeChanges);
    return container;
}

std::optional<StoreError> ModelContainer::checkSchema(SqliteConnection& db, int* storedVersion,
                                                      std::vector<QByteArray>* additions, bool* bare) const
{
    if (bare)
        *bare = true;
    std::optional<StoreError> error;
    sqlite3_stmt* statement = db.prepare("PRAGMA user_version", &error);
    if (!statement)
        return error;
    int version = 0;
    {
        StatementReset reset(statement);
        if (db.step(statement) != SQLITE_ROW)
            return db.lastError(QStringLiteral("read schema version"));
        version = sqlite3_column_int(statement, 0);
    }
    if (version > m_schema.version)
        return StoreError::unusableSchema(
            QStringLiteral("the store has schema %1, newer than %2").arg(version).arg(m_schema.version));

    // Every table we know must carry every column we read; a store without
    // them was written by something else.
    for (const Entity* entity : m_schema.entities) {
        statement = db.prepare("SELECT name FROM pragma_table_info(?)", &error);
        if (!statement)
            return error;
        StatementReset reset(statement);
        sqlite3_bind_text(statement, 1, entity->name, -1, SQLITE_STATIC);
        QSet<QString> columns;
        int rc;
        while ((rc = db.step(statement)) == SQLITE_ROW)
            columns.insert(SqliteConnection::text(statement, 0));
        if (rc != SQLITE_DONE)
            return db.lastError(QStringLiteral("read schema"));
        if (columns.isEmpty()) {
            if (version != 0)
                return StoreError::unusableSchema(
                    QStringLiteral("table %1 is missing").arg(QLatin1String(entity->name)));
            continue;
        }
        if (bare)
            *bare = false;
        for (const EntityColumn& column : entity->columns) {
            if (columns.contains(QLatin1String(column.name)))
                continue;
            if (column.addedLater) {
                if (additions)
                    additions->push_back(entity->addColumnSql(column));
                continue;
            }
            return StoreError::unusableSchema(
                QStringLiteral("column %1.%2 is missing").arg(QLatin1String(entity->name), QLatin1String(column.name)));
        }
    }
    if (storedVersion)
        *storedVersion = version;
    return std::nullopt;
}

std::optional<StoreError> ModelContainer::checkIntegrity(SqliteConnection& db) const
{
    // The check is one long step that no progress handler sees the middle
    // of; it does notice an interrupt, which a watchdog sends at the budget.
    const qint64 budget = m_configuration.checkBudgetMs;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    sqlite3* handle = db.handle();
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::milliseconds(budget), [&] { return done; }))
            sqlite3_interrupt(handle);
    });
    std::optional<StoreError> error;
    sqlite3_stmt* statement = db.prepare("PRAGMA quick_check(1)", &error);
    QString verdict;
    int rc = SQLITE_ERROR;
    if (statement) {
        StatementReset reset(statement);
        rc = db.step(statement);
        if (rc == SQLITE_ROW)
            verdict = SqliteConnection::text(statement, 0);
        else
            error = db.lastError(QStringLiteral("check the store"));
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    if ((rc & 0xff) == SQLITE_INTERRUPT) {
        Log::info(LogCategory::store,
                  QStringLiteral("the integrity check of %1 did not finish within %2 ms; opened unchecked")
                      .arg(m_configuration.path)
                      .arg(budget));
        return std::nullopt;
    }
    if (error)
        return error;
    if (verdict != QLatin1String("ok"))
        return StoreError::fromSqlite(SQLITE_CORRUPT, QStringLiteral("the store is damaged: %1").arg(verdict));
    return std::nullopt;
}

std::optional<StoreError> ModelContainer::prepareSchema()
{
    SqliteConnection& db = m_main->m_connection;
    int version = 0;
    std::vector<QByteArray> additions;
    std::optional<StoreError> error = checkSchema(db, &version, &additions);
    if (error || (version == m_schema.version && additions.empty()))
        return error;

    if ((error = db.exec("BEGIN IMMEDIATE")))
        return error;
    // After a failure its error is the one to report: a ROLLBACK also fails
    // when SQLite has already ended the transaction itself.
    for (const Entity* entity : m_schema.entities) {
        if ((error = db.exec(entity->createTableSql().constData()))) {
            std::ignore = db.exec("ROLLBACK");
            return error;
        }
    }
    for (const QByteArray& addition : additions) {
        if ((error = db.exec(addition.constData()))) {
            std::ignore = db.exec("ROLLBACK");
            return error;
        }
    }
    const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(m_schema.version);
    if ((error = db.exec(setVersion.constData())) || (error = db.exec("COMMIT"))) {
        std::ignore = db.exec("ROLLBACK");
        return error;
    }
    return std::nullopt;
}

std::unique_ptr<ModelContext> ModelContainer::makeContext()
{
    std::unique_ptr<ModelContext> context(new ModelContext(this, m_nextContextID++, false));
    if (auto error = context->openConnection(m_uri)) {
        Log::error(LogCategory::store, QStringLiteral("cannot open a background context: %1").arg(error->message));
        return nullptr;
    }
    return context;
}

const Entity* ModelContainer::entityNamed(const QByteArray& name) const
{
    for (const Entity* entity : m_schema.entities)
        if (name == entity->name)
            return entity;
    return nullptr;
}

void ModelContainer::deliverSaves()
{
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ModelContainer::postDidSave(const ModelChanges& changes)
{
    QMetaObject::invokeMethod(
        this,
        [this, changes] {
            // The main context does not checkpoint while it commits; a second
            // after its first save since the last checkpoint, one runs elsewhere.
            if (m_main && changes.originContext == m_main->contextID() && !m_checkpointTimer.isActive())
                m_checkpointTimer.start();
            emit didSave(changes);
        },
        Qt::QueuedConnection);
}

} // namespace corvellane
