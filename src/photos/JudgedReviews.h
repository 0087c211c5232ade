#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <vector>

namespace corvellane {

class LiveQuery;
class ModelContext;
class PhotoLibrary;
class Review;

// The Reviews of every photo that is rated or marked for deletion, kept
// current over the main context and indexed once for all the views: by photo
// identifier, and the marked ones apart. A save updates just the rows it
// touched, so a key press costs a few entries, not a pass over the library.
// GUI thread only.
class JudgedReviews : public QObject
{
    Q_OBJECT

public:
    // The context and the library must outlive the object.
    JudgedReviews(ModelContext* context, PhotoLibrary* library, QObject* parent = nullptr);
    ~JudgedReviews() override;

    // The Review of each rated or marked photo, by identifier.
    const QHash<QString, Review*>& byID() const { return m_byID; }
    Review* review(const QString& id) const { return m_byID.value(id); }
    // The marked Reviews in store order, built when asked rather than on
    // every save that touches a mark.
    std::vector<Review*> marked() const;
    // The marked photos.
    const QSet<QString>& markedIDs() const { return m_markedIDs; }
    // The marked photos the library holds, which the deletion review lists:
    // a mark whose photo left the library is not counted while it is gone.
    qsizetype toDeleteCount() const;
    // One more with every change of a Review here, also one that leaves
    // their number as it was (a photo rated again).
    quint64 revision() const { return m_revision; }

signals:
    // Reviews joined, left or changed values; at most once per event-loop
    // turn, after the index took them in.
    void changed();

private:
    // Takes the store's changes into the index.
    void update();

    PhotoLibrary* m_library;
    LiveQuery* m_query;
    QHash<QString, Review*> m_byID;
    QHash<qint64, QString> m_rowKeys; // row id to photo identifier, for rows that leave
    QSet<QString> m_markedIDs;
    quint64 m_revision = 0;
};

} // namespace corvellane
