#pragma once

#include "platform/photos/Asset.h"
#include "ui/compare/CompareZoom.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QToolButton;

namespace corvellane {

class AssetImage;
class PhotoLibrary;

// One side of the compare view: the photo magnified and moved by its zoom and
// clipped to the pane, its letter, a footer of five clickable stars with the
// weight and the capture date, and a badge of the magnification. Dragging pans,
// a pinch or Ctrl+wheel zooms; the pane only reports what the pointer asks,
// its view decides which zoom that changes.
class ComparePane : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize targetSize{2048, 2048};
    static constexpr int dragDistance = 10;

    ComparePane(PhotoLibrary* library, const QString& mark, const QColor& tint, QWidget* parent = nullptr);
    ~ComparePane() override;

    void setAsset(const std::optional<Asset>& asset);
    const std::optional<Asset>& asset() const { return m_asset; }
    void setZoom(const CompareZoom& zoom);
    const CompareZoom& zoom() const { return m_zoom; }
    // What the footer shows of the photo's review: its stars, and its weight when rated.
    void setJudgement(qint64 stars, std::optional<double> weight);

    // "150%" for a scale of 1.5; shown only above 1.01.
    static QString badgeText(double scale);
    static QString dateText(double secondsSince1970);

    // The parts, for tests.
    AssetImage* image() const { return m_image; }
    QLabel* letter() const { return m_letter; }
    QLabel* badge() const { return m_badge; }
    QWidget* footer() const { return m_footer; }
    QToolButton* star(int n) const { return m_stars[size_t(n - 1)]; }
    QLabel* weightLabel() const { return m_weight; }
    QLabel* dateLabel() const { return m_date; }
    qint64 shownStars() const { return m_shownStars; }

signals:
    void zoomEdited(const corvellane::CompareZoom& zoom);
    void starClicked(int n);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void edit(const CompareZoom& zoom);
    void place();

    PhotoLibrary* m_library;
    std::optional<Asset> m_asset;
    CompareZoom m_zoom;
    qint64 m_shownStars = 0;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;

    AssetImage* m_image = nullptr;
    QLabel* m_letter = nullptr;
    QLabel* m_badge = nullptr;
    QWidget* m_footer = nullptr;
    std::array<QToolButton*, 5> m_stars{};
    QLabel* m_weight = nullptr;
    QLabel* m_date = nullptr;
};

} // namespace corvellane
