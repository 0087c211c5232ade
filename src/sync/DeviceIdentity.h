#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvellane {

class Settings;

// What this installation is, kept beside its device ID: the machine, the
// settings file and the data folder it was made in. Settings copied to
// another computer, or into another home on this one, carry the device ID
// but not these; the copy is told apart before it writes under that ID.
class DeviceIdentity
{
public:
    DeviceIdentity() = delete;

    static const QString installationKey; // "sync.deviceInstallation"

    // Each part is empty when it cannot be known here; an unknown part never
    // tells two installations apart.
    struct Installation
    {
        QString machine; // the system's machine ID, hashed
        QString settingsFile;
        QString dataFolder;
        QString dataNode; // the data folder's inode: a folder made anew at the same path is another
        bool operator==(const Installation&) const = default;
    };

    // This process's installation, for these settings.
    static Installation current(Settings& settings);
    // The installation the stored device ID was made by; none when it was
    // made before this was kept.
    static std::optional<Installation> stored(Settings& settings);
    static void note(const Installation& installation, Settings& settings);
    // What tells `made` and `now` apart, for the log ("the machine", ...);
    // empty when nothing known on both sides differs.
    static QString difference(const Installation& made, const Installation& now);
    // `made` with the parts only `now` knows.
    static Installation completed(const Installation& made, const Installation& now);

    // Kept of this installation's own files under its device ID: none of it
    // holds for another ID.
    static const QStringList& ownFileRecords();
    // Kept of what the store took in from the folder: a copy of the settings
    // cannot vouch for the store beside it.
    static const QStringList& readRecords();
    static void forget(const QStringList& keys, Settings& settings);
};

} // namespace corvellane
