#pragma once

#include "model/VisibleList.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvellane {

class Focus;

// The grid's focus and selection rules over its visible list: moving the
// focus by a delta (the arrows, a row being `columns` photos), a plain click,
// a click that toggles and one that extends from the focused photo. The state
// itself lives in the shared Focus; this only reads and writes it. GUI thread
// only.
class GridCursor
{
public:
    using Photos = VisibleList::Photos;
    enum class Arrow { left, right, up, down };

    explicit GridCursor(Focus* focus);

    // The list the operations run over. A new list forgets the remembered position.
    void setList(const Photos& list);
    const Photos& list() const { return m_list; }

    // The steps of an arrow key on a grid of `columns` columns.
    static int delta(Arrow arrow, int columns);

    // The position of `id` in the current list (or -1), quick for an identifier
    // at or next to the last one asked for.
    qsizetype indexOf(const QString& id);

    // The photo the keys act on: the focused one, else the first; none for an empty list.
    std::optional<Asset> current();
    // Moves the focus by `delta` photos, clamped to the list, and selects only
    // it. Returns the new position, or -1 for an empty list.
    qsizetype move(int delta) { return moveIn(m_list, delta); }
    // The same over another list, such as the list as it was when a key was pressed.
    qsizetype moveIn(const Photos& list, int delta);
    void pick(const QString& id);
    void toggle(const QString& id);
    // Adds every photo between the focused one and `id` to the selection and
    // returns true; a plain click, returning false, when either is not in the list.
    bool extend(const QString& id);
    void selectAll();
    // Adds `count` photos from position `start` to the selection.
    void selectRange(qsizetype start, qsizetype count);
    // What the bulk actions apply to: the selection, else the whole list.
    QStringList targets() const;

private:
    Focus* m_focus;
    Photos m_list;
    QString m_lastIndexID;
    qsizetype m_lastIndex = -1;
};

} // namespace corvellane
