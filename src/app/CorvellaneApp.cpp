#include "app/CorvellaneApp.h"

#include "model/JudgementSchema.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "sync/DeviceIdentity.h"
#include "sync/NativeMemory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvellane {

namespace {

const char* const companionSuffixes[] = {"", "-shm", "-wal"};

const QString adoptedKey = QStringLiteral("settings.adoptedFromPindlex");
const QString clearedKey = QStringLiteral("settings.clearedWindowState");

void logStore(const QString& message)
{
    Log::info(LogCategory::store, message);
}

QString timeStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

} // namespace

CorvellaneApp::CorvellaneApp(QObject* parent)
    : QObject(parent)
{
    ContainerResult result = makeContainer();
    m_container = std::move(result.container);
    m_archivedStorePath = result.archivedStorePath;
    m_storeInMemory = result.inMemory;
    m_storeProblem = result.problem;
}

CorvellaneApp::~CorvellaneApp() = default;

QString CorvellaneApp::storeURL()
{
    return Paths::dataDirectory() + QStringLiteral("/corvellane.store");
}

QString CorvellaneApp::legacyStoreURL()
{
    return Paths::legacyDataDirectory() + QStringLiteral("/pindlex.store");
}

CorvellaneApp::ContainerResult CorvellaneApp::makeContainer(int openLockWaitMs)
{
    ContainerResult result;
    const QString path = storeURL();
    ModelContainer::Configuration onDisk{path, false};
    onDisk.openLockWaitMs = openLockWaitMs;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        logStore(QStringLiteral("cannot create the folder of %1").arg(path));
    adoptLegacyStore(path);
    adoptLegacySettings();
    clearStaleWindowState();

    // A store made anew has had nothing of the library applied to it: what an
    // earlier store's run remembered of the library (its ratings, its marks)
    // would hide the library's stars from it for good.
    const bool fresh = !QFileInfo::exists(path);
    // Remembered state is written only after the library was applied to a
    // store here: a store beside it without any of its tables lost them.
    onDisk.requireSchema = !fresh && QFileInfo::exists(nativeStatePath(path));

    const ModelContainer::Schema& schema = JudgementSchema::schema();
    StoreError error;
    if ((result.container = ModelContainer::open(schema, onDisk, &error))) {
        if (fresh)
            forgetNativeState(path);
        return result;
    }

    // Only a file that can never serve as our store is moved aside; a store
    // that is locked, or on a full or read-only disk, is left as it is.
    if (error.kind == StoreError::Kind::unusable) {
        result.archivedStorePath = archiveIncompatibleStore(path);
        if (!result.archivedStorePath.isEmpty()) {
            if ((result.container = ModelContainer::open(schema, onDisk, &error))) {
                // The remembered state went aside with its store; older settings may still hold one.
                forgetNativeState(path);
                // Said as it happens: the library's own stars and marks are taken into the new store.
                result.problem = QStringLiteral("The store could not be read and was set aside as %1. "
                                                "Corvellane started with a new store and takes the stars and "
                                                "deletion marks kept in the library into it again.")
                                     .arg(QFileInfo(result.archivedStorePath).fileName());
                return result;
            }
        }
    }
    const QString inMemory
        = QStringLiteral("Judgements made now are kept in memory only and are lost when Corvellane quits.");
    const QString folder = QFileInfo(path).absolutePath();
    if (error.isLocked())
        result.problem = QStringLiteral("The store at %1 is locked by another program. %2").arg(path, inMemory);
    else if (const QString reason = Paths::writeProblem(folder); !reason.isEmpty())
        result.problem = QStringLiteral("The data folder %1 cannot be written (%2). %3").arg(folder, reason, inMemory);
    else
        result.problem = QStringLiteral("The store at %1 cannot be opened (%2). %3").arg(path, error.message, inMemory);
    if ((result.container = ModelContainer::open(schema, {QString(), true}, &error))) {
        result.inMemory = true;
        logStore(result.problem);
        return result;
    }
    qFatal("cannot open any store: %s", qPrintable(error.message));
}

void CorvellaneApp::adoptLegacyStore(const QString& storePath)
{
    if (QFileInfo::exists(storePath))
        return;
    const QString legacy = legacyStoreURL();
    if (!QFileInfo::exists(legacy))
        return;
    for (const char* suffix : companionSuffixes) {
        const QString source = legacy + QLatin1String(suffix);
        if (!QFileInfo::exists(source))
            continue;
        if (!QFile::rename(source, storePath + QLatin1String(suffix)))
            logStore(QStringLiteral("cannot move %1 into place").arg(source));
    }
}

void CorvellaneApp::adoptLegacySettings()
{
    Settings legacy(QStringLiteral("pindlex"));
    adoptLegacySettings(Settings::shared(), legacy);
}

void CorvellaneApp::adoptLegacySettings(Settings& settings, Settings& legacy)
{
    if (settings.boolValue(adoptedKey))
        return;
    if (legacy.status() != QSettings::NoError) {
        logStore(QStringLiteral("the predecessor's settings cannot be read; trying again next start"));
        return;
    }
    static const QStringList prefixes{QStringLiteral("library."), QStringLiteral("sync."),
                                      QStringLiteral("cull."),    QStringLiteral("pair."),
                                      QStringLiteral("filters."), QStringLiteral("features.")};
    for (const QString& key : legacy.allKeys()) {
        const bool adopted
            = std::any_of(prefixes.begin(), prefixes.end(), [&key](const QString& p) { return key.startsWith(p); });
        if (!adopted || settings.contains(key))
            continue;
        if (key == DeviceIdentity::installationKey) {
            // The settings file and data folder it names are the
            // predecessor's, which this installation continues: they would
            // tell it apart from itself. The machine still tells a copy.
            if (const std::optional<DeviceIdentity::Installation> made = DeviceIdentity::stored(legacy))
                DeviceIdentity::note({made->machine, QString(), QString(), QString()}, settings);
            continue;
        }
        settings.setRawValue(key, legacy.rawValue(key));
    }
    settings.setBool(adoptedKey, true);
}

void CorvellaneApp::clearStaleWindowState()
{
    clearStaleWindowState(Settings::shared());
}

void CorvellaneApp::clearStaleWindowState(Settings& settings)
{
    if (settings.boolValue(clearedKey))
        return;
    // The saved geometry of the main window and its splitters.
    static const QStringList prefixes{QStringLiteral("window."), QStringLiteral("NSWindow Frame"),
                                      QStringLiteral("NSSplitView Subview Frames")};
    for (const QString& key : settings.allKeys())
        if (std::any_of(prefixes.begin(), prefixes.end(), [&key](const QString& p) { return key.startsWith(p); }))
            settings.remove(key);
    settings.setBool(clearedKey, true);
}

QString CorvellaneApp::nativeStatePath(const QString& storePath)
{
    return QFileInfo(storePath).absoluteDir().filePath(NativeMemory::fileName);
}

QString CorvellaneApp::archiveIncompatibleStore(const QString& storePath)
{
    const QString stamp = timeStamp();
    const QString archived = storePath + QLatin1Char('.') + stamp + QStringLiteral(".bak");
    // The log and shared memory belong to the store file, and so does what
    // was remembered of the library for it: move all or none.
    QList<std::pair<QString, QString>> moves;
    for (const char* suffix : companionSuffixes)
        moves.append({storePath + QLatin1String(suffix), archived + QLatin1String(suffix)});
    const QString state = nativeStatePath(storePath);
    moves.append({state, state + QLatin1Char('.') + stamp + QStringLiteral(".bak")});
    for (const auto& [source, target] : std::as_const(moves)) {
        if (QFileInfo::exists(target)) {
            logStore(QStringLiteral("cannot archive the store: %1 exists").arg(target));
            return {};
        }
    }
    QList<std::pair<QString, QString>> moved;
    bool storeMoved = false;
    for (const auto& [source, target] : std::as_const(moves)) {
        if (!QFileInfo::exists(source))
            continue;
        if (!QFile::rename(source, target)) {
            logStore(QStringLiteral("cannot archive %1; putting the store back").arg(source));
            for (const auto& [from, to] : std::as_const(moved))
                QFile::rename(to, from);
            return {};
        }
        moved.append({source, target});
        storeMoved = storeMoved || source != state;
    }
    if (!storeMoved) {
        // No store to set aside: what it remembered stays where it was.
        for (const auto& [from, to] : std::as_const(moved))
            QFile::rename(to, from);
        return {};
    }
    logStore(QStringLiteral("archived an unusable store as %1").arg(archived));
    return archived;
}

void CorvellaneApp::forgetNativeState(const QString& storePath)
{
    const QString state = nativeStatePath(storePath);
    if (QFileInfo::exists(state)) {
        const QString aside = state + QLatin1Char('.') + timeStamp() + QStringLiteral(".bak");
        if (QFile::rename(state, aside))
            logStore(QStringLiteral(
                         "the store is new: what was remembered of the library for an earlier one was set aside as %1")
                         .arg(aside));
        else if (QFile::remove(state))
            logStore(
                QStringLiteral("the store is new: what was remembered of the library for an earlier one was removed"));
        else
            logStore(QStringLiteral("the store is new, but %1 of an earlier one can be neither set aside nor removed")
                         .arg(state));
    }
    Settings& settings = Settings::shared();
    settings.remove(NativeMemory::legacyRatingsKey);
    settings.remove(NativeMemory::legacyMarksKey);
}

} // namespace corvellane
