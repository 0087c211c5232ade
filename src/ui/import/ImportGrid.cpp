#include "ui/import/ImportGrid.h"

#include "import/ImportBrowserState.h"
#include "import/ImportImages.h"
#include "import/ImportSession.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolTip>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace corvellane {

namespace {

// Waits for one thumbnail and hands it to the grid when the grid is still there.
QCoro::Task<> loadThumbnail(Lifetime::Guard alive, QString url, std::function<void(const QImage&)> done)
{
    QCoro::Task<QImage> loading = ImportImages::load(url, ImportImages::gridSide);
    const QImage image = co_await loading;
    if (*alive)
        done(image);
}

} // namespace

ImportGrid::ImportGrid(ImportBrowserState& state, QWidget* parent)
    : TileGrid(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("importGrid"));
    setDelegate(this);
    // Thumbnails are asked for a little before their rows scroll in.
    setLookAhead(200);
    m_reveal = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_reveal->setEasingCurve(QEasingCurve::OutCubic);
    applyThumbSize();
    reload();

    connect(&m_state, &ImportBrowserState::shownChanged, this, &ImportGrid::reload);
    connect(&m_state, &ImportBrowserState::thumbSizeChanged, this, &ImportGrid::applyThumbSize);
    connect(&m_state, &ImportBrowserState::currentChanged, this, [this] {
        viewport()->update();
        if (const auto index = m_state.currentIndex(); index && isVisible())
            reveal(*index, scrollMs);
    });
    connect(this, &TileGrid::tileClicked, this, [this](qsizetype index) {
        const auto& list = m_state.shown();
        if (index >= 0 && index < qsizetype(list.size()))
            m_state.setCurrentID(list[size_t(index)].id);
        emit focusWanted();
    });
    connect(this, &TileGrid::tileDoubleClicked, this, [this](qsizetype index) {
        const auto& list = m_state.shown();
        if (index < 0 || index >= qsizetype(list.size()))
            return;
        m_state.setCurrentID(list[size_t(index)].id);
        m_state.setFullScreen(true);
    });
}

ImportGrid::~ImportGrid()
{
    setDelegate(nullptr);
}

const ImportTile* ImportGrid::tile(const QString& id) const
{
    const auto found = m_tiles.find(id);
    return found == m_tiles.end() ? nullptr : found->get();
}

qsizetype ImportGrid::firstVisible() const
{
    return tileLayout().itemsWithin(scrollOffset(), scrollOffset() + 1).first;
}

void ImportGrid::reload()
{
    setItems(qsizetype(m_state.shown().size()));
    // A list in a new order puts other photos in the cells on screen.
    const auto [first, end] = shownItems();
    shownItemsChanged(first, end);
    viewport()->update();
}

void ImportGrid::applyThumbSize()
{
    TileLayout::Params params;
    params.flow = TileLayout::Flow::grid;
    params.minSide = std::max(1, int(std::lround(m_state.thumbSize())));
    params.spacing = spacing;
    params.margin = spacing;
    // Re-flows without following the current tile.
    setParams(params);
    publishColumns();
}

void ImportGrid::publishColumns()
{
    m_state.setColumns(tileLayout().columns());
}

void ImportGrid::showEvent(QShowEvent* event)
{
    TileGrid::showEvent(event);
    publishColumns();
    // Back from the viewer (or first shown): the current photo in the middle.
    if (const auto index = m_state.currentIndex())
        centreOn(*index);
}

void ImportGrid::resizeEvent(QResizeEvent* event)
{
    TileGrid::resizeEvent(event);
    publishColumns();
}

void ImportGrid::reveal(qsizetype index, int ms)
{
    const QRect rect = tileLayout().itemRect(index);
    QScrollBar* bar = verticalScrollBar();
    const int top = scrollOffset();
    const int height = viewport()->height();
    int target = top;
    if (rect.top() < top)
        target = rect.top();
    else if (rect.bottom() + 1 > top + height)
        target = rect.bottom() + 1 - height;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    m_reveal->stop();
    if (target == top)
        return;
    if (ms <= 0) {
        bar->setValue(target);
        return;
    }
    m_reveal->setDuration(ms);
    m_reveal->setStartValue(top);
    m_reveal->setEndValue(target);
    m_reveal->start();
}

void ImportGrid::paintTile(QPainter& painter, qsizetype index, const QRect& rect)
{
    const auto& list = m_state.shown();
    if (index < 0 || index >= qsizetype(list.size()))
        return;
    const ImportItem& item = list[size_t(index)];
    auto found = m_tiles.find(item.id);
    if (found == m_tiles.end()) {
        // Painted before the grid heard of it (a repaint racing a new list).
        found = m_tiles.insert(
            item.id,
            std::make_shared<ImportTile>(
                item, ImportImages::thumbnails().find(ImportImages::key(item.url, ImportImages::gridSide))));
        startLoad(**found);
    }
    const bool isCurrent = m_state.currentID() == item.id;
    (*found)->paint(painter, rect, m_state.session().decision(item), isCurrent);
}

void ImportGrid::shownItemsChanged(qsizetype first, qsizetype end)
{
    const auto& list = m_state.shown();
    end = std::min(end, qsizetype(list.size()));
    QHash<QString, std::shared_ptr<ImportTile>> kept;
    for (qsizetype i = std::max<qsizetype>(0, first); i < end; ++i) {
        const ImportItem& item = list[size_t(i)];
        auto found = m_tiles.find(item.id);
        std::shared_ptr<ImportTile> tile;
        if (found != m_tiles.end() && found->get()->item().url == item.url) {
            tile = *found;
        } else {
            // Seeded from memory: a thumbnail already there shows on the first frame.
            tile = std::make_shared<ImportTile>(
                item, ImportImages::thumbnails().find(ImportImages::key(item.url, ImportImages::gridSide)));
        }
        kept.insert(item.id, tile);
        startLoad(*tile);
    }
    // Tiles that left the screen go, and take their images with them.
    m_tiles = std::move(kept);
}

void ImportGrid::startLoad(ImportTile& tile)
{
    if (tile.hasImage() || tile.isLoading())
        return;
    tile.setLoading(true);
    const QString id = tile.item().id;
    loadThumbnail(m_lifetime.guard(), tile.item().url, [this, id](const QImage& image) { loaded(id, image); });
}

void ImportGrid::loaded(const QString& id, const QImage& image)
{
    const auto found = m_tiles.find(id);
    if (found == m_tiles.end())
        return;
    ImportTile& tile = **found;
    tile.setLoading(false);
    // A file that cannot be read keeps its spinner while the tile lives.
    if (image.isNull())
        return;
    tile.setImage(image);
    const auto& list = m_state.shown();
    const auto [first, end] = shownItems();
    for (qsizetype i = first; i < std::min(end, qsizetype(list.size())); ++i)
        if (list[size_t(i)].id == id)
            updateTile(i);
}

bool ImportGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const TileLayout::Hit hit = tileLayout().hit(help->pos() + QPoint(0, scrollOffset()), scrollOffset());
        const auto& list = m_state.shown();
        if (hit.kind == TileLayout::Hit::Kind::tile && hit.index < qsizetype(list.size())
            && m_state.session().decision(list[size_t(hit.index)]).imported) {
            QToolTip::showText(help->globalPos(), tr("Already in the library"), viewport());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return TileGrid::viewportEvent(event);
}

} // namespace corvellane
