#pragma once

#include "platform/photos/Asset.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <optional>

class QProgressBar;

namespace corvellane {

class PhotoLibrary;

// One photo fitted whole into the widget. Two requests run side by side: the image
// on the device, shown as soon as it comes, and the full image, which replaces it.
// A ticket drops deliveries meant for an earlier load. With the chrome on, the pixel
// size shows at the top left and, while only a preliminary image is there, a note.
class AssetImage : public QWidget
{
    Q_OBJECT

public:
    explicit AssetImage(PhotoLibrary* library, QWidget* parent = nullptr);
    AssetImage(const Asset& asset, PhotoLibrary* library, QSize targetSize, bool chrome, QWidget* parent = nullptr);
    ~AssetImage() override;

    // A photo with another identifier starts a new load while the view is shown.
    void setAsset(const Asset& asset);
    const Asset& asset() const { return m_asset; }
    // Used by the next load; starts none itself.
    void setTargetSize(QSize size) { m_targetSize = size; }
    QSize targetSize() const { return m_targetSize; }
    void setChrome(bool chrome);
    bool chrome() const { return m_chrome; }
    // Magnifies the fitted photo about its centre, then moves it by `offset`
    // points; the photo stays clipped to the widget. Starts no new request.
    void setZoom(double scale, QPointF offset);
    double zoomScale() const { return m_zoomScale; }
    QPointF zoomOffset() const { return m_zoomOffset; }

    // "4032×3024", or "?" for an image without pixels.
    static QString pixels(const QImage& image);
    // The note over a preliminary image: the full image is still being read
    // from the file on this computer.
    static QString readingNote();
    static const QString readingSymbol;

    const QImage& image() const { return m_image; }
    bool isDegraded() const { return m_isDegraded; }
    int ticket() const { return m_ticket; }
    std::optional<int> request() const { return m_request; }
    std::optional<int> localRequest() const { return m_localRequest; }
    // The progress indicator shows: no image yet and a request may still bring one.
    bool isWaiting() const;
    // Both requests ended and neither brought an image.
    bool isUnreadable() const { return m_image.isNull() && m_fullFailed && m_localEnded; }
    bool showsPixelChip() const { return m_chrome && !m_image.isNull(); }
    bool showsFetchingNote() const { return showsPixelChip() && m_isDegraded; }
    // Where the last paint put the two chips.
    QRect pixelChipRect() const { return m_pixelChipRect; }
    QRect noteChipRect() const { return m_noteChipRect; }

    QSize sizeHint() const override { return QSize(400, 300); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    void cancel();
    void onLocal(int ticket, const QImage& image);
    void onFull(int ticket, const QImage& image, bool degraded);
    void refresh();

    PhotoLibrary* m_library;
    Asset m_asset;
    QSize m_targetSize;
    bool m_chrome = false;
    QRect m_pixelChipRect;
    QRect m_noteChipRect;
    double m_zoomScale = 1;
    QPointF m_zoomOffset;
    QImage m_image;
    bool m_isDegraded = true;
    std::optional<int> m_request;
    std::optional<int> m_localRequest;
    int m_ticket = 0;
    // What the current load has heard: a final delivery without an image ends the wait.
    bool m_localEnded = false;
    bool m_fullEnded = false;
    bool m_fullFailed = false;
    QProgressBar* m_progress;
};

} // namespace corvellane
