#pragma once

#include "import/ImportDecision.h"
#include "import/ImportItem.h"

#include <QImage>
#include <QPixmap>

#include <optional>

class QPainter;

namespace corvellane {

// One photo of the import grid, painted straight into the grid (no widget of
// its own): the thumbnail fitted whole into a black square, dimmed when the
// photo is left out, with badges for its stars, its RAW kind, the "left out"
// cross and the "already in Photos" check, and a frame when it is current.
// It lives while its cell is on screen; its image, once set, stays.
class ImportTile
{
public:
    // `image` is the thumbnail already in memory, or null.
    ImportTile(const ImportItem& item, const QImage& image);

    const ImportItem& item() const { return m_item; }
    // The text of the kind badge, worked out once for the tile.
    const std::optional<QString>& kind() const { return m_kind; }

    const QImage& image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }
    void setImage(const QImage& image);
    // A load for the image runs.
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading) { m_loading = loading; }

    void paint(QPainter& painter, const QRect& rect, const ImportDecision& decision, bool isCurrent);

    static constexpr double rejectedOpacity = 0.35;
    static constexpr int badgeInset = 5;
    static constexpr int frameWidth = 3;

private:
    const QPixmap& fitted(const QSize& devicePixels, qreal ratio);

    ImportItem m_item;
    std::optional<QString> m_kind;
    QImage m_image;
    QPixmap m_fitted;
    QSize m_fittedFor;
    bool m_loading = false;
};

} // namespace corvellane
