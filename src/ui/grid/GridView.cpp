#include "ui/grid/GridView.h"

#include "model/FeatureIndex.h"
#include "model/Focus.h"
#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/system/Log.h"
#include "platform/system/Plural.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/GiveWayLayout.h"
#include "ui/common/Symbols.h"
#include "ui/common/Thumbnail.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace corvellane {

namespace {

const QString thumbKey = QStringLiteral("grid.thumb");
constexpr int headerHeight = 30;
// Tile states kept beyond those on screen, at the default tile size on a plain
// screen; larger tiles (or a denser screen) keep fewer, so the images they hold
// stay about as many bytes: at the largest size 600 would hold over half a gigabyte.
constexpr qsizetype keptOffScreen = 600;
constexpr double keptSide = 140;

qsizetype keptFor(double side, qreal scale)
{
    const double pixels = std::max(1.0, side * scale);
    return std::clamp(qsizetype(double(keptOffScreen) * (keptSide * keptSide) / (pixels * pixels)), qsizetype(100),
                      keptOffScreen);
}

QFont gridCaptionFont()
{
    return Appearance::caption();
}

QString gridShortID(const QString& id)
{
    return id.isEmpty() ? QStringLiteral("nil") : id.left(8);
}

} // namespace

GridView::GridView(PhotoLibrary* library, PerfMonitor* monitor, Filters* filters, FeatureIndex* features, Focus* focus,
                   Judgements* judgements, JudgedReviews* reviews, QWidget* parent, Settings* settings)
    : QWidget(parent)
    , m_library(library)
    , m_monitor(monitor)
    , m_filters(filters)
    , m_features(features)
    , m_focus(focus)
    , m_judgements(judgements)
    , m_reviews(reviews)
    , m_settings(settings ? settings : &Settings::shared())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildHeader();
    layout->addWidget(Divider::make(this));
    buildGroupBar();
    m_groupDivider = Divider::make(this);
    layout->addWidget(m_groupDivider);

    m_grid = new TileGrid(this);
    m_grid->setDelegate(this);
    m_grid->setFocusPolicy(Qt::StrongFocus);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->keyHandler = [this](QKeyEvent* event) { return handleKey(event); };
    layout->addWidget(m_grid, 1);
    buildEmptyState();

    readThumbSize();
    m_grid->setLookAhead(int(m_thumbSize));

    connect(m_reviews, &JudgedReviews::changed, this, &GridView::markJudgementsDirty);
    // A bulk mark over many photos ends turns after its key.
    connect(m_judgements, &Judgements::bulkMarked, this, [this](qint64 count) {
        m_lastMarked = count;
        updateBars();
    });

    for (auto signal :
         {&Filters::gradesChanged, &Filters::featureChanged, &Filters::measureChanged, &Filters::measureRangesChanged,
          &Filters::orderChanged, &Filters::thresholdChanged, &Filters::baseChanged, &Filters::activeChanged})
        connect(m_filters, signal, this, &GridView::markDirty);
    connect(m_filters, &Filters::reviewRevisionChanged, this, &GridView::markJudgementsDirty);
    connect(m_filters, &Filters::orderChanged, this, [this] {
        const int index = int(m_filters->order());
        if (m_orderMenu->currentIndex() != index)
            m_orderMenu->setCurrentIndex(index);
    });
    connect(m_features, &FeatureIndex::revisionChanged, this, &GridView::markDirty);
    connect(m_focus, &Focus::idChanged, this, &GridView::focusIDChanged);
    connect(m_focus, &Focus::selectionChanged, this, &GridView::selectionChanged);
    connect(m_settings, &Settings::changed, this, [this](const QString& key) {
        if (key == thumbKey)
            readThumbSize();
    });

    m_revealTimer.setSingleShot(true);
    m_revealTimer.setInterval(revealDelayMs);
    connect(&m_revealTimer, &QTimer::timeout, this, &GridView::reveal);

    connect(m_grid, &TileGrid::tileClicked, this, [this](qsizetype index, Qt::KeyboardModifiers modifiers) {
        ensureFresh();
        if (index < 0 || index >= m_visible.size())
            return;
        const QString id = m_visible[index].localIdentifier;
        if (modifiers & Qt::ControlModifier)
            toggle(id);
        else if (modifiers & Qt::ShiftModifier)
            extend(id);
        else
            pick(id);
    });
    connect(m_grid, &TileGrid::tileDoubleClicked, this, [this](qsizetype index) {
        ensureFresh();
        if (index >= 0 && index < m_visible.size())
            emit openRequested(m_visible[index]);
    });
    connect(m_grid, &TileGrid::hoveredHeaderChanged, this, [this](qsizetype section) {
        if (section >= 0 && size_t(section) < m_days.size())
            m_hoveredDay = m_days[size_t(section)].key;
        else
            m_hoveredDay.reset();
    });
    connect(m_grid, &TileGrid::headerClicked, this, [this](qsizetype section, QPoint position) {
        const auto button = dayButtonRect(section);
        const auto header = m_grid->shownHeader(section);
        if (button && header && button->contains(position + header->rect.topLeft()))
            selectDay(section);
    });

    m_confirm = [this](const Confirmation& question) {
        QMessageBox box(this);
        box.setWindowModality(Qt::WindowModal);
        box.setIcon(question.destructive ? QMessageBox::Warning : QMessageBox::Question);
        box.setText(question.title);
        if (!question.message.isEmpty())
            box.setInformativeText(question.message);
        QPushButton* accept = box.addButton(
            question.accept, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == accept;
    };

    refresh();
}

GridView::~GridView()
{
    m_grid->setDelegate(nullptr);
    m_tiles.clear(); // cancels what is still loading
}

// ---- building the chrome

void GridView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    m_orderMenu = new QComboBox(header);
    m_orderMenu->setAccessibleName(QStringLiteral("order"));
    m_orderMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Chosen with the pointer; the keys stay with the tiles, as with the bar's buttons.
    m_orderMenu->setFocusPolicy(Qt::NoFocus);
    for (const Filters::Order order : FilterChoice::allOrders())
        m_orderMenu->addItem(FilterChoice::rawValue(order));
    m_orderMenu->setCurrentIndex(int(m_filters->order()));
    connect(m_orderMenu, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && size_t(index) < FilterChoice::allOrders().size())
            m_filters->setOrder(FilterChoice::allOrders()[size_t(index)]);
    });
    m_hint = new QLabel(header);
    m_hint->setFont(gridCaptionFont());
    Appearance::setTextColour(m_hint, Appearance::secondaryText());
    row->addWidget(m_orderMenu);
    row->addWidget(m_hint);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(layout())->addWidget(header);
}

void GridView::buildGroupBar()
{
    m_groupBar = new QWidget(this);
    m_groupBar->setAutoFillBackground(true);
    QPalette palette = m_groupBar->palette();
    palette.setColor(QPalette::Window, Appearance::raisedFill);
    m_groupBar->setPalette(palette);
    auto* row = new QHBoxLayout(m_groupBar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);

    m_groupCount = new QLabel(m_groupBar);
    m_groupCount->setFont(Appearance::body(QFont::DemiBold));
    // The count is kept whole; its description ends in "…" before the way
    // into the deletion review goes, and the other buttons give way first,
    // so selecting never widens the window.
    m_groupDescription = new ElidedLabel(m_groupBar);
    Appearance::setTextColour(m_groupDescription, Appearance::secondaryText());
    m_lastMarkedLabel = new QLabel(m_groupBar);
    m_lastMarkedLabel->setFont(gridCaptionFont());
    Appearance::setTextColour(m_lastMarkedLabel, Appearance::secondaryText());

    const auto button = [this](const QString& text, const QString& symbol, const QColor& tint) {
        auto* b = new QPushButton(text, m_groupBar);
        if (!symbol.isEmpty())
            b->setIcon(Symbols::icon(symbol, tint.isValid() ? tint : Appearance::primaryText, 14));
        if (tint.isValid())
            Appearance::setTextColour(b, tint == Appearance::red ? Appearance::redText : tint);
        QFont font = b->font();
        font.setPixelSize(12);
        b->setFont(font);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    const QColor red = Appearance::red;
    m_deletionsButton = button(QString(), QStringLiteral("trash.fill"), red);
    connect(m_deletionsButton, &QPushButton::clicked, this, [this] {
        setShowingDeletions(true);
        emit deletionReviewRequested();
    });
    m_compareButton = button(QStringLiteral("compare selected"), QStringLiteral("rectangle.on.rectangle"), {});
    m_compareButton->setToolTip(QStringLiteral("C"));
    connect(m_compareButton, &QPushButton::clicked, this, &GridView::compare);
    m_deselectButton = button(QStringLiteral("deselect"), QString(), {});
    connect(m_deselectButton, &QPushButton::clicked, this, [this] { m_focus->setSelection({}); });

    m_rateButton = new QToolButton(m_groupBar);
    m_rateButton->setText(QStringLiteral("rate"));
    m_rateButton->setIcon(Symbols::icon(u"star", Appearance::primaryText, 14));
    m_rateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_rateButton->setPopupMode(QToolButton::InstantPopup);
    m_rateButton->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(m_rateButton);
    for (int stars = 5; stars >= 1; --stars) {
        QAction* item = menu->addAction(QString(stars, QChar(0x2605)));
        connect(item, &QAction::triggered, this, [this, stars] { requestRating(double(stars), targets()); });
    }
    QAction* zero = menu->addAction(QStringLiteral("0 \u2014 looked at, no good"));
    connect(zero, &QAction::triggered, this, [this] { requestRating(0.0, targets()); });
    menu->addSeparator();
    QAction* clear = menu->addAction(QStringLiteral("clear rating"));
    connect(clear, &QAction::triggered, this, [this] { requestRating(std::nullopt, targets()); });
    // Its title and icon show where the bar lends the menu to its overflow.
    menu->setTitle(m_rateButton->text());
    menu->setIcon(m_rateButton->icon());
    m_rateButton->setMenu(menu);

    m_unmarkButton = button(QStringLiteral("unmark"), QStringLiteral("arrow.uturn.backward"), {});
    connect(m_unmarkButton, &QPushButton::clicked, this, &GridView::unmarkTargets);
    m_markButton = button(QStringLiteral("mark for deletion"), QStringLiteral("trash"), red);
    connect(m_markButton, &QPushButton::clicked, this, &GridView::markTargets);

    row->addWidget(m_groupCount);
    row->addWidget(m_groupDescription);
    auto* buttons = new QWidget(m_groupBar);
    buttons->setObjectName(QStringLiteral("groupButtons"));
    m_groupButtons = new GiveWayLayout(buttons);
    m_groupButtons->setSpacing(10);
    for (QWidget* w : std::initializer_list<QWidget*>{m_lastMarkedLabel, m_deletionsButton, m_compareButton,
                                                      m_deselectButton, m_rateButton, m_unmarkButton, m_markButton}) {
        w->setParent(buttons);
        m_groupButtons->addWidget(w);
    }
    // Nothing else in the grid opens the review.
    m_groupButtons->keep(m_deletionsButton);

    // What gives way stays in reach: the same actions, by the same names, in a menu at the bar's end.
    m_overflowButton = new QToolButton(buttons);
    m_overflowButton->setObjectName(QStringLiteral("groupOverflow"));
    m_overflowButton->setIcon(Symbols::icon(u"ellipsis.circle", Appearance::primaryText, 14));
    m_overflowButton->setAccessibleName(QStringLiteral("more"));
    m_overflowButton->setToolTip(QStringLiteral("more"));
    m_overflowButton->setPopupMode(QToolButton::InstantPopup);
    m_overflowButton->setFocusPolicy(Qt::NoFocus);
    m_overflowMenu = new QMenu(m_overflowButton);
    m_overflowMenu->setToolTipsVisible(true);
    m_overflowButton->setMenu(m_overflowMenu);
    m_groupButtons->setOverflow(m_overflowButton);
    connect(m_groupButtons, &GiveWayLayout::arranged, this, &GridView::updateOverflow);
    connect(m_overflowMenu, &QMenu::aboutToShow, this, &GridView::updateOverflow);
    row->addWidget(buttons, 1);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_groupBar);
}

void GridView::buildEmptyState()
{
    m_empty = new QWidget(m_grid->viewport());
    auto* column = new QVBoxLayout(m_empty);
    column->setSpacing(8);
    auto* icon = new QLabel(m_empty);
    icon->setPixmap(
        Symbols::icon(u"line.3.horizontal.decrease.circle", Appearance::secondaryText(), 40).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Nothing matches"), m_empty);
    title->setFont(Appearance::title());
    title->setAlignment(Qt::AlignCenter);
    m_emptyNote = new QLabel(m_empty);
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setAlignment(Qt::AlignCenter);
    Appearance::setTextColour(m_emptyNote, Appearance::secondaryText());
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(m_emptyNote);
    m_empty->setMaximumWidth(420);
    // Centred between stretches, not by alignment: an aligned item is given the
    // height its wrapped note needs at the full width, and the note, laid out
    // narrower, would lose its last lines.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_empty);
    row->addStretch(1);
    auto* centre = new QVBoxLayout(m_grid->viewport());
    centre->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    m_empty->hide();
}

// ---- derived state

const QHash<QString, Review*>& GridView::reviewsByID() const
{
    return m_reviews->byID();
}

std::vector<Review*> GridView::marked() const
{
    return m_reviews->marked();
}

void GridView::markJudgementsDirty()
{
    if (!m_dirty)
        m_judgementsOnly = true;
    m_dirty = true;
    scheduleRefresh();
}

void GridView::selectionChanged()
{
    const QSet<QString>& now = m_focus->selection();
    const auto [first, end] = m_grid->shownItems();
    for (qsizetype i = first; i < end && i < m_visible.size(); ++i) {
        const QString& id = m_visible[i].localIdentifier;
        if (now.contains(id) != m_paintedSelection.contains(id))
            m_grid->updateTile(i);
    }
    m_paintedSelection = now;
    updateBars();
}

void GridView::markDirty()
{
    m_judgementsOnly = false;
    m_dirty = true;
    scheduleRefresh();
}

void GridView::scheduleRefresh()
{
    m_refreshTurn.schedule();
}

void GridView::ensureFresh()
{
    if (m_dirty)
        refresh();
}

const Filters::Photos& GridView::visible()
{
    ensureFresh();
    return m_visible;
}

const std::vector<GridView::Day>& GridView::days()
{
    ensureFresh();
    return m_days;
}

std::vector<GridView::Day> GridView::days(const Filters::Photos& photos)
{
    std::vector<Day> runs;
    const QDate distantPast(1, 1, 1);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const std::optional<double>& date = photos[i].creationDate;
        const QDate day = date && std::isfinite(*date)
            ? QDateTime::fromMSecsSinceEpoch(qint64(std::floor(*date * 1000.0))).date()
            : distantPast;
        if (runs.empty() || runs.back().key != day)
            runs.push_back({day, i, 0});
        ++runs.back().count;
    }
    return runs;
}

void GridView::refresh()
{
    m_dirty = false;
    const bool judgementsOnly = std::exchange(m_judgementsOnly, false);
    if (judgementsOnly && !m_filters->listFollowsJudgements() && m_grid->tileLayout().count() == m_visible.size()) {
        // A rating or a mark cannot move a photo in or out of this list: skip
        // the filter model's pass over the whole library.
        updateChangedTiles();
        updateBars();
        return;
    }
    const Filters::Photos fresh = m_filters->apply(m_reviews->byID(), *m_features);
    // The same photos in the same order: only judgements changed, so only the
    // tiles whose look changed are painted again.
    const bool sameList
        = fresh.items == m_visible.items || (fresh.items && m_visible.items && *fresh.items == *m_visible.items);
    const bool byDay = m_filters->order() == Filters::Order::day;
    m_visible = fresh;
    m_cursor.setList(m_visible);
    if (sameList && byDay == !m_days.empty() && m_grid->tileLayout().count() == m_visible.size()) {
        updateChangedTiles();
    } else {
        m_days = byDay ? days(m_visible) : std::vector<Day>{};
        std::vector<qsizetype> sections;
        sections.reserve(m_days.size());
        for (const Day& day : m_days)
            sections.push_back(day.count);
        m_grid->setItems(m_visible.size(), sections);
        syncShown();
        m_paintedSelection = m_focus->selection();
        m_grid->viewport()->update();
    }
    updateBars();
    updateEmptyState();
}

void GridView::updateChangedTiles()
{
    const auto [first, end] = m_grid->shownItems();
    for (qsizetype i = first; i < end && i < m_visible.size(); ++i) {
        const QString& id = m_visible[i].localIdentifier;
        const auto tile = m_tiles.value(id);
        if (!tile)
            continue;
        const Review* review = m_reviews->review(id);
        const int rating = review ? int(review->stars()) : 0;
        const bool marked = review && review->markedForDeletion();
        if (tile->lastLook().rating != rating || tile->lastLook().isMarkedForDeletion != marked)
            m_grid->updateTile(i);
    }
}

int GridView::columns() const
{
    // The columns the layout really shows, so up and down land straight above and below.
    return std::max(1, m_grid->tileLayout().columns());
}

void GridView::readThumbSize()
{
    const double value = m_settings->doubleValue(thumbKey, defaultThumbSize);
    // A value no slider gives (not a number, absurd sizes) keeps the last size.
    if (!std::isfinite(value) || value < 16 || value > 2000)
        return;
    m_thumbSize = value;
    TileLayout::Params params = m_grid->params();
    params.minSide = int(std::lround(value));
    params.spacing = 3;
    params.margin = 3;
    params.headerHeight = headerHeight;
    m_grid->setParams(params);
    m_grid->setLookAhead(int(value));
    syncShown();
}

// ---- tiles

Thumbnail* GridView::thumbnail(const QString& id) const
{
    return m_tiles.value(id).get();
}

void GridView::shownItemsChanged(qsizetype, qsizetype)
{
    syncShown();
}

void GridView::syncShown()
{
    const auto [first, end] = m_grid->shownItems();
    QSet<QString> shown;
    shown.reserve(end - first);
    const qreal scale = devicePixelRatioF();
    ++m_shownStamp;
    // The newest request is decoded first: the view's tiles are asked for from its
    // end, so its first tiles come first, and the rows ahead only once the view is
    // complete (asked for sooner, a row coming into the look-ahead would be decoded
    // before the view's tiles still waiting).
    const auto [inViewFirst, inViewEnd] = m_grid->viewItems();
    std::vector<Thumbnail*> inView;
    for (qsizetype i = first; i < end && i < m_visible.size(); ++i) {
        const Asset& asset = m_visible[i];
        const QString& id = asset.localIdentifier;
        shown.insert(id);
        auto& tile = m_tiles[id];
        if (!tile) {
            tile = std::make_shared<Thumbnail>(asset, m_library, m_monitor);
            tile->onChange = [this, id] {
                // Only the tile of this photo, wherever it is now.
                const auto [f, e] = m_grid->shownItems();
                for (qsizetype j = f; j < e && j < m_visible.size(); ++j) {
                    if (m_visible[j].localIdentifier == id) {
                        m_grid->updateTile(j);
                        break;
                    }
                }
                askAhead();
            };
        } else {
            tile->setAsset(asset);
        }
        m_lastShown.insert(id, m_shownStamp);
        const bool isNew = !m_shownIDs.contains(id);
        if (i >= inViewFirst && i < inViewEnd) {
            // Also a tile of the rows ahead that the view has grown or moved over.
            if (m_aheadWaiting.remove(id) || isNew)
                inView.push_back(tile.get());
        } else if (isNew) {
            m_aheadWaiting.insert(id);
        }
    }
    for (auto it = inView.rbegin(); it != inView.rend(); ++it)
        (*it)->appear(m_thumbSize, scale, true);
    for (const QString& id : std::as_const(m_shownIDs))
        if (!shown.contains(id)) {
            m_aheadWaiting.remove(id);
            if (const auto tile = m_tiles.value(id))
                tile->disappear();
        }
    m_shownIDs = std::move(shown);
    prune();
    askAhead();
}

void GridView::askAhead()
{
    if (m_aheadWaiting.isEmpty())
        return;
    const auto [first, end] = m_grid->viewItems();
    for (qsizetype i = first; i < end && i < m_visible.size(); ++i) {
        const auto tile = m_tiles.value(m_visible[i].localIdentifier);
        if (tile && !tile->isSettled())
            return;
    }
    const qreal scale = devicePixelRatioF();
    for (const QString& id : std::exchange(m_aheadWaiting, {}))
        if (const auto tile = m_tiles.value(id))
            tile->appear(m_thumbSize, scale, true);
}

void GridView::prune()
{
    const qsizetype kept = keptFor(m_thumbSize, devicePixelRatioF());
    if (m_tiles.size() <= m_shownIDs.size() + kept * 3 / 2)
        return;
    // Drop the tiles seen longest ago, as a lazy grid lets go of far-away cells.
    std::vector<std::pair<quint64, QString>> old;
    old.reserve(size_t(m_tiles.size()));
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
        if (!m_shownIDs.contains(it.key()))
            old.emplace_back(m_lastShown.value(it.key()), it.key());
    const size_t drop = old.size() > size_t(kept) ? old.size() - size_t(kept) : 0;
    std::nth_element(old.begin(), old.begin() + qsizetype(drop), old.end());
    for (size_t i = 0; i < drop; ++i) {
        m_tiles.remove(old[i].second);
        m_lastShown.remove(old[i].second);
    }
}

Thumbnail::Look GridView::lookOf(qsizetype index, const QString& id)
{
    Thumbnail::Look look;
    const Review* review = m_reviews->review(id);
    look.rating = review ? int(review->stars()) : 0;
    look.isMarkedForDeletion = review && review->markedForDeletion();
    look.isFocus = m_focus->id() == id;
    look.isSelected = m_focus->selection().contains(id);
    look.hovering = m_grid->hoveredTile() == index;
    if (look.hovering || look.isFocus)
        look.badge = m_filters->badge(id, *m_features).value_or(QString());
    look.accent = palette().color(QPalette::Highlight);
    return look;
}

void GridView::paintTile(QPainter& painter, qsizetype index, const QRect& rect)
{
    if (index < 0 || index >= m_visible.size())
        return;
    const QString& id = m_visible[index].localIdentifier;
    const Thumbnail::Look look = lookOf(index, id);
    if (const auto tile = m_tiles.value(id)) {
        tile->paint(painter, rect, look);
    } else {
        Thumbnail placeholder(m_visible[index], nullptr, nullptr);
        placeholder.paint(painter, rect, look);
    }
}

QString GridView::dateText(const QDate& day)
{
    // Day, full month and year in the order the user's locale writes dates.
    const QLocale locale;
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    const bool monthFirst = shortFormat.indexOf(u'M') >= 0 && shortFormat.indexOf(u'M') < shortFormat.indexOf(u'd');
    return locale.toString(day, monthFirst ? QStringLiteral("MMMM d, yyyy") : QStringLiteral("d MMMM yyyy"));
}

std::optional<QRect> GridView::dayButtonRect(qsizetype section) const
{
    const auto header = m_grid->shownHeader(section);
    if (!header || section < 0 || size_t(section) >= m_days.size())
        return std::nullopt;
    const QFontMetrics metrics(gridCaptionFont());
    const int width = metrics.horizontalAdvance(QStringLiteral("select day")) + 8;
    const QRect& r = header->rect;
    return QRect(r.right() - 12 - width, r.top() + 4, width, r.height() - 8);
}

void GridView::paintHeader(QPainter& painter, qsizetype section, const QRect& rect, bool hovered)
{
    if (section < 0 || size_t(section) >= m_days.size())
        return;
    const Day& day = m_days[size_t(section)];
    painter.save();
    painter.fillRect(rect, Appearance::headerFill);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), Appearance::hairline);
    const QFont dateFont = Appearance::callout(QFont::DemiBold);
    painter.setFont(dateFont);
    painter.setPen(Appearance::brightText);
    const QString date = dateText(day.key);
    const QRect text = rect.adjusted(12, 7, -12, -7);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, date);
    const int dateWidth = QFontMetrics(dateFont).horizontalAdvance(date);
    painter.setFont(gridCaptionFont());
    painter.setPen(Appearance::secondaryText());
    painter.drawText(text.adjusted(dateWidth + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     dayCount(qint64(day.count)));
    if (hovered && m_hoveredDay == day.key) {
        if (const auto button = dayButtonRect(section)) {
            painter.setPen(palette().color(QPalette::Highlight));
            painter.drawText(button->translated(0, rect.top() - button->top() + 4).adjusted(0, 0, 0, 0),
                             Qt::AlignCenter, QStringLiteral("select day"));
        }
    }
    painter.restore();
}

// ---- bars

QStringList GridView::targets()
{
    ensureFresh();
    return m_cursor.targets();
}

qsizetype GridView::toDeleteCount() const
{
    return m_reviews->toDeleteCount();
}

void GridView::updateBars()
{
    const Filters::Order order = m_filters->order();
    m_hint->setText(order == Filters::Order::library ? QStringLiteral("library order")
                                                     : QStringLiteral("\u201Cnext\u201D follows the same queue"));
    if (m_orderMenu->currentIndex() != int(order))
        m_orderMenu->setCurrentIndex(int(order));

    const QSet<QString>& selection = m_focus->selection();
    const bool shown = m_filters->isActive() || !selection.isEmpty();
    m_groupBar->setVisible(shown);
    m_groupDivider->setVisible(shown);
    if (!shown)
        return;
    const qsizetype visibleCount = m_visible.size();
    const qsizetype targetCount = selection.isEmpty() ? visibleCount : selection.size();
    m_groupCount->setText(QString::number(targetCount));
    if (!selection.isEmpty())
        m_groupDescription->setText(QStringLiteral("selected \u00B7 %1 in this filter").arg(visibleCount));
    else
        m_groupDescription->setText(visibleCount == 1 ? QStringLiteral("photo in this filter")
                                                      : QStringLiteral("photos in this filter"));
    m_lastMarkedLabel->setVisible(m_lastMarked.has_value());
    if (m_lastMarked)
        m_lastMarkedLabel->setText(QStringLiteral("marked %1").arg(*m_lastMarked));
    const qsizetype toDelete = toDeleteCount();
    m_deletionsButton->setVisible(toDelete > 0);
    m_deletionsButton->setText(QStringLiteral("%1 to delete").arg(toDelete));
    m_compareButton->setEnabled(visibleCount >= 2);
    m_deselectButton->setVisible(!selection.isEmpty());
    m_rateButton->setEnabled(targetCount > 0);
    m_markButton->setEnabled(targetCount > 0);
    bool anyMarked = false;
    const QSet<QString>& markedIDs = m_reviews->markedIDs();
    if (!markedIDs.isEmpty()) {
        if (!selection.isEmpty()) {
            for (const QString& id : selection)
                if ((anyMarked = markedIDs.contains(id)))
                    break;
        } else {
            for (qsizetype i = 0; i < visibleCount && !anyMarked; ++i)
                anyMarked = markedIDs.contains(m_visible[i].localIdentifier);
        }
    }
    m_unmarkButton->setVisible(anyMarked);
    updateOverflow();
}

void GridView::updateOverflow()
{
    m_overflowMenu->clear();
    m_rateButton->menu()->setEnabled(m_rateButton->isEnabled());
    for (QWidget* control : m_groupButtons->givenWay()) {
        if (control == m_rateButton) {
            // The rate menu itself, so its items act just as they do from the bar.
            m_overflowMenu->addMenu(m_rateButton->menu());
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            QAction* item = m_overflowMenu->addAction(button->icon(), button->text());
            item->setToolTip(button->toolTip());
            item->setEnabled(button->isEnabled());
            connect(item, &QAction::triggered, button, &QAbstractButton::click);
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            m_overflowMenu->addAction(label->text())->setEnabled(false);
        }
    }
}

void GridView::updateEmptyState()
{
    m_empty->setVisible(m_visible.isEmpty());
    m_emptyNote->setText(emptyNote());
}

QString GridView::emptyNote() const
{
    if (m_filters->axis() != Filters::Axis::none && m_features->rows().isEmpty())
        return QStringLiteral("No measures yet. Corvellane Exporter reads them on the computer that holds your "
                              "photos; they arrive here by sync.");
    return QStringLiteral("No photo matches the filter.");
}

QString GridView::ratingQuestion() const
{
    if (!m_pendingRating)
        return QString();
    const qint64 count = m_pendingRating->targets.size();
    if (!m_pendingRating->value)
        return plural(count, QStringLiteral("Clear the rating of the %n photo in this filter?"),
                      QStringLiteral("Clear the rating of all %n photos in this filter?"));
    return plural(count, QStringLiteral("Rate the %n photo in this filter "),
                  QStringLiteral("Rate all %n photos in this filter "))
        + QString::number(qint64(std::lround(*m_pendingRating->value))) + QStringLiteral("?");
}

QString GridView::dayCount(qint64 photos)
{
    return plural(photos, QStringLiteral("%n photo"), QStringLiteral("%n photos"));
}

GridView::Confirmation GridView::markQuestion(qint64 photos)
{
    return {
        plural(photos, QStringLiteral("Mark %n photo for deletion?"), QStringLiteral("Mark %n photos for deletion?")),
        plural(photos,
               QStringLiteral("Nothing disappears yet. The photo goes to the deletion review, where you can unmark "
                              "or delete it."),
               QStringLiteral("Nothing disappears yet. The photos go to the deletion review, where you can unmark "
                              "or delete them.")),
        QStringLiteral("Mark %1").arg(photos), true};
}

bool GridView::confirm(const Confirmation& question)
{
    return m_confirm && m_confirm(question);
}

void GridView::requestRating(std::optional<double> value, const QStringList& ids)
{
    if (!m_focus->selection().isEmpty()) {
        applyRating(value, ids);
        return;
    }
    // The whole filter: ask first, and act on exactly the photos the question counted.
    m_pendingRating = PendingRating{value, ids};
    const bool accepted
        = confirm({ratingQuestion(), QString(), value ? QStringLiteral("Rate") : QStringLiteral("Clear"), false});
    const PendingRating pending = *m_pendingRating;
    m_pendingRating.reset();
    if (accepted)
        applyRating(pending.value, pending.targets);
}

void GridView::markTargets()
{
    // The targets are taken when the question opens: the answer acts on the
    // photos it counted, whatever changes while it is open.
    const QStringList ids = targets();
    if (ids.isEmpty())
        return;
    m_confirming = true;
    const bool accepted = confirm(markQuestion(ids.size()));
    m_confirming = false;
    if (!accepted)
        return;
    m_judgements->markMany(ids, true);
    updateBars();
}

void GridView::unmarkTargets()
{
    m_judgements->markMany(targets(), false);
}

void GridView::setShowingDeletions(bool value)
{
    m_showingDeletions = value;
}

void GridView::selectDay(qsizetype section)
{
    ensureFresh();
    if (section < 0 || size_t(section) >= m_days.size())
        return;
    const Day& day = m_days[size_t(section)];
    m_cursor.selectRange(day.start, day.count);
}

// ---- focus, selection and keys

qsizetype GridView::indexOf(const QString& id)
{
    ensureFresh();
    return m_cursor.indexOf(id);
}

std::optional<Asset> GridView::current()
{
    ensureFresh();
    return m_cursor.current();
}

void GridView::move(int delta)
{
    ensureFresh();
    m_grid->setFocus();
    m_cursor.move(delta);
}

void GridView::pick(const QString& id)
{
    m_grid->setFocus();
    m_cursor.pick(id);
}

void GridView::toggle(const QString& id)
{
    m_cursor.toggle(id);
}

void GridView::extend(const QString& id)
{
    ensureFresh();
    // Without a photo to extend from it is a plain click, which takes the keyboard.
    if (!m_cursor.extend(id))
        m_grid->setFocus();
}

void GridView::selectAllPhotos()
{
    ensureFresh();
    m_cursor.selectAll();
}

QString GridView::next(const QString& after, const QStringList& ids)
{
    if (ids.isEmpty())
        return after;
    const qsizetype i = ids.indexOf(after);
    if (i < 0)
        return ids.first();
    return i + 1 < ids.size() ? ids[i + 1] : ids[i];
}

void GridView::compare()
{
    ensureFresh();
    if (m_visible.size() < 2)
        return;
    QStringList ids;
    ids.reserve(m_visible.size());
    for (qsizetype i = 0; i < m_visible.size(); ++i)
        ids.append(m_visible[i].localIdentifier);
    const QSet<QString>& selection = m_focus->selection();
    QStringList chosen;
    if (!selection.isEmpty())
        for (const QString& id : std::as_const(ids))
            if (selection.contains(id))
                chosen.append(id);
    QString a, b;
    if (chosen.isEmpty()) {
        a = ids.contains(m_focus->id()) ? m_focus->id() : ids.first();
        b = next(a, ids);
    } else if (chosen.size() == 1) {
        a = chosen.first();
        b = next(a, ids);
    } else {
        a = chosen[0];
        b = chosen[1];
    }
    emit compareRequested(m_visible, a, b);
}

void GridView::applyRating(std::optional<double> value, const QStringList& ids)
{
    m_judgements->rateMany(ids, value);
}

void GridView::toggleMark(const QString& id)
{
    m_judgements->toggleDeletion(id);
}

void GridView::markSelected(const QStringList& ids)
{
    m_judgements->toggleDeletion(ids);
    updateBars();
}

bool GridView::handleKey(QKeyEvent* event)
{
    ensureFresh();
    if (event->matches(QKeySequence::SelectAll)) {
        selectAllPhotos();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        move(GridCursor::delta(GridCursor::Arrow::left, columns()));
        return true;
    case Qt::Key_Right:
        move(GridCursor::delta(GridCursor::Arrow::right, columns()));
        return true;
    case Qt::Key_Up:
        move(GridCursor::delta(GridCursor::Arrow::up, columns()));
        return true;
    case Qt::Key_Down:
        move(GridCursor::delta(GridCursor::Arrow::down, columns()));
        return true;
    case Qt::Key_Escape:
        if (m_focus->selection().isEmpty())
            return false;
        m_focus->setSelection({});
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (const auto photo = current())
            emit openRequested(*photo);
        return true;
    default:
        return handleCharacter(event);
    }
}

bool GridView::handleCharacter(QKeyEvent* event)
{
    // Keys with a command modifier belong to the window's shortcuts.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    const std::optional<Asset> photo = current();
    if (!photo)
        return false;
    const Filters::Photos list = m_visible; // as it was when the key was pressed
    const qsizetype before = indexOf(m_focus->id());
    const QString id = photo->localIdentifier;
    const bool digit = c >= u'0' && c <= u'5';
    const bool markKey = c == u'x' || c == u'X';
    const bool compareKey = c == u'c' || c == u'C';
    if (!digit && !markKey && !compareKey)
        return false;

    const QSet<QString>& selection = m_focus->selection();
    QString actedOn = id;
    qsizetype after = before;
    if (selection.size() > 1 && (digit || markKey)) {
        const QStringList ids(selection.cbegin(), selection.cend());
        actedOn = QStringLiteral("%1 selected").arg(ids.size());
        if (digit)
            applyRating(double(c.digitValue()), ids);
        else
            markSelected(ids);
    } else if (digit) {
        m_judgements->rate(id, double(c.digitValue()));
        m_grid->setFocus();
        after = m_cursor.moveIn(list, 1);
    } else if (markKey) {
        toggleMark(id);
    } else {
        compare();
    }
    if (!compareKey) {
        Trace::event(QStringLiteral("grid key %1 on %2 index %3\u2192%4 of %5")
                         .arg(c)
                         .arg(selection.size() > 1 ? actedOn : gridShortID(id))
                         .arg(before)
                         .arg(after)
                         .arg(list.size()));
    }
    return true;
}

void GridView::focusIDChanged()
{
    // Repaint just the tiles that lose and gain the focus.
    const auto [first, end] = m_grid->shownItems();
    const QString now = m_focus->id();
    for (qsizetype i = first; i < end && i < m_visible.size(); ++i) {
        const QString& id = m_visible[i].localIdentifier;
        if (id == now || id == m_previousFocusID)
            m_grid->updateTile(i);
    }
    m_previousFocusID = now;
    // A quick run of focus changes scrolls once, to the last one.
    m_revealTimer.start();
}

void GridView::reveal()
{
    const qsizetype index = indexOf(m_focus->id());
    if (index >= 0)
        m_grid->centreOn(index, revealAnimationMs);
}

void GridView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Take the keyboard on the next turn, once the window has settled.
    QMetaObject::invokeMethod(
        m_grid, [grid = m_grid] { grid->setFocus(); }, Qt::QueuedConnection);
    if (m_focus->hasID())
        m_revealTimer.start();
}

} // namespace corvellane
