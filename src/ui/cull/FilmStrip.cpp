/*
 * Draws a list of photos as one row of tiles and scrolls the current one to the middle. Setters
 * store the list, index, badge function and marked ids and ask the grid to repaint; the grid calls
 * back through its delegate, and paintTile draws from that state. Thumbnails are held by photo id
 * for the shown range, and syncShown renews that set when the list or the range changes. Centring
 * waits on a single-shot timer, which a further change restarts.
 */
#include "ui/cull/FilmStrip.h"

#include "ui/common/Appearance.h"
#include "ui/common/Thumbnail.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace corvellane {

FilmStrip::FilmStrip(PhotoLibrary* library, PerfMonitor* monitor, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_monitor(monitor)
    , m_grid(new TileGrid(this))
{
    setAutoFillBackground(true);
    // Window fills the strip and Base the viewport of the grid inside it; with one of them left
    // out, the row would show two shades.
    QPalette bar = palette();
    bar.setColor(QPalette::Window, Appearance::barFill);
    bar.setColor(QPalette::Base, Appearance::barFill);
    setPalette(bar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    m_grid->setFrameShape(QFrame::NoFrame);
    // The keys belong to the cull view; a click on a tile must not take them.
    m_grid->setFocusPolicy(Qt::NoFocus);
    m_grid->setDelegate(this);
    setSide(m_side);

    m_centreTimer.setSingleShot(true);
    m_centreTimer.setInterval(centreDelayMs);
    connect(&m_centreTimer, &QTimer::timeout, this, &FilmStrip::centre);
    // The badge of a tile shows while the pointer is over it.
    connect(m_grid, &TileGrid::hoveredTileChanged, m_grid->viewport(), qOverload<>(&QWidget::update));
    connect(m_grid, &TileGrid::tileClicked, this, [this](qsizetype index, Qt::KeyboardModifiers) {
        if (index >= 0 && index < m_assets.size())
            emit picked(index);
    });
}

FilmStrip::~FilmStrip()
{
    // The grid is a child widget, destroyed by the QWidget base after the members of this class
    // are gone, so it must lose its delegate first.
    m_grid->setDelegate(nullptr);
    m_tiles.clear(); // cancels what is still loading
}

// Sizes tiles and strip together: a side of 62 gives a look-ahead of 124 and a fixed height of 66,
// the tile plus a margin of 2 above and below. A side under 8 or not finite becomes 62.
void FilmStrip::setSide(double side)
{
    if (!std::isfinite(side) || side < 8)
        side = 62;
    m_side = side;
    TileLayout::Params params;
    params.flow = TileLayout::Flow::row;
    params.minSide = int(std::lround(side));
    params.spacing = 2;
    params.margin = 2;
    m_grid->setParams(params);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setLookAhead(params.minSide * 2);
    setFixedHeight(params.minSide + 4);
}

void FilmStrip::setAssets(const Filters::Photos& assets)
{
    const bool same
        = assets.items == m_assets.items || (assets.items && m_assets.items && *assets.items == *m_assets.items);
    m_assets = assets;
    if (same)
        return;
    m_grid->setItems(m_assets.size());
    syncShown();
    m_grid->viewport()->update();
    // A new list puts the current tile somewhere else.
    m_centreTimer.start();
}

void FilmStrip::setIndex(qsizetype index)
{
    if (index == m_index)
        return;
    const qsizetype old = m_index;
    m_index = index;
    // The old position may lie past the end of a list that has shrunk since. m_index is already
    // the new one, so this tile repaints without its mark.
    if (old >= 0 && old < m_assets.size())
        m_grid->updateTile(old);
    if (index >= 0 && index < m_assets.size())
        m_grid->updateTile(index);
    // Each change restarts the pause: a held arrow key scrolls once it lets go.
    m_centreTimer.start();
}

void FilmStrip::setBadge(Badge badge)
{
    m_badge = std::move(badge);
    m_grid->viewport()->update();
}

void FilmStrip::setMarked(const QSet<QString>& marked)
{
    if (marked == m_marked)
        return;
    m_marked = marked;
    m_grid->viewport()->update();
}

Thumbnail* FilmStrip::thumbnail(const QString& id) const
{
    return m_tiles.value(id).get();
}

void FilmStrip::centre()
{
    // Checked when the timer fires, as the list may have changed during the pause.
    if (m_index < 0 || m_index >= m_assets.size())
        return;
    ++m_centrings;
    m_grid->centreOn(m_index, centreAnimationMs);
}

void FilmStrip::shownItemsChanged(qsizetype, qsizetype)
{
    syncShown();
}

// Moves the tiles still on screen from m_tiles to kept and creates the others, so what remains in
// m_tiles has left the screen. With a, b, c held and b, c, d shown, b and c are reused, d is
// created and a disappears.
void FilmStrip::syncShown()
{
    const auto [first, end] = m_grid->shownItems();
    QHash<QString, std::shared_ptr<Thumbnail>> kept;
    const qreal scale = devicePixelRatioF();
    for (qsizetype i = first; i < end && i < m_assets.size(); ++i) {
        const Asset& asset = m_assets[i];
        const QString& id = asset.localIdentifier;
        std::shared_ptr<Thumbnail> tile = m_tiles.take(id);
        if (!tile) {
            tile = std::make_shared<Thumbnail>(asset, m_library, m_monitor);
            // The callback keeps a copy of the id, not the position: the photo may stand elsewhere
            // or be off screen when its image changes.
            tile->onChange = [this, id] {
                const auto [f, e] = m_grid->shownItems();
                for (qsizetype j = f; j < e && j < m_assets.size(); ++j) {
                    if (m_assets[j].localIdentifier == id) {
                        m_grid->updateTile(j);
                        break;
                    }
                }
            };
        } else {
            tile->setAsset(asset);
        }
        tile->appear(m_side, scale, false);
        kept.insert(id, tile);
    }
    // Tiles that left the screen cancel their requests as they go.
    for (const auto& tile : std::as_const(m_tiles))
        tile->disappear();
    m_tiles = std::move(kept);
}

void FilmStrip::paintTile(QPainter& painter, qsizetype index, const QRect& rect)
{
    if (index < 0 || index >= m_assets.size())
        return;
    const QString& id = m_assets[index].localIdentifier;
    Thumbnail::Look look;
    look.rating = 0; // the strip never draws stars
    if (m_badge)
        look.badge = m_badge(id).value_or(QString());
    look.isFocus = index == m_index;
    look.hovering = m_grid->hoveredTile() == index;
    look.isMarkedForDeletion = m_marked.contains(id);
    look.accent = palette().color(QPalette::Highlight);
    if (const auto tile = m_tiles.value(id)) {
        tile->paint(painter, rect, look);
    } else {
        // With no Thumbnail held for this photo, a temporary one without a library draws the same
        // look for this paint.
        Thumbnail placeholder(m_assets[index], nullptr, nullptr);
        placeholder.paint(painter, rect, look);
    }
}

} // namespace corvellane
