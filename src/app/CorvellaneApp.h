#pragma once

#include "platform/store/ModelContainer.h"

#include <QObject>
#include <QString>

#include <memory>

namespace corvellane {

class Settings;

// The application's long-lived core: it builds the store once at start-up,
// taking over the predecessor's data first, and publishes how the store came
// up so the main window can tell the user when it had to archive a damaged
// store or runs in memory.
class CorvellaneApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString archivedStorePath READ archivedStorePath CONSTANT)
    Q_PROPERTY(bool storeInMemory READ storeInMemory CONSTANT)
    Q_PROPERTY(QString storeProblem READ storeProblem CONSTANT)

public:
    struct ContainerResult
    {
        std::unique_ptr<ModelContainer> container;
        QString archivedStorePath; // the store file moved aside, if any
        bool inMemory = false;
        QString problem; // why the store on disk is not in use, for the user
    };

    explicit CorvellaneApp(QObject* parent = nullptr);
    ~CorvellaneApp() override;

    ModelContainer* container() const { return m_container.get(); }
    QString archivedStorePath() const { return m_archivedStorePath; }
    bool storeInMemory() const { return m_storeInMemory; }
    QString storeProblem() const { return m_storeProblem; }

    static QString storeURL();
    static QString legacyStoreURL();

    // Opens the store, adopting the predecessor's data once, and falls back
    // to a fresh store after archiving an unusable one, then to memory.
    // `openLockWaitMs` bounds the wait for another program's lock on the store.
    static ContainerResult makeContainer(int openLockWaitMs = ModelContainer::Configuration().openLockWaitMs);
    static void adoptLegacyStore(const QString& storePath);
    static void adoptLegacySettings(Settings& settings, Settings& legacy);
    static void adoptLegacySettings();
    static void clearStaleWindowState(Settings& settings);
    static void clearStaleWindowState();
    // Moves the store and its "-shm" and "-wal" files aside together, with
    // what was remembered of the library for it, or none of them; returns the
    // archived store path, or empty when nothing moved.
    static QString archiveIncompatibleStore(const QString& storePath);
    // Where what the library showed when last applied to this store is remembered.
    static QString nativeStatePath(const QString& storePath);
    // A new store is a first look at the library: the state remembered for an
    // earlier store is set aside, and older versions' settings for it removed.
    static void forgetNativeState(const QString& storePath);

private:
    std::unique_ptr<ModelContainer> m_container;
    QString m_archivedStorePath;
    bool m_storeInMemory = false;
    QString m_storeProblem;
};

} // namespace corvellane
