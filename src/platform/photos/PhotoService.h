#pragma once

#include "platform/photos/PhotoChange.h"
#include "platform/photos/SidecarStarSets.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace corvellane {

// Access to the photo library as a user would grant it.
enum class PhotoAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

inline bool allowsLoading(PhotoAuthorization status)
{
    return status == PhotoAuthorization::authorized || status == PhotoAuthorization::limited;
}

struct PhotoAlbum
{
    QString identifier;
    QString title;
};

// One batch of changes applied to the library together, or not at all.
struct PhotoChangeRequest
{
    struct Rating
    {
        QString localIdentifier;
        int stars = 0;
        // A write sent again lands only where each of the photo's sidecars
        // shows the stars of its own set (those it held when the judgement
        // was made, and those our own writes of it may have left there) or
        // the write's own. Any other stars are another program's newer
        // rating: the write is not made, and the library takes those stars
        // (`superseded`). None: it lands whatever the library shows, as a new
        // judgement does.
        std::optional<SidecarStarSets> landsOver = std::nullopt;
    };
    struct AlbumEdit
    {
        QString albumIdentifier; // empty: create an album titled `createTitle`
        QString createTitle;
        QStringList add;
        QStringList remove;
    };

    std::vector<Rating> ratings;
    std::vector<AlbumEdit> albums;
};

// What became of one batch of changes.
struct [[nodiscard]] PhotoChangeResult
{
    // Why the library refused the whole batch; none when it kept it.
    std::optional<QString> error;
    // Of a batch kept, the photos whose ratings the library could not take this
    // time (no room, an I/O error, a folder not writable for now): it still
    // shows their earlier ratings, and the same write may land later.
    QStringList refused = QStringList();
    // Of the owed ratings, those found rated by another program since their
    // judgement, with the stars found: not written, the library shows those.
    QHash<QString, int> superseded = QHash<QString, int>();
    // Of `refused`, those whose write reached some of their files before the
    // rest could not be written (one sidecar of a pair): the library may show
    // its stars there.
    QSet<QString> partlyWritten = QSet<QString>();
};

// The outcome of moving assets to the trash: only `deleted` left the library.
struct PhotoDeletion
{
    QStringList deleted; // local identifiers
    QHash<QString, QString> failed; // local identifier -> why
    bool cancelled = false; // the user declined the confirmation
};

// One photo file to copy into the library, with its RAW alternate if any.
struct PhotoCreationItem
{
    QString key; // the caller's name for the item
    QString photoPath;
    QString originalName; // the file name the copy should carry
    QString alternatePath; // optional RAW alternate
    int stars = 0;
    // The caller's lasting name for where the item comes from. A library that
    // remembers origins reports the asset an earlier creation made from the
    // same origin, if it still holds it, instead of copying the file again:
    // a creation that landed before its caller could note it is not repeated.
    QString origin = QString();
    // The name an earlier version gave the same origin, looked up as well, so
    // a creation that landed just before an upgrade is not repeated after it.
    QString earlierOrigin = QString();
    // What the photo file was when the caller looked at it: a file of another
    // size or modification time (ns since the epoch) is not copied. Unknown: not compared.
    std::optional<qint64> expectedSize = std::nullopt;
    std::optional<qint64> expectedModified = std::nullopt;
};

// The assets a creation made, in the order of the items; all or nothing.
struct [[nodiscard]] PhotoCreation
{
    std::vector<std::pair<QString, QString>> created; // item key, local identifier
    std::optional<QString> error;
};

// The platform's photo library behind the application's `PhotoLibrary`: a folder
// of photo files here, or memory in tests. Lives on the GUI thread; its
// asynchronous operations do their work elsewhere and resume there.
class PhotoService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual PhotoAuthorization authorizationStatus() = 0;
    // Asks the user (a folder chooser here) and answers the resulting status.
    virtual QCoro::Task<PhotoAuthorization> requestAuthorization() = 0;
    // Every image, oldest first.
    virtual QCoro::Task<SharedAssetList> fetchAllImages() = 0;
    // Why the last fetch could not read the library at all (its list is then
    // empty for that reason, not because there are no photos); empty otherwise.
    virtual QString loadProblem() const { return {}; }
    // While a fetch has to read the library (a first scan of a folder): how many
    // photos it has read so far. None when no fetch runs or it cannot say.
    virtual std::optional<qint64> loadProgress() const { return std::nullopt; }
    virtual std::vector<PhotoAlbum> albumsTitled(const QString& title) = 0;
    virtual QSet<QString> albumMembers(const QString& albumIdentifier) = 0;
    // Applies the batch, all of it or none, but for ratings it could not take this
    // time (`refused`), which it leaves as they were.
    virtual QCoro::Task<PhotoChangeResult> performChanges(PhotoChangeRequest request) = 0;
    // Confirms with the user, then moves the assets' files to the trash.
    virtual QCoro::Task<PhotoDeletion> deleteAssets(QStringList localIdentifiers) = 0;
    // Copies the files into the library as new assets with their ratings, and
    // adds them to the album when one is named; all of them or none.
    virtual QCoro::Task<PhotoCreation> createAssets(std::vector<PhotoCreationItem> items, QString albumIdentifier) = 0;
    // Which of these assets the library still holds; none when the library could
    // not be asked (not loaded), which says nothing about any of them.
    virtual QCoro::Task<std::optional<QSet<QString>>> existingAssets(QStringList localIdentifiers) = 0;
    // The identifiers that name the same photos on the user's other installations.
    virtual QCoro::Task<QHash<QString, QString>> cloudIdentifiers(QStringList localIdentifiers) = 0;
    // The ratings owed to these photos are no longer sent (another program
    // rated them since): what tells the user they are owed goes.
    virtual void ratingsNoLongerOwed(const QStringList& localIdentifiers) { Q_UNUSED(localIdentifiers); }

signals:
    // Delivered on the GUI thread.
    void libraryDidChange(const corvellane::PhotoChange& change);
    // Ratings were kept in the library but could not be mirrored where other
    // programs read them (a folder that cannot be written, a file of another
    // program that cannot be written safely); `note` says so to the user.
    void ratingsNotMirrored(const QString& note);
};

} // namespace corvellane
