#pragma once

#include <QPoint>
#include <QRect>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace corvellane {

// Where every square tile of a tile grid goes, in content coordinates, without
// widgets: a vertical grid whose column count follows the width (optionally in
// sections, each under a header), or a single horizontal row. Every query is a
// little arithmetic or a binary search over the sections, so a layout of
// 100,000 tiles costs nothing per frame.
class TileLayout
{
public:
    enum class Flow { grid, row };

    struct Params
    {
        Flow flow = Flow::grid;
        // grid: the smallest tile side; tiles widen to fill their column.
        // row: the tile side.
        int minSide = 140;
        int spacing = 3;
        int margin = 3;
        int headerHeight = 0; // grid with sections only
        bool operator==(const Params&) const = default;
    };

    struct Section
    {
        qsizetype start = 0; // index of its first item
        qsizetype count = 0;
        int top = 0; // its header's top
        int rowsTop = 0; // its first row's top
        int rows = 0;
        int bottom = 0; // the bottom of its last row (rowsTop when empty)
    };

    // A section header where it is drawn: its natural place, or pinned to the
    // top of the view while its section scrolls under it.
    struct Header
    {
        qsizetype section = 0;
        QRect rect;
    };

    struct Hit
    {
        enum class Kind { none, tile, header } kind = Kind::none;
        qsizetype index = -1; // the tile, or the section of the header
    };

    TileLayout() = default;
    // `sections` holds the number of items of each section; empty for a plain
    // grid without headers. `extent` is the view's width (grid) or height (row).
    TileLayout(const Params& params, qsizetype count, const std::vector<qsizetype>& sections, int extent);

    const Params& params() const { return m_params; }
    qsizetype count() const { return m_count; }
    bool hasHeaders() const { return m_hasHeaders; }
    int columns() const { return m_columns; }
    int side() const { return m_side; }
    // The whole content, margins included.
    QSize contentSize() const { return m_content; }
    const std::vector<Section>& sections() const { return m_sections; }

    qsizetype sectionOf(qsizetype index) const;
    QRect itemRect(qsizetype index) const;
    QRect headerRect(qsizetype section) const;

    // The items whose tiles reach into [from, to) along the scrolling axis, as
    // [first, end); empty when none does.
    std::pair<qsizetype, qsizetype> itemsWithin(int from, int to) const;
    // The headers that show in a view whose top (along the scroll axis) is
    // at `offset` and whose length is `length`: the pinned one first.
    std::vector<Header> visibleHeaders(int offset, int length) const;
    // What lies under a point of the content; `offset` is the view's scroll
    // position, so a pinned header answers before the tiles it covers.
    Hit hit(QPoint point, int offset = 0) const;
    // The scroll position that puts an item's centre at the centre of a view
    // of `length`, clamped to the content.
    int centringOffset(qsizetype index, int length) const;

    // The number of columns a grid of this width shows.
    static int columnsFor(int width, int minSide, int spacing, int margin);

private:
    qsizetype sectionAtOffset(int y) const;
    int stride() const { return m_side + m_params.spacing; }

    Params m_params;
    qsizetype m_count = 0;
    bool m_hasHeaders = false;
    int m_columns = 1;
    int m_side = 0;
    int m_left = 0;
    QSize m_content;
    std::vector<Section> m_sections;
};

} // namespace corvellane
