#pragma once

#include "platform/photos/Asset.h"

#include <QImage>
#include <QPixmap>
#include <QSize>

#include <functional>
#include <optional>

class QPainter;

namespace corvellane {

class PhotoLibrary;

// One photo fitted whole into a square tile that a TileGrid paints, without a
// widget of its own: asked for at a fixed target size while the tile is on
// screen, cancelled when it leaves, a preliminary image first where one is at
// hand. With the chrome on, the pixel size shows at the top left and, while
// only the preliminary image is here, a note at the bottom right.
class TileImage
{
public:
    TileImage(const Asset& asset, PhotoLibrary* library, QSize targetSize);
    // Cancels a request still running.
    ~TileImage();
    TileImage(const TileImage&) = delete;
    TileImage& operator=(const TileImage&) = delete;

    const Asset& asset() const { return m_asset; }
    void setAsset(const Asset& asset) { m_asset = asset; }

    // On screen: asks unless the final image is here or a request runs.
    void appear();
    // Off screen: cancels a running request; the image stays.
    void disappear();

    const QImage& image() const { return m_image; }
    bool isDegraded() const { return m_degraded; }
    std::optional<int> request() const { return m_request; }

    // Called after each delivery that changed what the tile shows.
    std::function<void()> onChange;

    void paint(QPainter& painter, const QRect& rect, bool chrome);

private:
    void receive(const QImage& image, bool degraded);

    Asset m_asset;
    PhotoLibrary* m_library;
    QSize m_targetSize;
    QImage m_image;
    bool m_degraded = true;
    bool m_settled = false;
    std::optional<int> m_request;
    QPixmap m_scaled;
};

} // namespace corvellane
