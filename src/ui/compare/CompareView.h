#pragma once

#include "app/RootView.h"
#include "platform/photos/Asset.h"
#include "ui/common/TileGrid.h"
#include "ui/compare/CompareZoom.h"

#include <QHash>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace corvellane {

class ComparePane;
class JudgedReviews;
class Judgements;
class PhotoLibrary;
class Review;
class Settings;
class TileImage;

// Two photos of the grid's queue side by side, pane a on the left and pane b
// on the right, above a strip of the whole queue. Each pane steps through the
// queue on its own (arrows for b, Shift+arrows for a), the sides swap ("s"),
// both zoom with +, − and 0 and pan by dragging, together while the setting
// "compare.sharedZoom" is on. Stars in the footers rate the photos: the
// Review first, the library once the save went through. The view changes its
// pair itself and reports it; Escape asks its owner to close it.
class CompareView : public QWidget, private TileGrid::Delegate
{
    Q_OBJECT
    Q_PROPERTY(bool sharedZoom READ sharedZoom WRITE setSharedZoom NOTIFY sharedZoomChanged)

public:
    using Zoom = CompareZoom;
    using Pair = RootView::ComparePair;
    enum class Side { a, b };

    static const QString sharedZoomKey; // "compare.sharedZoom"
    static constexpr int stripHeight = 96;
    static constexpr int stripSide = 84;
    static constexpr double stripThumbSide = 300;
    static constexpr int stripScrollMs = 200;

    CompareView(std::vector<Asset> queue, PhotoLibrary* library, std::optional<Pair> pair, QString orderName,
                Judgements* judgements, JudgedReviews* reviews, QWidget* parent = nullptr,
                Settings* settings = nullptr);
    ~CompareView() override;

    const std::vector<Asset>& queue() const { return m_queue; }
    const std::optional<Pair>& pair() const { return m_pair; }
    // The owner's pair changed (or the view changed it): both photos are
    // fitted again whenever either member changes.
    void setPair(const std::optional<Pair>& pair);
    const Zoom& left() const { return m_left; }
    const Zoom& right() const { return m_right; }
    // The zoom pane b shows.
    const Zoom& zoomOf(Side side) const;
    bool sharedZoom() const { return m_sharedZoom; }
    void setSharedZoom(bool value);

    // Operations of the keys, the bar, the panes and the strip.
    void step(int delta, Side side);
    void swapSides();
    void zoomBy(double factor);
    void fit();
    void setZoom(Side side, const Zoom& zoom);
    void rate(const QString& id, int stars);
    void pickFromStrip(qsizetype index);
    bool handleKey(QKeyEvent* event);

    QString countText() const;
    // The footer's review of a photo: the first the live query holds for it.
    Review* reviewOf(const QString& id) const;

    // The parts, for the owner and tests.
    ComparePane* pane(Side side) const { return side == Side::a ? m_paneA : m_paneB; }
    TileGrid* strip() const { return m_strip; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* swapButton() const { return m_swap; }
    QPushButton* leaveButton() const { return m_leave; }
    QCheckBox* sharedZoomSwitch() const { return m_shared; }
    QToolButton* stepButton(Side side, int direction) const;
    // The strip's border of a photo: 1 for pane a (yellow), 2 for pane b, 0 none.
    int stripFrame(const QString& id) const;
    double stripOpacity(const QString& id) const;

signals:
    void pairChanged(const std::optional<corvellane::RootView::ComparePair>& pair);
    void closeRequested();
    void sharedZoomChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // TileGrid::Delegate
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override;
    void shownItemsChanged(qsizetype first, qsizetype end) override;

    QWidget* buildBar();
    QWidget* stepper(Side side, const QString& label);
    void writePair(const std::optional<Pair>& pair);
    void showPair();
    void showZooms();
    void showJudgements();
    void scrollStripToB(int ms);
    qsizetype queueIndex(const QString& id) const;
    std::optional<Asset> assetFor(const QString& id) const;
    static QString pairKey(const std::optional<Pair>& pair);

    std::vector<Asset> m_queue;
    PhotoLibrary* m_library;
    std::optional<Pair> m_pair;
    QString m_orderName;
    Judgements* m_judgements;
    JudgedReviews* m_reviews;
    Settings* m_settings;
    bool m_sharedZoom = true;
    Zoom m_left;
    Zoom m_right;
    QString m_shownKey;
    std::optional<QString> m_scrolledTo;

    QHash<QString, std::shared_ptr<TileImage>> m_thumbs;

    ComparePane* m_paneA = nullptr;
    ComparePane* m_paneB = nullptr;
    TileGrid* m_strip = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_swap = nullptr;
    QPushButton* m_leave = nullptr;
    QCheckBox* m_shared = nullptr;
    QToolButton* m_steps[2][2] = {};
};

} // namespace corvellane
