#pragma once

#include "platform/photos/Asset.h"
#include "platform/system/Lifetime.h"
#include "platform/system/NextTurn.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

class JudgedReviews;
class Judgements;
class PhotoLibrary;

// What the deletion review lists and does: every photo marked for deletion
// that the library holds, in its order; the marks whose photo is gone; how
// many photos each deletion takes with it; and the deletion itself, which
// sends the listed photos to the trash through the library in one change.
// Only the Reviews of the photos that really left the library are removed; a
// photo the library kept stays marked and listed, and the error says how many
// could not be deleted. The sheet only draws this. GUI thread only.
class DeletionReviewState : public QObject
{
    Q_OBJECT

public:
    // How many photos deleting one photo removes with it. The folder library
    // moves exactly the files of each photo it is given, so 1 unless a
    // library deletes a whole burst with the photo that stands for it.
    using BurstSize = std::function<int(const Asset&)>;

    static const QString errorPrefix; // "Couldn't delete: "

    // All three must outlive the state; the marks are those `reviews` holds.
    DeletionReviewState(PhotoLibrary* library, Judgements* judgements, JudgedReviews* reviews,
                        QObject* parent = nullptr);
    ~DeletionReviewState() override;

    void setBurstSize(BurstSize size);

    // The marked photos the library holds, in its order, each once.
    const std::vector<Asset>& assets();
    QStringList assetIDs();
    // Photos the deletion removes: each photo counts its burst size (1 until known).
    qint64 photoCount();
    const QHash<QString, int>& sizes() const { return m_sizes; }
    int sizeOf(const QString& id) const { return m_sizes.value(id, 1); }
    bool isDeleting() const { return m_isDeleting; }
    const std::optional<QString>& error() const { return m_error; }
    // Delete is offered: photos listed, no deletion running, and the sizes
    // worked out for exactly the photos listed now.
    bool canDelete();

    QString title();
    QString footerNote();
    QString deleteLabel();
    static QString burstText(int size);

    // Marked Reviews whose photo the library no longer holds (gone while the
    // program was closed, or deleted by another program): not listed, but
    // counted here so their marks can be cleared.
    QStringList orphanIDs();
    QString orphanNote();
    // Clears the marks of those Reviews (the Reviews and their ratings stay).
    void clearOrphanMarks();

    // Takes one photo out of the list: its mark is cleared in the store and
    // then in the library. Refused while a deletion runs.
    void unmark(const QString& id);
    // Deletes the listed photos in one change of the library. True when every
    // one of them went (or the user declined the confirmation): the review is done.
    QCoro::Task<bool> deleteAll();

signals:
    // The list, the sizes or the texts changed.
    void changed();
    void isDeletingChanged();
    void errorChanged();
    // After a deletion, with the photos that left the library.
    void photosDeleted(const QStringList& ids);

private:
    void markDirty();
    void ensureFresh();
    void refresh();
    void computeSizes(quint64 generation);
    void setDeleting(bool value);
    void setError(const std::optional<QString>& value);

    PhotoLibrary* m_library;
    Judgements* m_judgements;
    JudgedReviews* m_reviews;
    BurstSize m_burstSize;

    std::vector<Asset> m_assets;
    QStringList m_orphans;
    bool m_dirty = true;
    NextTurn m_refreshTurn{this, [this] { refresh(); }};
    QHash<QString, int> m_sizes;
    QStringList m_sizesFor; // the list the sizes were worked out for
    quint64 m_sizesGeneration = 0;
    bool m_isDeleting = false;
    std::optional<QString> m_error;
    Lifetime m_lifetime;
};

} // namespace corvellane
