#include "sync/SyncFolder.h"

#include "platform/system/Bookmark.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "sync/DeviceIdentity.h"
#include "sync/SyncLog.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace corvellane {

const QString SyncFolder::bookmarkKey = QStringLiteral("sync.folderBookmark");
const QString SyncFolder::deviceIDKey = QStringLiteral("sync.deviceID");
const QString SyncFolder::fileExtension = QStringLiteral("pxsync");

SyncFolder::Access::Access(QString path, std::function<void()> release)
    : m_path(std::move(path))
    , m_release(std::move(release))
{
}

SyncFolder::Access::Access(Access&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_release(std::exchange(other.m_release, nullptr))
{
}

SyncFolder::Access& SyncFolder::Access::operator=(Access&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_release = std::exchange(other.m_release, nullptr);
    }
    return *this;
}

SyncFolder::Access::~Access()
{
    release();
}

void SyncFolder::Access::release() noexcept
{
    if (m_release)
        std::exchange(m_release, nullptr)();
}

std::optional<QString> SyncFolder::remember(const QString& folder, Settings& settings)
{
    const std::optional<Bookmark> bookmark = Bookmark::make(folder);
    if (!bookmark)
        return QStringLiteral("Couldn't remember the folder \"%1\": it cannot be read.").arg(folder);
    settings.setString(bookmarkKey, bookmark->toJson());
    settings.sync();
    if (settings.status() != QSettings::NoError || settings.stringValue(bookmarkKey) != bookmark->toJson())
        return QStringLiteral("Couldn't remember the folder \"%1\": the settings cannot be written.").arg(folder);
    return std::nullopt;
}

std::optional<QString> SyncFolder::remember(const QString& folder)
{
    return remember(folder, Settings::shared());
}

std::optional<SyncFolder::Access> SyncFolder::resolve(Settings& settings)
{
    if (!settings.contains(bookmarkKey))
        return std::nullopt;
    const QString stored = settings.stringValue(bookmarkKey);
    const std::optional<Bookmark> bookmark = Bookmark::fromJson(stored);
    if (!bookmark) {
        // Kept: the user decides whether to choose another folder.
        logSync(QStringLiteral("the remembered shared folder cannot be read back"));
        return std::nullopt;
    }
    switch (bookmark->resolve()) {
    case Bookmark::Resolution::missing:
        return std::nullopt;
    case Bookmark::Resolution::stale:
        // Another folder stands at the path now: most often the empty mount
        // point of a share that is not mounted. Taken, it would receive this
        // installation's files and be reported as a folder without others'
        // files; the user chooses it again if it is the one.
        logSync(
            QStringLiteral("another folder stands where the shared folder was (%1); not taken").arg(bookmark->path));
        return std::nullopt;
    case Bookmark::Resolution::valid:
        break;
    }
    if (!QFileInfo(bookmark->path).isReadable())
        return std::nullopt;
    // No access needs starting here; the release is kept so every use stays balanced.
    return Access(bookmark->path, [] {});
}

std::optional<SyncFolder::Access> SyncFolder::resolve()
{
    return resolve(Settings::shared());
}

SyncFolder::Availability SyncFolder::availability(Settings& settings)
{
    if (!isChosen(settings))
        return Availability::notChosen;
    if (!resolve(settings)) {
        const std::optional<Bookmark> bookmark = Bookmark::fromJson(settings.stringValue(bookmarkKey));
        return bookmark && bookmark->resolve() == Bookmark::Resolution::stale ? Availability::replaced
                                                                              : Availability::unavailable;
    }
    return Availability::available;
}

SyncFolder::Availability SyncFolder::availability()
{
    return availability(Settings::shared());
}

bool SyncFolder::isChosen(Settings& settings)
{
    return settings.contains(bookmarkKey);
}

bool SyncFolder::isChosen()
{
    return isChosen(Settings::shared());
}

QString SyncFolder::chosenName(Settings& settings)
{
    const std::optional<Bookmark> bookmark = Bookmark::fromJson(settings.stringValue(bookmarkKey));
    return bookmark ? QFileInfo(bookmark->path).fileName() : QString();
}

void SyncFolder::forget(Settings& settings)
{
    settings.remove(bookmarkKey);
}

void SyncFolder::forget()
{
    forget(Settings::shared());
}

bool SyncFolder::isDeviceID(const QString& text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                   || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

QString SyncFolder::deviceID(Settings& settings)
{
    const DeviceIdentity::Installation here = DeviceIdentity::current(settings);
    if (settings.contains(deviceIDKey)) {
        const QString stored = settings.stringValue(deviceIDKey);
        if (isDeviceID(stored)) {
            const std::optional<DeviceIdentity::Installation> maker = DeviceIdentity::stored(settings);
            const QString copied = maker ? DeviceIdentity::difference(*maker, here) : QString();
            if (copied.isEmpty()) {
                // Made before this was kept, or by this installation: what is known now is kept with it.
                const DeviceIdentity::Installation known = maker ? DeviceIdentity::completed(*maker, here) : here;
                if (known != maker)
                    DeviceIdentity::note(known, settings);
                return stored;
            }
            // Settings copied from another installation: its ID names that
            // one's files, which this one would take for its own and write
            // over, and its records speak of that one's files and store.
            Log::error(LogCategory::sync,
                       QStringLiteral("the device ID %1 was made by another installation (not the same: %2): "
                                      "settings copied? This one takes its own")
                           .arg(stored, copied));
            DeviceIdentity::forget(DeviceIdentity::readRecords(), settings);
            return renewDeviceID(settings);
        }
        // It names our files in the shared folder: a value of any other form
        // could name a file elsewhere, or another installation's.
        logSync(QStringLiteral("replacing the device ID \"%1\", which is not of its form").arg(stored.left(40)));
    }
    return renewDeviceID(settings);
}

QString SyncFolder::renewDeviceID(Settings& settings)
{
    const QString old = settings.stringValue(deviceIDKey);
    QString made;
    do
        made = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    while (made == old);
    // What was kept of the files under the old ID must not pass for the new one's.
    DeviceIdentity::forget(DeviceIdentity::ownFileRecords(), settings);
    DeviceIdentity::note(DeviceIdentity::current(settings), settings);
    settings.setString(deviceIDKey, made);
    return made;
}

QString SyncFolder::deviceID()
{
    return deviceID(Settings::shared());
}

QString SyncFolder::ratingsFileName(Settings& settings)
{
    return QStringLiteral("pindlex-") + deviceID(settings) + QStringLiteral("-ratings.") + fileExtension;
}

QString SyncFolder::fingerprintsFileName(Settings& settings)
{
    return QStringLiteral("pindlex-") + deviceID(settings) + QStringLiteral("-fingerprints.") + fileExtension;
}

QString SyncFolder::fingerprintsFileName()
{
    return fingerprintsFileName(Settings::shared());
}

QString SyncFolder::featuresFileName(Settings& settings)
{
    return QStringLiteral("pindlex-") + deviceID(settings) + QStringLiteral("-features.") + fileExtension;
}

QStringList SyncFolder::ownFileNames(Settings& settings)
{
    return {ratingsFileName(settings), fingerprintsFileName(settings), featuresFileName(settings)};
}

bool SyncFolder::contains(const QString& name, const QString& folder)
{
    const QDir dir(folder);
    return QFileInfo::exists(dir.filePath(name))
        || QFileInfo::exists(dir.filePath(QLatin1Char('.') + name + QStringLiteral(".icloud")));
}

} // namespace corvellane
