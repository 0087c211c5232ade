#pragma once

#include "model/CullCursor.h"
#include "model/Filters.h"
#include "platform/system/NextTurn.h"
#include "ui/cull/Loupe.h"
#include "ui/cull/TurnMemo.h"

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace corvellane {

class AssetImage;
class FeatureIndex;
class FilmStrip;
class Focus;
class JudgedReviews;
class Judgements;
class MetadataIndex;
class MetadataPanel;
class ModelContext;
class PerfMonitor;
class PhotoLibrary;
class Review;
class Settings;

// The screen on which the user judges the filtered photos one at a time
// from the keyboard: the current photo of the working set (the filter
// model's visible list) on a stage, a film strip under it, a footer with the
// star bar, the key help and the counter, and a metadata column. Digits rate,
// minus and plus nudge, X marks for deletion, Z opens the 1:1 loupe, T and I
// toggle the strip and the column, the arrows and space step. The view keeps
// its place when the list changes under it through the photo it was last
// moved to (the anchor). Judgements are made through the shared Judgements
// and read from the shared JudgedReviews.
// Only while shown does it follow the list, warm the cache and write the
// shared focus: hidden, it leaves the other screens alone.
class CullView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize stageTarget{2048, 2048};
    static constexpr double stripSide = 62;
    static const QString keyHelp;
    static const QString stripKey;
    static const QString metadataKey;

    CullView(PhotoLibrary* library, Filters* filters, PerfMonitor* monitor, FeatureIndex* features, Focus* focus,
             Judgements* judgements, JudgedReviews* reviews, QWidget* parent = nullptr, Settings* settings = nullptr);
    ~CullView() override;

    // The way out of the view; none in the workspace, where Escape does nothing.
    void setOnExit(std::function<void()> onExit) { m_onExit = std::move(onExit); }
    bool hasExit() const { return bool(m_onExit); }

    // Derived values, each computed at most once per turn of the event loop.
    QHash<QString, Review*> byID();
    Filters::Photos workingSet();
    std::optional<Asset> current();
    Review* currentReview();
    // The marked photos the library holds, as the deletion review lists them.
    qsizetype markedCount() const;
    TurnMemo& memo() { return m_memo; }

    // View state.
    qsizetype index() const { return m_cursor.index(); }
    bool isPositioned() const { return m_positioned; }
    // Empty: no anchor.
    QString anchorID() const { return m_cursor.anchorID(); }
    bool isFocused() const { return m_focused; }
    bool isShowingDeletions() const { return m_showingDeletions; }
    // The presenter of the deletion review closes it through this.
    void setShowingDeletions(bool value);
    bool isShowingLoupe() const { return m_showingLoupe; }
    void setShowingLoupe(bool value);
    bool isShowingStrip() const;
    void setShowingStrip(bool value);
    bool isShowingMetadata() const;
    void setShowingMetadata(bool value);
    QPointF loupeFocus() const { return m_loupeFocus; }
    QSizeF stageSize() const { return m_stageSize; }
    MetadataIndex& metadata() { return *m_metadata; }

    // The operations of the keys, the star bar and the strip.
    bool handleKey(QKeyEvent* event);
    void step(int delta);
    // The characters of a key press; true when handled. Writes one trace line.
    bool handle(const QString& text);
    void rate(double value, bool advance);
    void nudge(int delta);
    void toggleDeletion(bool advance);
    void prefetchNeighbours();
    // A tile of the strip was clicked.
    void pick(qsizetype position);
    // A value chosen in the metadata column: searched for, then the view is left.
    void search(const QString& value);

    // A pointer position on a stage of `size` as a point of the fitted photo,
    // x and y from 0 to 1; the centre whenever the sizes give no photo.
    static QPointF focusAt(QPointF point, QSizeF size, const Asset& photo);

    QString counterText();
    // "3.50", or empty when the current photo has no rated review.
    QString weightText();

    // The parts, for the main window and for tests.
    QWidget* stage() const { return m_stage; }
    AssetImage* stageImage() const { return m_image; }
    QWidget* spinner() const { return m_spinner; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* currentStagePart() const;
    FilmStrip* filmStrip() const { return m_strip; }
    QWidget* metadataColumn() const { return m_metadataColumn; }
    MetadataPanel* metadataPanel() const { return m_metadataPanel; }
    QPushButton* deletionsButton() const { return m_deletionsButton; }
    QToolButton* metadataButton() const { return m_metadataButton; }
    QLabel* counterLabel() const { return m_counter; }
    QLabel* weightLabel() const { return m_weight; }
    QToolButton* trashButton() const { return m_trash; }
    QToolButton* starButton(int n) const;
    Loupe* loupe() const { return m_loupe; }

signals:
    void indexChanged();
    // The deletion review should be shown; it is built by the presenter.
    void deletionReviewRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildStage();
    QWidget* buildFooter();
    QWidget* buildToolbar();
    void buildMetadataColumn();
    void settingChanged(const QString& key);
    void scheduleRefresh();
    void refresh();
    void render();
    void renderStars(Review* review);
    void scheduleIndexTask();
    void runIndexTask();
    void scheduleFocusTask();
    void runFocusTask();
    void setFocused(bool value);
    void takeKeyboard(bool appearing);
    void listReset();
    void starClicked(int n);
    void focusIDChanged();

    PhotoLibrary* m_library;
    Filters* m_filters;
    PerfMonitor* m_monitor;
    FeatureIndex* m_features;
    Focus* m_focus;
    Judgements* m_judgements;
    JudgedReviews* m_reviews;
    ModelContext* m_context;
    Settings* m_settings;
    std::function<void()> m_onExit;
    std::unique_ptr<MetadataIndex> m_metadata;
    TurnMemo m_memo;

    // The index and the anchor in the working set.
    CullCursor m_cursor;
    bool m_positioned = false;
    bool m_focused = false;
    bool m_showingDeletions = false;
    bool m_showingLoupe = false;
    QPointF m_loupeFocus{0.5, 0.5};
    QSizeF m_stageSize;
    // The last photo this view wrote into the shared focus: hearing it back
    // is no focus from elsewhere, and must not move the view.
    QString m_wroteFocus;

    NextTurn m_refreshTurn{this, [this] { refresh(); }};
    NextTurn m_indexTurn{this, [this] { runIndexTask(); }};
    NextTurn m_focusTurn{this, [this] { runFocusTask(); }};
    QString m_metadataShownFor;
    // The photos asked to be cached lately, so a run of steps asks for each once.
    QStringList m_cachedAhead;

    QWidget* m_stage = nullptr;
    QStackedLayout* m_stageLayout = nullptr;
    QWidget* m_spinner = nullptr;
    AssetImage* m_image = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_stripDivider = nullptr;
    FilmStrip* m_strip = nullptr;
    QLabel* m_weight = nullptr;
    QToolButton* m_trash = nullptr;
    QToolButton* m_stars[5] = {};
    QLabel* m_counter = nullptr;
    QPushButton* m_deletionsButton = nullptr;
    QToolButton* m_metadataButton = nullptr;
    QWidget* m_metadataColumn = nullptr;
    MetadataPanel* m_metadataPanel = nullptr;
    QPointer<Loupe> m_loupe;
};

} // namespace corvellane
