/*
 * Maps a scrolling viewport onto the content coordinates of a TileLayout and leaves the drawing to
 * a delegate. Changes of parameters, items or size go through relayout(), which rebuilds the
 * layout, sets the scroll bar ranges and then works out the shown items. Scrolling, by the user,
 * by code or by the animation, changes a bar's value and reaches updateShown() through
 * scrollContentsBy(). Layout queries take content coordinates while painting and mouse events use
 * viewport ones, so the scroll offset is added on the way in and subtracted on the way out.
 */
#include "ui/common/TileGrid.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace corvellane {

TileGrid::TileGrid(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    // Qt does not clear the background before a paint, so paintEvent() has to fill the whole dirty
    // rectangle itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_animation = new QPropertyAnimation(this);
    // The property is the scroll bar's value; centreOn() picks the bar as target, so each
    // animation step takes the same path as a scroll by hand.
    m_animation->setPropertyName("value");
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    relayout();
}

TileGrid::~TileGrid() = default;

void TileGrid::setParams(const TileLayout::Params& params)
{
    if (params == m_params)
        return;
    // Taken before m_params is overwritten, because isRow() answers for the new flow from then on.
    const bool flowChanged = params.flow != m_params.flow;
    m_params = params;
    if (flowChanged) {
        setVerticalScrollBarPolicy(isRow() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(isRow() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
    // Keep the first tile on screen in place across a new tile size.
    const qsizetype anchor = m_shown.first < m_shown.second ? m_layout.itemsWithin(scrollOffset(), INT_MAX).first : -1;
    relayout();
    if (anchor >= 0 && anchor < m_layout.count()) {
        const QRect rect = m_layout.itemRect(anchor);
        // One spacing is left before the tile: a top of 330 with a spacing of 10 scrolls to 320.
        // This has to follow relayout(), or the bar would clamp the offset to the range of the old
        // layout.
        setScrollOffset((isRow() ? rect.left() : rect.top()) - m_params.spacing);
    }
}

// The bar clamps the position when the new content is too short for it. If the shown and in-view
// ranges come out the same as before, the delegate gets no shownItemsChanged() even though the
// items behind the indexes may differ; it is just asked to paint again.
void TileGrid::setItems(qsizetype count, const std::vector<qsizetype>& sections)
{
    m_count = count;
    m_sections = sections;
    relayout();
}

void TileGrid::setLookAhead(int pixels)
{
    m_lookAhead = std::max(0, pixels);
    updateShown();
}

int TileGrid::viewLength() const
{
    return isRow() ? viewport()->width() : viewport()->height();
}

int TileGrid::scrollOffset() const
{
    return isRow() ? horizontalScrollBar()->value() : verticalScrollBar()->value();
}

void TileGrid::setScrollOffset(int offset)
{
    // A running animation would overwrite the new value at its next step.
    m_animation->stop();
    (isRow() ? horizontalScrollBar() : verticalScrollBar())->setValue(offset);
}

QPoint TileGrid::toContent(QPoint p) const
{
    return isRow() ? QPoint(p.x() + scrollOffset(), p.y()) : QPoint(p.x(), p.y() + scrollOffset());
}

QRect TileGrid::tileRect(qsizetype index) const
{
    const QRect rect = m_layout.itemRect(index);
    return isRow() ? rect.translated(-scrollOffset(), 0) : rect.translated(0, -scrollOffset());
}

std::optional<TileLayout::Header> TileGrid::shownHeader(qsizetype section) const
{
    // Goes through the visible headers rather than headerRect(), so a pinned header is returned
    // where it is drawn. A section out of view, or -1 for no section, gives nullopt.
    for (TileLayout::Header header : m_layout.visibleHeaders(scrollOffset(), viewLength())) {
        if (header.section == section) {
            header.rect.translate(0, -scrollOffset());
            return header;
        }
    }
    return std::nullopt;
}

void TileGrid::relayout()
{
    // The size across the scroll direction, from which the columns are worked out; the row flow
    // does not use it.
    const int extent = isRow() ? viewport()->height() : viewport()->width();
    m_layout = TileLayout(m_params, m_count, m_sections, extent);
    // The bars come before updateShown(), which reads the scroll offset: a smaller range may just
    // have clamped it.
    updateScrollBars();
    updateShown();
    viewport()->update();
}

void TileGrid::updateScrollBars()
{
    const QSize content = m_layout.contentSize();
    QScrollBar* bar = isRow() ? horizontalScrollBar() : verticalScrollBar();
    const int length = viewLength();
    const int total = isRow() ? content.width() : content.height();
    // The largest offset puts the end of the content at the end of the view: 1000 pixels of
    // content in a view of 400 scroll from 0 to 600. Content that fits gives the range 0 to 0.
    bar->setRange(0, std::max(0, total - length));
    bar->setPageStep(std::max(1, length));
    bar->setSingleStep(std::max(1, m_layout.side() / 3));
    (isRow() ? verticalScrollBar() : horizontalScrollBar())->setRange(0, 0);
}

void TileGrid::updateShown()
{
    const int offset = scrollOffset();
    // Nothing is shown while the grid is hidden: the delegate lets its images go.
    const std::pair<qsizetype, qsizetype> shown = isVisible()
        ? m_layout.itemsWithin(offset - m_lookAhead, offset + viewLength() + m_lookAhead)
        : std::pair<qsizetype, qsizetype>(0, 0);
    const std::pair<qsizetype, qsizetype> inView
        = isVisible() ? m_layout.itemsWithin(offset, offset + viewLength()) : std::pair<qsizetype, qsizetype>(0, 0);
    // A few pixels of scrolling can move a row of the look-ahead into the view without
    // changing what is shown: a delegate that asks for the view's images first must hear of it.
    if (shown == m_shown && inView == m_inView)
        return;
    // Stored before the call, so a delegate that reads shownItems() or viewItems() from its
    // callback gets the new ranges.
    m_shown = shown;
    m_inView = inView;
    if (m_delegate)
        m_delegate->shownItemsChanged(shown.first, shown.second);
}

void TileGrid::centreOn(qsizetype index, int ms)
{
    if (index < 0 || index >= m_layout.count())
        return;
    QScrollBar* bar = isRow() ? horizontalScrollBar() : verticalScrollBar();
    // Clamped to the bar's range so that the comparison below works: a tile near an end may
    // already be as central as it can get, and then no animation starts.
    const int target = std::clamp(m_layout.centringOffset(index, viewLength()), bar->minimum(), bar->maximum());
    m_animation->stop();
    if (ms <= 0 || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    m_animation->setTargetObject(bar);
    m_animation->setDuration(ms);
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(target);
    m_animation->start();
}

bool TileGrid::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void TileGrid::updateTile(qsizetype index)
{
    // Also drops the -1 that setHover() passes for no tile, since the shown range never starts
    // below 0.
    if (index >= m_shown.first && index < m_shown.second)
        viewport()->update(tileRect(index));
}

void TileGrid::updateHeader(qsizetype section)
{
    if (const auto header = shownHeader(section))
        viewport()->update(header->rect);
}

void TileGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    painter.fillRect(dirty, palette().color(QPalette::Base));
    if (!m_delegate)
        return;
    const int offset = scrollOffset();
    const int from = offset + (isRow() ? dirty.left() : dirty.top());
    // The right and bottom of a QRect are its last pixels, while itemsWithin() takes an exclusive
    // end, hence the 1.
    const int to = offset + (isRow() ? dirty.right() + 1 : dirty.bottom() + 1);
    const auto [first, end] = m_layout.itemsWithin(from, to);
    for (qsizetype i = first; i < end; ++i) {
        const QRect rect = tileRect(i);
        if (rect.intersects(dirty))
            m_delegate->paintTile(painter, i, rect);
    }
    // Headers over the tiles, the pinned one last so it covers what scrolls under it.
    auto headers = m_layout.visibleHeaders(offset, viewLength());
    // The pinned header comes first in the list; sections 2, 3, 4 become 3, 4, 2.
    if (!headers.empty())
        std::rotate(headers.begin(), headers.begin() + 1, headers.end());
    for (TileLayout::Header& header : headers) {
        header.rect.translate(0, -offset);
        if (header.rect.intersects(dirty))
            m_delegate->paintHeader(painter, header.section, header.rect, header.section == m_hoveredHeader);
    }
}

void TileGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void TileGrid::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The widget already counts as visible here, so the range goes from empty to the real one and
    // the delegate can ask for its images. Changes made while hidden left the range at [0, 0).
    updateShown();
}

void TileGrid::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    updateShown();
}

void TileGrid::scrollContentsBy(int, int)
{
    // No blit: the pinned header would be copied along with the tiles.
    updateShown();
    viewport()->update();
}

void TileGrid::keyPressEvent(QKeyEvent* event)
{
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TileGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint point = toContent(event->position().toPoint());
    const TileLayout::Hit hit = m_layout.hit(point, scrollOffset());
    if (hit.kind == TileLayout::Hit::Kind::tile) {
        emit tileClicked(hit.index, event->modifiers());
    } else if (hit.kind == TileLayout::Hit::Kind::header) {
        // The layout reports the hit in content coordinates, but a pinned header is displaced from
        // its own place; its drawn rectangle gives the right position within it.
        if (const auto header = shownHeader(hit.index))
            emit headerClicked(hit.index, event->position().toPoint() - header->rect.topLeft());
    }
    event->accept();
}

void TileGrid::mouseReleaseEvent(QMouseEvent* event)
{
    // Clicks act on the press; the release only closes them.
    event->accept();
}

// Qt sends this in place of the second press, so a double click on a tile emits tileClicked()
// once, for the first press, and then tileDoubleClicked().
void TileGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const TileLayout::Hit hit = m_layout.hit(toContent(event->position().toPoint()), scrollOffset());
    if (hit.kind == TileLayout::Hit::Kind::tile)
        emit tileDoubleClicked(hit.index);
    else
        mousePressEvent(event); // a quick second click on a header is a click
    event->accept();
}

void TileGrid::mouseMoveEvent(QMouseEvent* event)
{
    const TileLayout::Hit hit = m_layout.hit(toContent(event->position().toPoint()), scrollOffset());
    setHover(hit.kind == TileLayout::Hit::Kind::tile ? hit.index : -1,
             hit.kind == TileLayout::Hit::Kind::header ? hit.index : -1);
    QAbstractScrollArea::mouseMoveEvent(event);
}

bool TileGrid::viewportEvent(QEvent* event)
{
    // No mouse move reports that the pointer has left, so the hover is cleared here.
    if (event->type() == QEvent::Leave)
        setHover(-1, -1);
    return QAbstractScrollArea::viewportEvent(event);
}

void TileGrid::setHover(qsizetype tile, qsizetype header)
{
    // Tile and header are compared separately: moving from tile 5 to the header of section 2 emits
    // hoveredTileChanged(-1), then hoveredHeaderChanged(2). Each member is set before its signal,
    // so a slot reading it gets the new value, and both the old and the new place are repainted.
    if (tile != m_hoveredTile) {
        const qsizetype old = m_hoveredTile;
        m_hoveredTile = tile;
        updateTile(old);
        updateTile(tile);
        emit hoveredTileChanged(tile);
    }
    if (header != m_hoveredHeader) {
        const qsizetype old = m_hoveredHeader;
        m_hoveredHeader = header;
        updateHeader(old);
        updateHeader(header);
        emit hoveredHeaderChanged(header);
    }
}

} // namespace corvellane
