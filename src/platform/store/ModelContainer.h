#pragma once

#include "platform/store/Entity.h"
#include "platform/store/ModelChanges.h"
#include "platform/store/StoreError.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvellane {

class ModelContext;
class SqliteConnection;

// The store: an SQLite file (or memory) over a fixed schema. Hands out the
// main context (GUI thread) and background contexts, and announces every save
// on the GUI thread, on the event-loop turn after it.
class ModelContainer : public QObject
{
    Q_OBJECT

public:
    struct Schema
    {
        std::vector<const Entity*> entities;
        int version = 0; // stored in PRAGMA user_version
    };

    struct Configuration
    {
        Configuration(QString path = {}, bool inMemory = false, QString vfs = {})
            : path(std::move(path))
            , inMemory(inMemory)
            , vfs(std::move(vfs))
        {
        }

        QString path; // the store file; ignored in memory
        bool inMemory = false;
        // The SQLite VFS every connection opens the file through; empty: the
        // store's own (WalWriteBuffer). Tests name a failing one here.
        QString vfs;
        // How long the open waits for another program's lock on the store.
        int openLockWaitMs = 3000;
        // The longest the integrity check at open may take; a bigger store is
        // opened unchecked rather than slowly.
        int checkBudgetMs = 2000;
        // An existing file holding none of the schema's tables is refused as
        // unusable rather than given them: the caller knows it held a store.
        bool requireSchema = false;
    };

    // A save or fetch on the GUI thread gives up on a lock held elsewhere
    // after this long, so a key press never freezes the window.
    static constexpr int mainContextLockWaitMs = 100;

    // Opens (creating when missing) a store; the error says whether the file
    // itself is unusable or only unavailable at the moment.
    static std::unique_ptr<ModelContainer> open(const Schema& schema, const Configuration& configuration,
                                                StoreError* error = nullptr);
    ~ModelContainer() override;

    ModelContext* mainContext() const { return m_main.get(); }
    // A context for one worker thread; it must be used and destroyed there.
    std::unique_ptr<ModelContext> makeContext();

    const Configuration& configuration() const { return m_configuration; }
    const Schema& schema() const { return m_schema; }
    const Entity* entityNamed(const QByteArray& name) const;

    // The program's own writers take turns at the store: a background context
    // holds the turn through each of its transactions, the main context
    // through its save. The main context never waits for a background writer:
    // its save is owed instead (see ModelContext::save) and made on the GUI
    // thread once that writer's transaction ends; a background writer that
    // finds a save owed lets it go first. So a lock the save meets once it
    // holds the turn is another program's.
    //
    // GUI thread: takes the turn unless a background writer holds it (then
    // the main context owes a save), or waits at most `waitMs` for it.
    [[nodiscard]] bool takeMainTurn(int waitMs = 0);
    void releaseMainTurn();
    // A background context's thread: waits for the turn; a save the main context
    // owes goes first unless it is not made within `owedSaveLeadMs` (the GUI
    // thread may itself be waiting for this writer).
    void takeBackgroundTurn();
    void releaseBackgroundTurn();
    // A background writer holds the turn (from any thread).
    bool backgroundWriting() const;
    static constexpr int owedSaveLeadMs = 1000;
    // How long the close of the store waits for a background writer to let
    // an owed save be made.
    static constexpr int closingOwedWaitMs = 5000;

    // Thread-safe: queues `didSave` to the GUI thread.
    void postDidSave(const ModelChanges& changes);
    // GUI thread: the `didSave` of every save committed so far is delivered
    // now, rather than on a later turn, so what follows sees them merged.
    void deliverSaves();

signals:
    void didSave(const corvellane::ModelChanges& changes);

private:
    ModelContainer(const Schema& schema, const Configuration& configuration);
    [[nodiscard]] std::optional<StoreError> prepareSchema();
    // Reads the stored version and checks every known table has our columns.
    // Statements adding the columns added later that the store lacks go to
    // `additions`; `bare` tells whether none of our tables is there yet.
    [[nodiscard]] std::optional<StoreError> checkSchema(SqliteConnection& db, int* storedVersion,
                                                        std::vector<QByteArray>* additions = nullptr,
                                                        bool* bare = nullptr) const;
    // Walks every page of the file and its log; a damaged page is unusable.
    [[nodiscard]] std::optional<StoreError> checkIntegrity(SqliteConnection& db) const;

    Schema m_schema;
    Configuration m_configuration;
    QString m_uri;
    void checkpoint();

    std::unique_ptr<ModelContext> m_main;
    std::atomic<quint64> m_nextContextID{1};
    enum class TurnHolder { none, main, background };
    mutable std::mutex m_turnMutex;
    std::condition_variable m_turnFreed;
    TurnHolder m_turnHolder = TurnHolder::none;
    bool m_mainOwes = false;
    QTimer m_checkpointTimer;
    QThreadPool m_checkpointPool;
    QFuture<void> m_checkpointing;
};

} // namespace corvellane
