#pragma once

#include "ui/common/TileLayout.h"

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

class QPropertyAnimation;

namespace corvellane {

// A scrolling grid of square tiles that paints only the tiles on screen,
// through a delegate, and owns no widget per tile: the library grid, the film
// strip (a single row), the deletion review and the compare strip use it.
// Optional sections put a header above their tiles; the header of the section
// under the top edge stays pinned there while its tiles scroll.
class TileGrid : public QAbstractScrollArea
{
    Q_OBJECT

public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void paintTile(QPainter& painter, qsizetype index, const QRect& rect) = 0;
        virtual void paintHeader(QPainter& painter, qsizetype section, const QRect& rect, bool hovered)
        {
            Q_UNUSED(painter)
            Q_UNUSED(section)
            Q_UNUSED(rect)
            Q_UNUSED(hovered)
        }
        // The items on screen (with the look-ahead margin) are now [first, end),
        // or the items in the view itself (viewItems()) changed within them.
        virtual void shownItemsChanged(qsizetype first, qsizetype end)
        {
            Q_UNUSED(first)
            Q_UNUSED(end)
        }
    };

    explicit TileGrid(QWidget* parent = nullptr);
    ~TileGrid() override;

    void setDelegate(Delegate* delegate) { m_delegate = delegate; }

    // The layout: flow, tile size, spacing, margins and header height.
    void setParams(const TileLayout::Params& params);
    const TileLayout::Params& params() const { return m_params; }
    // The items and their sections (empty: no sections). Keeps the scroll position.
    void setItems(qsizetype count, const std::vector<qsizetype>& sections = {});
    const TileLayout& tileLayout() const { return m_layout; }
    // Extra distance beyond the view within which items count as shown, so
    // images are asked for a little before their tiles scroll in.
    void setLookAhead(int pixels);

    // The items shown now, [first, end), look-ahead included.
    std::pair<qsizetype, qsizetype> shownItems() const { return m_shown; }
    // The items in the view itself, without the look-ahead.
    std::pair<qsizetype, qsizetype> viewItems() const { return m_inView; }
    // An item's or a header's place in viewport coordinates.
    QRect tileRect(qsizetype index) const;
    std::optional<TileLayout::Header> shownHeader(qsizetype section) const;
    int scrollOffset() const;
    void setScrollOffset(int offset);
    // Scrolls so the item stands at the centre of the view; animated with an
    // ease-out curve over `ms` milliseconds when `ms` is above 0.
    void centreOn(qsizetype index, int ms = 0);
    bool isAnimating() const;

    void updateTile(qsizetype index);
    void updateHeader(qsizetype section);
    qsizetype hoveredTile() const { return m_hoveredTile; }
    qsizetype hoveredHeader() const { return m_hoveredHeader; }

    // Answers key presses before the scroll area: true when handled. A key it
    // leaves alone goes on to the scroll area and then the window.
    std::function<bool(QKeyEvent*)> keyHandler;

signals:
    void tileClicked(qsizetype index, Qt::KeyboardModifiers modifiers);
    void tileDoubleClicked(qsizetype index);
    // `position` is relative to the header's top left corner.
    void headerClicked(qsizetype section, QPoint position);
    void hoveredTileChanged(qsizetype index);
    void hoveredHeaderChanged(qsizetype section);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool isRow() const { return m_params.flow == TileLayout::Flow::row; }
    int viewLength() const;
    QPoint toContent(QPoint viewportPoint) const;
    void relayout();
    void updateScrollBars();
    void updateShown();
    void setHover(qsizetype tile, qsizetype header);

    Delegate* m_delegate = nullptr;
    TileLayout::Params m_params;
    TileLayout m_layout;
    qsizetype m_count = 0;
    std::vector<qsizetype> m_sections;
    int m_lookAhead = 0;
    std::pair<qsizetype, qsizetype> m_shown{0, 0};
    std::pair<qsizetype, qsizetype> m_inView{0, 0};
    qsizetype m_hoveredTile = -1;
    qsizetype m_hoveredHeader = -1;
    QPropertyAnimation* m_animation = nullptr;
};

} // namespace corvellane
