#pragma once

#include "model/Filters.h"
#include "model/GridCursor.h"
#include "platform/system/NextTurn.h"
#include "ui/common/Thumbnail.h"
#include "ui/common/TileGrid.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace corvellane {

class FeatureIndex;
class GiveWayLayout;
class Focus;
class JudgedReviews;
class Judgements;
class PerfMonitor;
class PhotoLibrary;
class Review;
class Settings;
class Thumbnail;

// The library grid: every photo the filter model lets through, in its order,
// as square tiles (in day sections for the order "day"), with the order
// header, the group bar of bulk actions and the keyboard and pointer rules of
// judging. Judgements are made through the shared Judgements and read from
// the shared JudgedReviews. The focused photo and the selection live in the
// shared Focus.
class GridView : public QWidget, private TileGrid::Delegate
{
    Q_OBJECT

public:
    // One run of consecutive visible photos taken on the same day.
    struct Day
    {
        QDate key; // the day; the distant past for photos without a date
        qsizetype start = 0; // into the visible list
        qsizetype count = 0;
        bool operator==(const Day&) const = default;
    };

    // A bulk rating (a value) or clearing (none) waiting for its answer.
    struct PendingRating
    {
        std::optional<double> value;
        QStringList targets;
    };

    struct Confirmation
    {
        QString title;
        QString message;
        QString accept;
        bool destructive = false;
    };
    // Asks the user; true for the accepting answer. Tests answer in its place.
    using Confirm = std::function<bool(const Confirmation&)>;

    static constexpr double defaultThumbSize = 140;
    static constexpr int revealDelayMs = 80;
    static constexpr int revealAnimationMs = 250;

    GridView(PhotoLibrary* library, PerfMonitor* monitor, Filters* filters, FeatureIndex* features, Focus* focus,
             Judgements* judgements, JudgedReviews* reviews, QWidget* parent = nullptr, Settings* settings = nullptr);
    ~GridView() override;

    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

    // Derived state, brought up to date on reading.
    const Filters::Photos& visible();
    const std::vector<Day>& days();
    const QHash<QString, Review*>& reviewsByID() const;
    std::vector<Review*> marked() const;
    // The marked photos the library holds, which the deletion review lists:
    // a mark whose photo left the library is not counted.
    qsizetype toDeleteCount() const;
    static std::vector<Day> days(const Filters::Photos& photos);

    // View state.
    int columns() const;
    double thumbSize() const { return m_thumbSize; }
    std::optional<qint64> lastMarked() const { return m_lastMarked; }
    bool isConfirming() const { return m_confirming; }
    const std::optional<PendingRating>& pendingRating() const { return m_pendingRating; }
    bool isShowingDeletions() const { return m_showingDeletions; }
    // The main window closes the deletion review through this.
    void setShowingDeletions(bool value);
    std::optional<QDate> hoveredDay() const { return m_hoveredDay; }

    QString emptyNote() const;
    QString ratingQuestion() const;
    // The count texts: a day header's, and the question before marking.
    static QString dayCount(qint64 photos);
    static Confirmation markQuestion(qint64 photos);
    // What the group bar's actions apply to.
    QStringList targets();

    // Operations of the keys, the pointer and the bars.
    std::optional<Asset> current();
    void move(int delta);
    void pick(const QString& id);
    void toggle(const QString& id);
    void extend(const QString& id);
    bool handleKey(QKeyEvent* event);
    void applyRating(std::optional<double> value, const QStringList& ids);
    void compare();
    void selectAllPhotos();
    void requestRating(std::optional<double> value, const QStringList& ids);
    void markTargets();
    void unmarkTargets();
    void selectDay(qsizetype section);
    static QString next(const QString& after, const QStringList& ids);

    // The parts, for the main window's wiring and for tests.
    TileGrid* tileGrid() const { return m_grid; }
    QComboBox* orderMenu() const { return m_orderMenu; }
    QLabel* orderHint() const { return m_hint; }
    QWidget* groupBar() const { return m_groupBar; }
    QWidget* emptyState() const { return m_empty; }
    Thumbnail* thumbnail(const QString& id) const;
    // The "select day" button of a day header on screen, in viewport coordinates.
    std::optional<QRect> dayButtonRect(qsizetype section) const;

signals:
    void openRequested(const corvellane::Asset& asset);
    void compareRequested(const corvellane::Filters::Photos& queue, const QString& a, const QString& b);
    void deletionReviewRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // TileGrid::Delegate
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override;
    void paintHeader(QPainter& painter, qsizetype section, const QRect& rect, bool hovered) override;
    void shownItemsChanged(qsizetype first, qsizetype end) override;

    void buildHeader();
    void buildGroupBar();
    void buildEmptyState();
    void markDirty();
    void markJudgementsDirty();
    void scheduleRefresh();
    void selectionChanged();
    void ensureFresh();
    void refresh();
    void syncShown();
    void askAhead();
    void prune();
    void updateBars();
    void updateOverflow();
    void updateEmptyState();
    void updateChangedTiles();
    void focusIDChanged();
    void reveal();
    void readThumbSize();
    qsizetype indexOf(const QString& id);
    bool handleCharacter(QKeyEvent* event);
    void toggleMark(const QString& id);
    void markSelected(const QStringList& ids);
    Thumbnail::Look lookOf(qsizetype index, const QString& id);
    bool confirm(const Confirmation& question);
    static QString dateText(const QDate& day);

    PhotoLibrary* m_library;
    PerfMonitor* m_monitor;
    Filters* m_filters;
    FeatureIndex* m_features;
    Focus* m_focus;
    Judgements* m_judgements;
    JudgedReviews* m_reviews;
    Settings* m_settings;
    Confirm m_confirm;

    Filters::Photos m_visible;
    std::vector<Day> m_days;
    bool m_dirty = true;
    NextTurn m_refreshTurn{this, [this] { ensureFresh(); }};
    bool m_judgementsOnly = false;
    QSet<QString> m_paintedSelection;
    // The focus and selection rules over m_visible.
    GridCursor m_cursor{m_focus};
    QString m_previousFocusID;

    bool m_confirming = false;
    std::optional<qint64> m_lastMarked;
    std::optional<PendingRating> m_pendingRating;
    bool m_showingDeletions = false;
    std::optional<QDate> m_hoveredDay;
    double m_thumbSize = defaultThumbSize;

    // Tile states by photo: those on screen, and a bounded number of others
    // kept so that scrolling back shows their images at once.
    QHash<QString, std::shared_ptr<Thumbnail>> m_tiles;
    QSet<QString> m_shownIDs;
    // Tiles of the rows ahead of the view, not yet asked for.
    QSet<QString> m_aheadWaiting;
    QHash<QString, quint64> m_lastShown;
    quint64 m_shownStamp = 0;

    QTimer m_revealTimer;
    TileGrid* m_grid = nullptr;
    QComboBox* m_orderMenu = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_groupBar = nullptr;
    QWidget* m_groupDivider = nullptr;
    QLabel* m_groupCount = nullptr;
    QLabel* m_groupDescription = nullptr;
    GiveWayLayout* m_groupButtons = nullptr;
    QLabel* m_lastMarkedLabel = nullptr;
    QPushButton* m_deletionsButton = nullptr;
    QPushButton* m_compareButton = nullptr;
    QPushButton* m_deselectButton = nullptr;
    QToolButton* m_rateButton = nullptr;
    QPushButton* m_unmarkButton = nullptr;
    QPushButton* m_markButton = nullptr;
    QToolButton* m_overflowButton = nullptr;
    QMenu* m_overflowMenu = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyNote = nullptr;
};

} // namespace corvellane
