#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvellane {

class Settings;

// The shared folder that every installation reads and writes: remembering the
// chosen folder, reopening it, this installation's device ID and the names of
// its own files. A folder that cannot be reached for the moment (an unmounted
// drive, a network share that is down) stays remembered; only the user
// forgets it.
class SyncFolder
{
public:
    SyncFolder() = delete;

    static const QString bookmarkKey; // "sync.folderBookmark"
    static const QString deviceIDKey; // "sync.deviceID"
    static const QString fileExtension; // "pxsync"

    // `replaced`: another folder stands at the remembered path now (the empty
    // mount point of a share that is not mounted, a folder made anew there);
    // it is not taken until the user chooses it.
    enum class Availability { notChosen, available, unavailable, replaced };

    // An opened folder, released when it goes (once, by whichever holds it
    // last): no early return can leave it open.
    class Access
    {
    public:
        Access(QString path, std::function<void()> release);
        Access(Access&& other) noexcept;
        Access& operator=(Access&& other) noexcept;
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        ~Access();

        const QString& path() const { return m_path; }

    private:
        void release() noexcept;

        QString m_path;
        std::function<void()> m_release;
    };

    // Remembers the folder; on failure the reason (for the user) and the
    // setting stays as it was.
    static std::optional<QString> remember(const QString& folder, Settings& settings);
    static std::optional<QString> remember(const QString& folder);
    // The remembered folder when it can be reached now. A folder now standing
    // at the remembered path in place of the old one is not taken: it gives
    // none, like an unreachable one, and both stay remembered.
    static std::optional<Access> resolve(Settings& settings);
    static std::optional<Access> resolve();
    static Availability availability(Settings& settings);
    static Availability availability();
    // A folder is remembered, whether or not it can be reached.
    static bool isChosen(Settings& settings);
    static bool isChosen();
    // The last path component of the remembered folder, also when it cannot be reached.
    static QString chosenName(Settings& settings);
    static void forget(Settings& settings);
    static void forget();

    // Eight lower-case hexadecimal digits, made once and stored; a stored value
    // of any other form is replaced, and so is one made by another
    // installation (settings copied: another machine, settings file or data
    // folder), before anything is written under it.
    static QString deviceID(Settings& settings);
    static QString deviceID();
    static bool isDeviceID(const QString& text);
    // A new device ID, other than the one stored, stored in its place for
    // this installation; what was kept of the old ID's own files is forgotten.
    static QString renewDeviceID(Settings& settings);
    static QString ratingsFileName(Settings& settings);
    static QString fingerprintsFileName(Settings& settings);
    static QString fingerprintsFileName();
    static QString featuresFileName(Settings& settings);
    // The three names of this installation's own files.
    static QStringList ownFileNames(Settings& settings);

    // The file, or its cloud-drive placeholder, is in the folder.
    static bool contains(const QString& name, const QString& folder);
};

} // namespace corvellane
