#pragma once

#include "platform/photos/CatalogRow.h"
#include "platform/store/SqliteConnection.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

namespace corvellane {

// The library's own catalogue ("photos.catalog"): one row per asset, albums and
// their members. One thread at a time uses it.
class PhotoCatalog
{
public:
    struct Album
    {
        QString id;
        QString title;
        QStringList members; // in the order they were added
    };

    // Where the catalogue's folder was last seen, and a few of its rows.
    struct Summary
    {
        struct Sample
        {
            QString relativePath;
            qint64 size = 0;
            double mtime = 0;
        };
        QString root;
        quint64 device = 0; // 0: not known (a catalogue of an older version)
        quint64 inode = 0;
        std::vector<Sample> sample;
    };

    // Opens or creates the catalogue of the library folder `root` (with its file
    // identity) and remembers where the folder now is. Nothing it knows is dropped:
    // a folder seen at a new path keeps its rows and identifiers.
    [[nodiscard]] std::optional<StoreError> open(const QString& path, const QString& root, quint64 device = 0,
                                                 quint64 inode = 0);
    // How long a statement waits for another program's lock before it is
    // refused (5 s unless set; for tests).
    void setLockWait(int milliseconds);
    // Once `*ending` is set, a statement waiting for another program's lock is
    // refused at once: the program ends within its bounded wait, and what the
    // statement was to write stays owed.
    void giveUpLockWaitsWhen(const std::atomic<bool>* ending) { m_db.giveUpLockWaitsWhen(ending); }
    // Reads a catalogue file without changing it; nullopt when it is none.
    static std::optional<Summary> peek(const QString& path, int sampleSize);
    // A consistent copy of the catalogue at `from`, written to the new file `to`.
    [[nodiscard]] static std::optional<StoreError> copy(const QString& from, const QString& to);

    std::optional<std::vector<CatalogRow>> loadAssets(QString* error = nullptr);
    std::optional<std::vector<Album>> loadAlbums(QString* error = nullptr);

    // One transaction: rows written (inserted or replaced by id) and ids removed.
    [[nodiscard]] std::optional<StoreError> write(const std::vector<CatalogRow>& rows, const QStringList& removed);
    [[nodiscard]] std::optional<StoreError> createAlbum(const Album& album);
    [[nodiscard]] std::optional<StoreError> setAlbumMembers(const QString& albumID, const QStringList& members);
    // The assets made from these origins (an importer's stable names for the
    // files it copied in), by origin; nullopt when the catalogue could not be read.
    std::optional<QHash<QString, QString>> importedFrom(const QStringList& origins, QString* error = nullptr);
    // Notes which asset each origin became (inside the transaction that wrote the assets).
    [[nodiscard]] std::optional<StoreError> noteOrigins(const std::vector<std::pair<QString, QString>>& originAssets);
    // A copy committed under a hidden name that is still to be renamed to the
    // name its asset row carries (paths relative to the library folder). Noted in
    // the transaction that writes the rows, so a run killed before the renames
    // is rolled forward at the next start.
    struct PendingRename
    {
        QString temporary;
        QString final;
        QString asset; // the row whose file (or RAW file, or sidecar) it is
        bool operator==(const PendingRename&) const = default;
    };
    [[nodiscard]] std::optional<StoreError> notePending(const std::vector<PendingRename>& renames);
    std::optional<std::vector<PendingRename>> pendingRenames(QString* error = nullptr);
    // Forgets renames that are done (by their temporary names).
    [[nodiscard]] std::optional<StoreError> clearPending(const QStringList& temporaries);
    // Runs `work` inside one transaction; rolls back when it returns an error.
    [[nodiscard]] std::optional<StoreError> transaction(const std::function<std::optional<StoreError>()>& work);

private:
    Summary summary(int sampleSize = 0);
    [[nodiscard]] std::optional<StoreError> addMissingColumns();
    [[nodiscard]] std::optional<StoreError> writeRow(const CatalogRow& row);
    SqliteConnection m_db;
    int m_lockWaitMs = SqliteConnection::defaultLockWaitMs;
    bool m_inTransaction = false;
};

} // namespace corvellane
