#pragma once

#include "platform/photos/PhotoService.h"
#include "platform/system/Lifetime.h"

#include <QHash>
#include <QSet>

#include <map>
#include <memory>
#include <vector>

namespace corvellane {

// A photo library held in memory: the logic above it runs without files, and
// tests play the user's side (changes made in the library itself) through it.
class MemoryPhotoService : public PhotoService
{
    Q_OBJECT

public:
    explicit MemoryPhotoService(QObject* parent = nullptr);
    ~MemoryPhotoService() override;

    // What the library answers.
    PhotoAuthorization status = PhotoAuthorization::authorized;
    PhotoAuthorization answerToRequest = PhotoAuthorization::authorized;
    bool confirmDeletion = true;

    PhotoAuthorization authorizationStatus() override { return status; }
    // What a fetch says of how far it got (set by tests).
    std::optional<qint64> progress;
    std::optional<qint64> loadProgress() const override { return progress; }
    QCoro::Task<PhotoAuthorization> requestAuthorization() override;
    QCoro::Task<SharedAssetList> fetchAllImages() override;
    std::vector<PhotoAlbum> albumsTitled(const QString& title) override;
    QSet<QString> albumMembers(const QString& albumIdentifier) override;
    QCoro::Task<PhotoChangeResult> performChanges(PhotoChangeRequest request) override;
    QCoro::Task<PhotoDeletion> deleteAssets(QStringList localIdentifiers) override;
    QCoro::Task<PhotoCreation> createAssets(std::vector<PhotoCreationItem> items, QString albumIdentifier) override;
    QCoro::Task<std::optional<QSet<QString>>> existingAssets(QStringList localIdentifiers) override;
    // "cloud:" followed by the local identifier, for photos the library holds.
    QCoro::Task<QHash<QString, QString>> cloudIdentifiers(QStringList localIdentifiers) override;

    // The library's contents, changed without notification (set-up).
    void addAsset(const Asset& asset);
    void removeAsset(const QString& id);
    QString addAlbum(const QString& title, const QStringList& members = {});
    const Asset* find(const QString& id) const;

    // Changes made by the user in the library itself, notified as the library would.
    // A RAW+JPEG pair (an asset with `pairStars`) takes them in both sidecars.
    void userSetsRating(const QString& id, int stars);
    // Another program rates one sidecar of a pair (a RAW developer): its
    // stars, where they changed, are the photo's; the other sidecar keeps its own.
    void userSetsSidecarRating(const QString& id, bool rawSidecar, int stars);
    void userAddsToAlbum(const QString& albumIdentifier, const QString& id);
    void userInserts(const Asset& asset);

    // Holds fetches or writes until released, to order them in tests.
    bool holdFetches = false;
    bool holdWrites = false;
    // Writes settle inside the call that asks for them, as a library that
    // refuses without touching a file does: the caller's next line sees them over.
    bool answersAtOnce = false;
    void releaseFetch();
    void releaseWrite();
    // The next writes fail with this message.
    int failingWrites = 0;
    // Ratings of these photos are refused for now (a full disk), the rest of a batch kept.
    QSet<QString> refusingRatings;
    // Creations that fail as a whole when they hold one of these photo files.
    QSet<QString> uncreatable;
    int creationCount = 0; // creations applied
    // False: the library cannot say which assets it holds.
    bool answersPresence = true;
    // Deletions that fail for these identifiers.
    QSet<QString> undeletable;

    int fetchCount = 0;
    std::vector<PhotoChangeRequest> performed; // every applied or failed request, in order

private:
    SharedAssetList sortedAssets() const;
    void notifyChanged(const QStringList& ids);
    void notifyAlbums();

    std::vector<Asset> m_assets;
    struct Album
    {
        QString title;
        QStringList members;
    };
    std::map<QString, Album> m_albums; // by identifier; iteration order is creation order by name
    QStringList m_albumOrder;
    int m_nextAlbum = 1;
    int m_created = 0;
    int m_fetchTickets = 0;
    int m_fetchReleased = 0;
    int m_writeTickets = 0;
    int m_writeReleased = 0;
    // Shared with running coroutines so they can tell the service went away.
    Lifetime m_lifetime;
};

} // namespace corvellane
