#pragma once

#include "model/VisibleList.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvellane {

// The cull view's place in its working set: the index of the photo on the
// stage and the anchor, the photo the view was last moved to. When the list
// changes under it the view goes back to the anchor; when the anchor left the
// library, to its nearest neighbour still listed; otherwise the index is
// kept within the list. GUI thread only.
class CullCursor : public QObject
{
    Q_OBJECT

public:
    using Photos = VisibleList::Photos;
    // Whether the library still holds a photo.
    using InLibrary = std::function<bool(const QString& id)>;

    explicit CullCursor(QObject* parent = nullptr);

    qsizetype index() const { return m_index; }
    // Empty: no anchor.
    QString anchorID() const { return m_anchorID; }
    void setIndex(qsizetype value);

    // The photo at the index of `list`, if there is one.
    std::optional<Asset> current(const Photos& list) const;

    // Follows `list`, read afresh, whose unfiltered base holds `baseCount`
    // photos: a new base puts the view back on its anchor (or the anchor's
    // neighbour when `inLibrary` says it left the library, else the start);
    // a new length keeps the anchor or, without it, keeps the index in range.
    void realign(const Photos& list, qsizetype baseCount, const InLibrary& inLibrary);
    // Moves by `delta` photos, clamped to the list, and anchors there (also at
    // either end). False for an empty list.
    bool step(const Photos& list, int delta);
    // Moves to `position` and anchors there; false when it is not in the list.
    bool pick(const Photos& list, qsizetype position);
    // Moves to the photo `id` and anchors there; false when the list does not hold it.
    bool moveTo(const Photos& list, const QString& id);
    // Back to the start, with no anchor.
    void reset();
    // Showing the view: onto `focusID` when the list holds it, anchored there,
    // and the list taken as it is now.
    void appear(const Photos& list, const QString& focusID, qsizetype baseCount);

signals:
    void indexChanged();

private:
    qsizetype neighbourOfVanished(const Photos& list, const InLibrary& inLibrary) const;

    qsizetype m_index = 0;
    QString m_anchorID;
    // What realign compares with.
    qsizetype m_lastCount = -1;
    qsizetype m_lastBaseCount = -1;
    // The list of the last read, to find the neighbour of a photo that left the library.
    Photos m_lastList;
};

} // namespace corvellane
