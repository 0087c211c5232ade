#pragma once

#include "platform/system/Lifetime.h"
#include "ui/common/TileGrid.h"
#include "ui/import/ImportTile.h"

#include <QHash>

#include <memory>

class QPropertyAnimation;

namespace corvellane {

class ImportBrowserState;

// The grid of the import browser: one tile per shown photo, at least the
// browser's tile size wide, six points apart. A click makes a photo current,
// a double click opens it large; the current photo is kept in view. Tiles
// exist only while their cells are on screen and load their thumbnails then.
class ImportGrid : public TileGrid, private TileGrid::Delegate
{
    Q_OBJECT

public:
    static constexpr int spacing = 6;
    static constexpr int scrollMs = 150;

    explicit ImportGrid(ImportBrowserState& state, QWidget* parent = nullptr);
    ~ImportGrid() override;

    // The tile of a shown photo while its cell is on screen.
    const ImportTile* tile(const QString& id) const;
    // The index in the browser's list of the first tile at the top of the view.
    qsizetype firstVisible() const;

signals:
    // A tile was clicked; the browser takes the keyboard focus.
    void focusWanted();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override;
    void shownItemsChanged(qsizetype first, qsizetype end) override;

    void reload();
    void applyThumbSize();
    void publishColumns();
    // Scrolls by the least amount that brings the tile into view.
    void reveal(qsizetype index, int ms);
    void startLoad(ImportTile& tile);
    void loaded(const QString& id, const QImage& image);

    ImportBrowserState& m_state;
    QHash<QString, std::shared_ptr<ImportTile>> m_tiles;
    QPropertyAnimation* m_reveal = nullptr;
    Lifetime m_lifetime;
};

} // namespace corvellane
