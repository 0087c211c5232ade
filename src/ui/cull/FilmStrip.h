#pragma once

#include "model/Filters.h"
#include "ui/common/TileGrid.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvellane {

class PerfMonitor;
class PhotoLibrary;
class Thumbnail;

// A single row of small tiles, one per photo of a list, with the current
// photo marked. A click picks a tile; a short pause after the current
// position changes, the row scrolls so the current tile stands in the middle
// (a quick run of changes scrolls once, to the last). Only the tiles on
// screen exist and ask for images.
class FilmStrip : public QWidget, private TileGrid::Delegate
{
    Q_OBJECT

public:
    using Badge = std::function<std::optional<QString>(const QString& id)>;

    static constexpr int centreDelayMs = 60;
    static constexpr int centreAnimationMs = 200;

    FilmStrip(PhotoLibrary* library, PerfMonitor* monitor, QWidget* parent = nullptr);
    ~FilmStrip() override;

    void setAssets(const Filters::Photos& assets);
    const Filters::Photos& assets() const { return m_assets; }
    // The current position; a position outside the list marks nothing and scrolls nowhere.
    void setIndex(qsizetype index);
    qsizetype index() const { return m_index; }
    void setBadge(Badge badge);
    void setMarked(const QSet<QString>& marked);
    const QSet<QString>& marked() const { return m_marked; }
    void setSide(double side);
    double side() const { return m_side; }

    TileGrid* tileGrid() const { return m_grid; }
    Thumbnail* thumbnail(const QString& id) const;
    // How many times the row scrolled to centre its current tile.
    int centrings() const { return m_centrings; }

signals:
    // A tile was clicked; the caller moves the current position.
    void picked(qsizetype index);

private:
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override;
    void shownItemsChanged(qsizetype first, qsizetype end) override;
    void syncShown();
    void centre();

    PhotoLibrary* m_library;
    PerfMonitor* m_monitor;
    TileGrid* m_grid;
    Filters::Photos m_assets;
    qsizetype m_index = 0;
    Badge m_badge;
    QSet<QString> m_marked;
    double m_side = 62;
    QHash<QString, std::shared_ptr<Thumbnail>> m_tiles;
    QTimer m_centreTimer;
    int m_centrings = 0;
};

} // namespace corvellane
