#pragma once

#include "platform/photos/Asset.h"

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSizeF>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace corvellane {

class PhotoLibrary;

// One photo's full-size original at 1:1, one photo pixel on one screen
// pixel at any display scale, so sharpness can be judged. It opens centred
// on a point of the photo and follows the pointer: the photo point at the
// pointer's relative position comes to the centre. A click freezes and
// resumes; a drag freezes and pans. Escape or the close button ends it.
// The photo never uncovers the view on an axis where it is the larger.
class Loupe : public QDialog
{
    Q_OBJECT

public:
    static constexpr int dragThreshold = 10;
    // The most pixels decoded for 1:1: a 196-megapixel original took over a
    // gigabyte and ten seconds, which is no way to judge one photo's focus.
    static constexpr qint64 pixelLimit = 120'000'000;
    // Photos of more pixels than this are decoded a region at a time, the part
    // on screen with a margin, never whole: a 24-megapixel original takes about
    // a hundred megabytes decoded, and its first sharp view comes sooner.
    static constexpr qint64 regionThreshold = 16'000'000;
    static const QSize minimumSheetSize;
    // Where the screen has the room.
    static const QSize openingSize;

    // `focus` is a point of the photo, x and y from 0 to 1 from its top left.
    Loupe(const Asset& asset, PhotoLibrary* library, QPointF focus, QWidget* parent = nullptr);
    ~Loupe() override;

    const Asset& asset() const { return m_asset; }
    QPointF focus() const { return m_focus; }

    // Asks for the original again (the "Download original" button).
    void load();

    const QImage& image() const { return m_image; }
    std::optional<int> request() const { return m_request; }
    bool isFinished() const { return m_finished; }
    bool isAiming() const { return m_aiming; }
    std::optional<QPointF> settled() const { return m_settled; }

    // The photo's size at 1:1, in points: its pixels over the display scale.
    QSizeF oneToOneSize() const;
    // `pixels` shown at 1:1 on a screen of `scale` pixels per point; a scale
    // that is not a positive number reads as one.
    static QSizeF oneToOne(QSize pixels, double scale);
    // Where the photo's top left corner stands now, in points from the view's.
    QPointF offset() const;
    QString sizeTag() const;
    QString modeTag() const;
    QToolButton* closeButton() const { return m_close; }
    QPushButton* downloadButton() const { return m_download; }
    QWidget* unavailablePanel() const { return m_unavailable; }
    QWidget* fetchingPanel() const { return m_fetching; }
    QWidget* tagsRow() const { return m_tags; }
    // The photo has more pixels than the loupe decodes; nothing is asked for.
    bool isTooLarge() const;
    QString unavailableTitle() const;
    // The photo's size in pixels: the library's, else what the file's header
    // says once read; invalid while neither is known.
    QSize pixelSize() const;
    // The photo is shown a region at a time.
    bool showsRegions() const;
    // The part of the photo `image()` holds, in the photo's pixels.
    QRect imageRect() const { return m_imageRect; }
    // The photo's pixels inside the view now.
    QRect visiblePixels() const;

    // The offset that brings the photo point `unit` to the centre of the view.
    static QPointF centred(QPointF unit, QSizeF view, QSizeF photo);
    // Each axis: centred where the view is the longer, else kept within
    // [view − photo, 0] so the photo covers the view.
    static QPointF clamped(QPointF offset, QSizeF view, QSizeF photo);
    // A point of the photo from 0 to 1; anything not finite is the centre.
    static QPointF unitPoint(QPointF point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void cancel();
    void ask(int ticket);
    void requestRegion();
    void delivered(const QImage& image);
    void regionDelivered(const QImage& image, QRect region);
    void follow(QPointF location);
    void refresh();
    double displayScale() const;

    Asset m_asset;
    PhotoLibrary* m_library;
    QPointF m_focus;
    QImage m_image;
    QRect m_imageRect;
    QSize m_probed; // read from the file when the library did not know the size
    bool m_probing = false;
    bool m_loading = false; // load() has run: regions may be asked for
    std::optional<int> m_request;
    QRect m_requestRect;
    bool m_finished = false;
    std::optional<QPointF> m_settled;
    bool m_aiming = true;
    QPointF m_pan;
    // The press of a click or a drag: where it began and where the photo stood then.
    std::optional<QPointF> m_pressAt;
    QPointF m_dragFrom;
    bool m_dragging = false;
    int m_ticket = 0;

    QWidget* m_bar = nullptr;
    QWidget* m_tags = nullptr;
    QLabel* m_sizeTag = nullptr;
    QLabel* m_modeIcon = nullptr;
    QLabel* m_modeText = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_fetching = nullptr;
    QWidget* m_unavailable = nullptr;
    QLabel* m_unavailableIcon = nullptr;
    QLabel* m_unavailableTitle = nullptr;
    QLabel* m_unavailableText = nullptr;
    QPushButton* m_download = nullptr;
};

} // namespace corvellane
