#pragma once

#include "platform/photos/CatalogRow.h"
#include "platform/store/SqliteConnection.h"

#include <QHash>
#include <QStringList>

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

    // Opens or creates the catalogue of the library folder `root`; a catalogue
    // of another folder is emptied first, since its identifiers name other files.
    std::optional<StoreError> open(const QString& path, const QString& root);

    std::optional<std::vector<CatalogRow>> loadAssets(QString* error = nullptr);
    std::optional<std::vector<Album>> loadAlbums(QString* error = nullptr);

    // One transaction: rows written (inserted or replaced by id) and ids removed.
    std::optional<StoreError> write(const std::vector<CatalogRow>& rows, const QStringList& removed);
    std::optional<StoreError> createAlbum(const Album& album);
    std::optional<StoreError> setAlbumMembers(const QString& albumID, const QStringList& members);
    // Runs `work` inside one transaction; rolls back when it returns an error.
    std::optional<StoreError> transaction(const std::function<std::optional<StoreError>()>& work);

private:
    std::optional<StoreError> writeRow(const CatalogRow& row);
    SqliteConnection m_db;
    bool m_inTransaction = false;
};

} // namespace corvellane
