/*
 * Describes this installation by four strings and compares them with the record kept in the
 * settings. current() gathers them from the system, while note() and stored() write and read them
 * as one map under a single key. difference() names the parts that disagree, and completed() fills
 * the gaps of an older record. The two key lists name settings entries that a caller can hand to
 * forget().
 */
#include "sync/DeviceIdentity.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/MachineID.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "sync/SyncExport.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <atomic>

#include <sys/stat.h>

namespace corvellane {

const QString DeviceIdentity::installationKey = QStringLiteral("sync.deviceInstallation");

namespace {

// These names are stored in the settings: after renaming one, that part of an existing record
// reads back empty and so counts as unknown.
const QString machineField = QStringLiteral("machine");
const QString settingsField = QStringLiteral("settings");
const QString dataField = QStringLiteral("data");
const QString nodeField = QStringLiteral("dataNode");

QString machine()
{
    // Read once: it does not change while the program runs.
    static const QString hashed = [] {
        // An empty result is kept as well, so the error is logged at most once per run.
        const QString found = MachineID::hashed(QByteArrayLiteral("corvellane.sync.installation"));
        if (found.isEmpty())
            Log::error(LogCategory::sync,
                       QStringLiteral("the system has no machine ID: a copy of the settings is told apart by its "
                                      "settings file and data folder alone"));
        return found;
    }();
    return hashed;
}

QString nodeOf(const QString& folder)
{
    struct stat info
    {
    };
    // stat() follows links, so a linked folder gives its target's inode. A folder not made yet
    // gives an empty string, which counts as unknown.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QString();
    // Not the device number: that of a network or btrfs mount may change from one boot to the next.
    return QString::number(quint64(info.st_ino));
}

bool differs(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && a != b;
}

} // namespace

DeviceIdentity::Installation DeviceIdentity::current(Settings& settings)
{
    // Paths as the environment gives them, not resolved: a link in the way
    // resolves differently before and after the folder is made.
    const QString data = QDir::cleanPath(Paths::dataDirectory());
    // In the order of the struct's fields: all four are strings, so a swapped pair would still
    // compile.
    return {machine(), QDir::cleanPath(settings.fileName()), data, nodeOf(data)};
}

std::optional<DeviceIdentity::Installation> DeviceIdentity::stored(Settings& settings)
{
    // No record at all gives none; a record lacking some fields gives an Installation with those
    // parts empty.
    if (!settings.contains(installationKey))
        return std::nullopt;
    const QVariantMap map = settings.mapValue(installationKey);
    return Installation{map.value(machineField).toString(), map.value(settingsField).toString(),
                        map.value(dataField).toString(), map.value(nodeField).toString()};
}

void DeviceIdentity::note(const Installation& installation, Settings& settings)
{
    settings.setMap(installationKey,
                    {{machineField, installation.machine},
                     {settingsField, installation.settingsFile},
                     {dataField, installation.dataFolder},
                     {nodeField, installation.dataNode}});
}

QString DeviceIdentity::difference(const Installation& made, const Installation& now)
{
    QStringList parts;
    if (differs(made.machine, now.machine))
        parts.push_back(QStringLiteral("the machine"));
    if (differs(made.settingsFile, now.settingsFile))
        parts.push_back(QStringLiteral("the settings file"));
    // The inode is compared only when the paths don't differ, since another path would be reported
    // already. The same path with nodes 41 and 77 gives "the data folder (made anew)".
    if (differs(made.dataFolder, now.dataFolder))
        parts.push_back(QStringLiteral("the data folder"));
    else if (differs(made.dataNode, now.dataNode))
        parts.push_back(QStringLiteral("the data folder (made anew)"));
    return parts.join(QStringLiteral(", "));
}

DeviceIdentity::Installation DeviceIdentity::completed(const Installation& made, const Installation& now)
{
    // A part known in `made` wins even where `now` differs, so completing a record doesn't hide a
    // difference. A machine of "" and "m" gives "m"; data folders "/a" and "/b" give "/a".
    const auto either = [](const QString& a, const QString& b) { return a.isEmpty() ? b : a; };
    return {either(made.machine, now.machine), either(made.settingsFile, now.settingsFile),
            either(made.dataFolder, now.dataFolder), either(made.dataNode, now.dataNode)};
}

const QStringList& DeviceIdentity::ownFileRecords()
{
    static const QStringList keys{SyncExport::ratingsDigestKey,       SyncExport::fingerprintsDigestKey,
                                  SyncExport::fingerprintCountKey,    SyncExport::ratingsWrittenKey,
                                  SyncExport::fingerprintsWrittenKey, SyncExport::ratingsPendingKey,
                                  SyncExport::fingerprintsPendingKey};
    return keys;
}

const QStringList& DeviceIdentity::readRecords()
{
    // Built on the first call, not at namespace scope: the keys are constants of another source
    // file, and the order in which two files initialise theirs is not fixed, so copies made too
    // early could miss their values.
    static const QStringList keys{LibrarySync::fileDatesKey, LibrarySync::fileDevicesKey, LibrarySync::unreadableKey,
                                  LibrarySync::unreadableVersionKey};
    return keys;
}

void DeviceIdentity::forget(const QStringList& keys, Settings& settings)
{
    for (const QString& key : keys)
        settings.remove(key);
}

} // namespace corvellane
