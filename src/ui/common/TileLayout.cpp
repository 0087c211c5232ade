/*
 * Computes where square tiles and section headers stand, in content coordinates and without any
 * widget. The constructor stacks the sections from top to bottom once, and the queries then read
 * that table. Because starts, tops and bottoms never decrease from one section to the next, item
 * and offset lookups can use binary search. Ranges of pixels and items are half-open, and an empty
 * item range is always {0, 0}, so callers can compare ranges directly.
 */
#include "ui/common/TileLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvellane {

int TileLayout::columnsFor(int width, int minSide, int spacing, int margin)
{
    // As many columns of at least minSide as fit with the spacing between them.
    const int inner = width - 2 * margin;
    // The last column has no spacing after it, so one spacing is added to the inner width before
    // dividing. A width of 1000 with margin 20, minSide 150 and spacing 10 gives (960 + 10) / 160
    // = 6 columns.
    const int step = std::max(1, minSide + spacing);
    if (inner <= 0)
        return 1;
    return std::max(1, (inner + spacing) / step);
}

TileLayout::TileLayout(const Params& params, qsizetype count, const std::vector<qsizetype>& sections, int extent)
    : m_params(params)
    , m_count(std::max<qsizetype>(0, count))
{
    m_params.minSide = std::max(1, m_params.minSide);
    m_params.spacing = std::max(0, m_params.spacing);
    m_params.margin = std::max(0, m_params.margin);
    const int sp = m_params.spacing;
    const int margin = m_params.margin;

    // A row is a single section without headers, with tiles of exactly minSide; the sections and
    // the extent passed in are not used.
    if (m_params.flow == Flow::row) {
        m_columns = 1;
        m_side = m_params.minSide;
        m_left = margin;
        Section all{0, m_count, margin, margin, int(std::min<qsizetype>(m_count, 1)), margin + m_side};
        m_sections.push_back(all);
        // Summed in 64 bits and then capped, as a long row could overflow an int. The spacing
        // after the last tile is taken off.
        const qint64 width = 2 * qint64(margin) + qint64(m_count) * stride() - (m_count > 0 ? sp : 0);
        m_content = QSize(int(std::min<qint64>(width, INT_MAX)), 2 * margin + m_side);
        return;
    }

    const int width = std::max(extent, 1);
    m_columns = columnsFor(width, m_params.minSide, sp, margin);
    const int inner = std::max(0, width - 2 * margin - (m_columns - 1) * sp);
    // Six columns in a width of 1000 with margin 20 and spacing 10 leave 910 pixels for tiles: 151
    // each and 4 over, so the first column starts at 22.
    m_side = std::max(1, inner / m_columns);
    // Whole pixels per tile; what is left over is shared out as a wider margin.
    m_left = margin + (inner - m_side * m_columns) / 2;

    m_hasHeaders = !sections.empty();
    std::vector<qsizetype> counts = m_hasHeaders ? sections : std::vector<qsizetype>{m_count};
    const int header = m_hasHeaders ? std::max(0, m_params.headerHeight) : 0;
    m_sections.reserve(counts.size());
    qint64 y = margin;
    qsizetype start = 0;
    for (size_t s = 0; s < counts.size(); ++s) {
        Section section;
        section.start = start;
        // Sections can't claim more items than there are: with 10 items, counts of 6 and 7 become
        // 6 and 4, and later sections get 0. A negative count becomes 0.
        section.count = std::clamp<qsizetype>(counts[s], 0, m_count - start);
        section.top = int(y);
        section.rowsTop = int(y + header + (m_hasHeaders ? sp : 0));
        // Rounded up for a last row that is not full: 7 items in 3 columns take 3 rows.
        section.rows = int((section.count + m_columns - 1) / m_columns);
        // An empty section ends where its rows would start, so its header still takes up room.
        section.bottom = section.rowsTop + (section.rows > 0 ? section.rows * stride() - sp : 0);
        m_sections.push_back(section);
        start += section.count;
        y = qint64(section.bottom) + sp;
    }
    // Items beyond the sections' counts are not laid out; keep the count honest.
    m_count = start;
    const int bottom = m_sections.empty() ? margin : m_sections.back().bottom;
    m_content = QSize(width, bottom + margin);
}

qsizetype TileLayout::sectionOf(qsizetype index) const
{
    if (index < 0 || index >= m_count || m_sections.empty())
        return -1;
    // The last section starting at or before the index that holds items.
    auto it = std::upper_bound(m_sections.begin(), m_sections.end(), index,
                               [](qsizetype i, const Section& s) { return i < s.start; });
    // An empty section has the same start as the next one. Counts of 3, 0 and 2 start at 0, 3 and
    // 3, and index 3 gives section 2, which holds it.
    qsizetype s = qsizetype(it - m_sections.begin()) - 1;
    while (s > 0 && m_sections[size_t(s)].count == 0)
        --s;
    return s;
}

QRect TileLayout::itemRect(qsizetype index) const
{
    if (index < 0 || index >= m_count)
        return {};
    if (m_params.flow == Flow::row)
        return QRect(int(m_left + index * stride()), m_params.margin, m_side, m_side);
    const Section& section = m_sections[size_t(sectionOf(index))];
    // Each section starts a new row, so row and column count from its first item: index 12 in a
    // section starting at 6 is local 6, which with 4 columns is row 1, column 2.
    const qsizetype local = index - section.start;
    const int row = int(local / m_columns);
    const int column = int(local % m_columns);
    return QRect(m_left + column * stride(), section.rowsTop + row * stride(), m_side, m_side);
}

QRect TileLayout::headerRect(qsizetype section) const
{
    if (!m_hasHeaders || section < 0 || section >= qsizetype(m_sections.size()))
        return {};
    return QRect(0, m_sections[size_t(section)].top, m_content.width(), m_params.headerHeight);
}

qsizetype TileLayout::sectionAtOffset(int y) const
{
    // The last section whose header starts at or above y.
    auto it
        = std::upper_bound(m_sections.begin(), m_sections.end(), y, [](int v, const Section& s) { return v < s.top; });
    // An offset in the margin above the first header still gives section 0.
    return std::max<qsizetype>(0, qsizetype(it - m_sections.begin()) - 1);
}

// In the grid flow whole rows are returned, up to the section's last item, so a caller that needs
// one column has to check itemRect() as well.
std::pair<qsizetype, qsizetype> TileLayout::itemsWithin(int from, int to) const
{
    if (m_count == 0 || to <= from)
        return {0, 0};
    if (m_params.flow == Flow::row) {
        const auto firstAfter = [&](int x) -> qsizetype { // first item whose right edge is past x
            if (x < m_left)
                return 0;
            const qint64 rel = x - m_left;
            // A position in the gap after a tile belongs to the next one. With m_left 10, side 100
            // and stride 110, x = 115 is 105 past the start, beyond tile 0, so the first item is
            // 1.
            qsizetype i = qsizetype(rel / stride());
            if (rel - qint64(i) * stride() >= m_side)
                ++i;
            return std::min(i, m_count);
        };
        const auto endBefore = [&](int x) -> qsizetype { // items whose left edge is before x
            if (x <= m_left)
                return 0;
            const qint64 rel = x - m_left;
            // Rounded up so a tile that has just begun counts: with m_left 10 and stride 110, x =
            // 230 gives 2, as tile 2 starts at 230 itself, and x = 231 gives 3.
            return std::min<qsizetype>(m_count, qsizetype((rel + stride() - 1) / stride()));
        };
        const qsizetype first = firstAfter(from);
        const qsizetype end = endBefore(to);
        return first < end ? std::pair(first, end) : std::pair<qsizetype, qsizetype>(0, 0);
    }

    // First item whose bottom lies below `from`: the first section whose rows end below it.
    auto sIt = std::upper_bound(m_sections.begin(), m_sections.end(), from,
                                [](int v, const Section& s) { return v < s.bottom; });
    qsizetype first = m_count;
    if (sIt != m_sections.end()) {
        const Section& s = *sIt;
        int row = 0;
        // Above the rows, in the header or the space between sections, the section's first row is
        // the answer. An empty section gives its start, which is also the start of the next one.
        if (from >= s.rowsTop) {
            const int rel = from - s.rowsTop;
            row = rel / stride();
            if (rel - row * stride() >= m_side)
                ++row;
        }
        first = std::min(s.start + qsizetype(row) * m_columns, s.start + s.count);
    }
    // Items whose top lies above `to`: everything up to the last section whose rows start above it.
    auto eIt = std::upper_bound(m_sections.begin(), m_sections.end(), to,
                                [](int v, const Section& s) { return v <= s.rowsTop; });
    qsizetype end = 0;
    if (eIt != m_sections.begin()) {
        const Section& s = *(eIt - 1);
        const qint64 rel = qint64(to) - s.rowsTop; // `to` may be INT_MAX: "to the end"
        // Capped at the section's own rows, since `to` may lie far below them.
        const int rows = int(std::min<qint64>(s.rows, (rel + stride() - 1) / stride()));
        end = s.start + std::min<qsizetype>(s.count, qsizetype(rows) * m_columns);
    }
    // A range that falls wholly in the gap between two rows puts first at or past end.
    if (first >= end)
        return {0, 0};
    return {first, end};
}

std::vector<TileLayout::Header> TileLayout::visibleHeaders(int offset, int length) const
{
    std::vector<Header> headers;
    if (!m_hasHeaders || m_sections.empty())
        return headers;
    const int h = m_params.headerHeight;
    const qsizetype pinned = sectionAtOffset(offset);
    {
        const Section& s = m_sections[size_t(pinned)];
        // At its own place until the view scrolls past it, then at the top edge. With a height of
        // 30, an offset of 500 and the next header at 520, the step below moves it to 490, so its
        // last 20 pixels show.
        int y = std::max(s.top, offset);
        // The next header pushes the pinned one out of the way.
        if (size_t(pinned + 1) < m_sections.size())
            y = std::min(y, m_sections[size_t(pinned + 1)].top - h);
        headers.push_back({pinned, QRect(0, y, m_content.width(), h)});
    }
    for (size_t s = size_t(pinned) + 1; s < m_sections.size() && m_sections[s].top < offset + length; ++s)
        headers.push_back({qsizetype(s), headerRect(qsizetype(s))});
    return headers;
}

TileLayout::Hit TileLayout::hit(QPoint point, int offset) const
{
    if (m_hasHeaders) {
        // Drawn over the tiles, so asked first.
        for (const Header& header : visibleHeaders(offset, 1))
            if (header.rect.contains(point))
                return {Hit::Kind::header, header.section};
        // The loop above covers the pinned header; one further down the view is found by the
        // point's own position.
        const qsizetype s = sectionAtOffset(point.y());
        if (headerRect(s).contains(point))
            return {Hit::Kind::header, s};
    }
    const int along = m_params.flow == Flow::row ? point.x() : point.y();
    // One pixel along the flow picks out at most one row of tiles, or one tile in a row flow. A
    // point in a gap is in none of their rectangles and falls through to the default Hit.
    const auto [first, end] = itemsWithin(along, along + 1);
    for (qsizetype i = first; i < end; ++i)
        if (itemRect(i).contains(point))
            return {Hit::Kind::tile, i};
    return {};
}

int TileLayout::centringOffset(qsizetype index, int length) const
{
    const QRect rect = itemRect(index);
    if (rect.isNull())
        return 0;
    const bool row = m_params.flow == Flow::row;
    const int centre = row ? rect.center().x() : rect.center().y();
    const int content = row ? m_content.width() : m_content.height();
    // Near the ends the tile can't reach the centre: a centre at 1000 in a view of 400 asks for
    // 800, but content of 1100 allows no more than 700.
    return std::clamp(centre - length / 2, 0, std::max(0, content - length));
}

} // namespace corvellane
