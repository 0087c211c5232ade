#pragma once

#include "platform/photos/Asset.h"
#include "ui/common/Appearance.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace corvellane {

class PerfMonitor;
class PhotoLibrary;

// One square tile of a photo, painted straight into its grid (no widget of
// its own): the thumbnail cropped to the square and, over it, the stars, the
// deletion mark, the badge, the burst chip, the selection tint and the focus
// or selection ring. It asks the library for its image when it comes on
// screen and cancels when it leaves, counting each request in the monitor.
class Thumbnail
{
public:
    // What the builder decides each time it paints the tile.
    struct Look
    {
        int rating = 0; // stars drawn; 0 or less draws none
        QString badge; // empty: none
        bool isFocus = false;
        bool isSelected = false;
        bool isMarkedForDeletion = false;
        bool hovering = false;
        bool representsBurst = false;
        QColor accent = Appearance::accent;
    };

    static constexpr double columnFactor = 1.6;

    Thumbnail(const Asset& asset, PhotoLibrary* library, PerfMonitor* monitor);
    // Cancels a request still running, as leaving the screen does.
    ~Thumbnail();
    Thumbnail(const Thumbnail&) = delete;
    Thumbnail& operator=(const Thumbnail&) = delete;

    const Asset& asset() const { return m_asset; }
    // The same photo from a newer library snapshot.
    void setAsset(const Asset& asset) { m_asset = asset; }

    // Comes on screen: asks for the image unless the final one is here or a
    // request runs. A tile that only got a quick preliminary image before it
    // left asks again, so it does not keep the blurry picture for good.
    void appear(double side, double displayScale, bool fillsColumn);
    // Leaves the screen: cancels a running request; the image stays.
    void disappear();

    const QImage& image() const { return m_image; }
    // A final delivery came (with or without an image).
    bool isSettled() const { return m_settled; }
    std::optional<int> request() const { return m_request; }
    double requestedSide() const { return m_requestedSide; }

    // Called after each delivery that changed what the tile shows, and after the
    // final one.
    std::function<void()> onChange;

    // What the library's delivery does: a null image is no image.
    void receive(const QImage& image, bool degraded);

    void paint(QPainter& painter, const QRect& rect, const Look& look);
    // What the tile showed when it was last painted, so its builder can tell
    // which tiles a change of judgements touches.
    const Look& lastLook() const { return m_lastLook; }

private:
    const QPixmap& scaledFor(const QSize& devicePixels, qreal ratio);

    Asset m_asset;
    PhotoLibrary* m_library;
    PerfMonitor* m_monitor;
    QImage m_image;
    bool m_settled = false;
    std::optional<int> m_request;
    double m_requestedSide = 0;
    QPixmap m_scaled;
    Look m_lastLook;
};

} // namespace corvellane
