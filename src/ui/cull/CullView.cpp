#include "ui/cull/CullView.h"

#include "metadata/MetadataIndex.h"
#include "model/FeatureIndex.h"
#include "model/Focus.h"
#include "model/PhotoPosition.h"
#include "model/Review.h"
#include "photos/AssetFacts.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"
#include "ui/common/Divider.h"
#include "ui/common/GiveWayLayout.h"
#include "ui/common/Symbols.h"
#include "ui/cull/FilmStrip.h"
#include "ui/cull/Loupe.h"
#include "ui/metadata/MetadataPanel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvellane {

namespace {

// Photos remembered as asked for ahead: the neighbours of a few steps.
constexpr qsizetype cachedAheadMemory = 10;

QFont cullFont(int pixels, bool fixedDigits = false)
{
    QFont font;
    font.setPixelSize(pixels);
    if (fixedDigits)
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

QString cullShortID(const QString& id)
{
    return id.isEmpty() ? QStringLiteral("nil") : id.left(8);
}

// A widget the user types into: the view never takes the keyboard from one.
bool isTextInput(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return widget->testAttribute(Qt::WA_InputMethodEnabled);
}

QWidget* barWidget(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, Appearance::barFill);
    bar->setPalette(palette);
    return bar;
}

} // namespace

const QString CullView::keyHelp = QStringLiteral("1\u20135 rate \u00B7 \u2212/+ nudge \u00B7 Z 1:1 preview \u00B7 X to "
                                                 "delete \u00B7 T strip \u00B7 I metadata \u00B7 "
                                                 "\u2190/\u2192 navigate");
const QString CullView::stripKey = QStringLiteral("cull.showingStrip");
const QString CullView::metadataKey = QStringLiteral("cull.showingMetadata");

CullView::CullView(PhotoLibrary* library, Filters* filters, PerfMonitor* monitor, FeatureIndex* features, Focus* focus,
                   Judgements* judgements, JudgedReviews* reviews, QWidget* parent, Settings* settings)
    : QWidget(parent)
    , m_library(library)
    , m_filters(filters)
    , m_monitor(monitor)
    , m_features(features)
    , m_focus(focus)
    , m_judgements(judgements)
    , m_reviews(reviews)
    , m_context(judgements->context())
    , m_settings(settings ? settings : &Settings::shared())
    , m_metadata(std::make_unique<MetadataIndex>())
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Appearance::photoBackdrop);
    setPalette(black);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildToolbar());
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildStage();
    column->addWidget(m_stage, 1);
    m_stripDivider = Divider::make(this);
    column->addWidget(m_stripDivider);
    m_strip = new FilmStrip(m_library, m_monitor, this);
    m_strip->setSide(stripSide);
    m_strip->setBadge([this](const QString& id) { return m_filters->badge(id, *m_features); });
    connect(m_strip, &FilmStrip::picked, this, &CullView::pick);
    column->addWidget(m_strip);
    column->addWidget(buildFooter());
    body->addLayout(column, 1);
    buildMetadataColumn();
    body->addWidget(m_metadataColumn);
    outer->addLayout(body, 1);

    // The store's save already told the filters that Reviews changed; hidden,
    // the view reads the list afresh when shown.
    connect(m_reviews, &JudgedReviews::changed, this, &CullView::scheduleRefresh);

    // A new choice of grades, condition or order starts again at the first photo.
    for (auto signal : {&Filters::gradesChanged, &Filters::featureChanged, &Filters::orderChanged})
        connect(m_filters, signal, this, &CullView::listReset);
    for (auto signal : {&Filters::baseChanged, &Filters::measureChanged, &Filters::measureRangesChanged,
                        &Filters::thresholdChanged, &Filters::reviewRevisionChanged})
        connect(m_filters, signal, this, &CullView::scheduleRefresh);
    connect(m_features, &FeatureIndex::revisionChanged, this, &CullView::scheduleRefresh);
    connect(m_focus, &Focus::idChanged, this, &CullView::focusIDChanged);
    connect(m_settings, &Settings::changed, this, &CullView::settingChanged);
    connect(&m_cursor, &CullCursor::indexChanged, this, [this] {
        emit indexChanged();
        scheduleIndexTask();
    });

    // The first read of the list takes it as it is: the view starts at the first photo.
    workingSet();
    render();
}

CullView::~CullView()
{
    if (m_loupe)
        delete m_loupe.data();
}

// ---- building

QWidget* CullView::buildToolbar()
{
    QWidget* bar = barWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    row->addStretch(1);
    const QColor red = Appearance::red;
    m_deletionsButton = new QPushButton(bar);
    m_deletionsButton->setIcon(Symbols::icon(u"trash", red, 14));
    m_deletionsButton->setToolTip(tr("Review the photos marked for deletion"));
    m_deletionsButton->setFocusPolicy(Qt::NoFocus);
    Appearance::setTextColour(m_deletionsButton, red);
    connect(m_deletionsButton, &QPushButton::clicked, this, [this] { setShowingDeletions(true); });
    m_metadataButton = new QToolButton(bar);
    m_metadataButton->setText(tr("metadata"));
    m_metadataButton->setIcon(Symbols::icon(u"sidebar.trailing", Appearance::primaryText, 14));
    m_metadataButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_metadataButton->setToolTip(tr("Metadata panel (key I)"));
    m_metadataButton->setFocusPolicy(Qt::NoFocus);
    m_metadataButton->setAutoRaise(true);
    connect(m_metadataButton, &QToolButton::clicked, this, [this] { setShowingMetadata(!isShowingMetadata()); });
    row->addWidget(m_deletionsButton);
    row->addWidget(m_metadataButton);
    return bar;
}

void CullView::buildStage()
{
    m_stage = new QWidget(this);
    m_stage->setMouseTracking(true);
    m_stage->setAutoFillBackground(true);
    QPalette black = m_stage->palette();
    black.setColor(QPalette::Window, Appearance::photoBackdrop);
    m_stage->setPalette(black);
    m_stage->setMinimumSize(200, 150);
    m_stage->installEventFilter(this);
    m_stageLayout = new QStackedLayout(m_stage);

    // The pointer and the clicks belong to the stage itself, whatever it shows.
    m_spinner = new QWidget(m_stage);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* spin = new QVBoxLayout(m_spinner);
    auto* progress = new QProgressBar(m_spinner);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 8);
    spin->addWidget(progress, 0, Qt::AlignCenter);

    m_image = new AssetImage(m_library, m_stage);
    m_image->setTargetSize(stageTarget);
    m_image->setChrome(true);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_empty = new QWidget(m_stage);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(8);
    empty->addStretch(1);
    auto* icon = new QLabel(m_empty);
    icon->setPixmap(
        Symbols::icon(u"line.3.horizontal.decrease.circle", Appearance::secondaryText(), 40).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(tr("Empty"), m_empty);
    QFont titleFont = cullFont(18);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    Appearance::setTextColour(title, Appearance::brightText);
    auto* description = new QLabel(tr("No photo matches the filter."), m_empty);
    description->setAlignment(Qt::AlignCenter);
    Appearance::setTextColour(description, Appearance::secondaryText());
    empty->addWidget(icon);
    empty->addWidget(title);
    empty->addWidget(description);
    empty->addStretch(1);

    m_stageLayout->addWidget(m_spinner);
    m_stageLayout->addWidget(m_image);
    m_stageLayout->addWidget(m_empty);
    m_stageLayout->setCurrentWidget(m_spinner);
}

QWidget* CullView::buildFooter()
{
    QWidget* footer = barWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(18);

    auto* stars = new QWidget(footer);
    auto* starRow = new QHBoxLayout(stars);
    starRow->setContentsMargins(0, 0, 0, 0);
    starRow->setSpacing(3);
    m_weight = new QLabel(stars);
    m_weight->setFont(cullFont(11, true));
    m_weight->setContentsMargins(0, 0, 4, 0);
    Appearance::setTextColour(m_weight, Appearance::secondaryText());
    starRow->addWidget(m_weight);
    const auto gradeButton = [stars] {
        auto* b = new QToolButton(stars);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(15, 15));
        b->setStyleSheet(QStringLiteral("QToolButton { padding: 4px 3px; border: none; }"));
        return b;
    };
    m_trash = gradeButton();
    connect(m_trash, &QToolButton::clicked, this, [this] { toggleDeletion(false); });
    starRow->addWidget(m_trash);
    for (int n = 1; n <= 5; ++n) {
        m_stars[n - 1] = gradeButton();
        connect(m_stars[n - 1], &QToolButton::clicked, this, [this, n] { starClicked(n); });
        starRow->addWidget(m_stars[n - 1]);
    }

    auto* help = new QLabel(keyHelp, footer);
    help->setFont(cullFont(11));
    Appearance::setTextColour(help, Appearance::secondaryText());
    m_counter = new QLabel(footer);
    m_counter->setFont(cullFont(13, true));
    Appearance::setTextColour(m_counter, Appearance::secondaryText());

    row->addWidget(stars);
    // The key help gives way before the counter, and both before the stars,
    // so the footer never sets the window's narrowest width.
    auto* trailing = new QWidget(footer);
    auto* giveWay = new GiveWayLayout(trailing);
    giveWay->setSpacing(18);
    help->setParent(trailing);
    m_counter->setParent(trailing);
    giveWay->addWidget(help);
    giveWay->addWidget(m_counter);
    row->addWidget(trailing, 1);
    return footer;
}

void CullView::buildMetadataColumn()
{
    m_metadataColumn = barWidget(this);
    m_metadataColumn->setMinimumWidth(220);
    m_metadataColumn->setMaximumWidth(420);
    m_metadataColumn->setFixedWidth(280);
    auto* column = new QVBoxLayout(m_metadataColumn);
    column->setContentsMargins(0, 0, 0, 0);
    // The panel of the cull view's own index; a value chosen there searches and leaves.
    m_metadataPanel = new MetadataPanel(m_metadata.get(), m_context, m_metadataColumn);
    m_metadataPanel->setOnSearch([this](const QString& value) { search(value); });
    column->addWidget(m_metadataPanel, 1);
}

// ---- derived values

QHash<QString, Review*> CullView::byID()
{
    return m_memo.value(&TurnMemo::byID, [this] { return m_reviews->byID(); });
}

Filters::Photos CullView::workingSet()
{
    if (m_memo.workingSet)
        return *m_memo.workingSet;
    const Filters::Photos list = m_memo.value(&TurnMemo::workingSet, [this] {
        const QHash<QString, Review*> reviews = byID();
        return m_filters->apply(reviews, *m_features);
    });
    // Whoever reads the list first in a turn finds the view already back on
    // its anchor: no later read (the index task writing the focus) may see
    // the old position in a list that has moved.
    m_cursor.realign(list, m_filters->base().size(), [this](const QString& id) { return bool(m_library->asset(id)); });
    return list;
}

std::optional<Asset> CullView::current()
{
    return m_cursor.current(workingSet());
}

Review* CullView::currentReview()
{
    const std::optional<Asset> photo = current();
    if (!photo)
        return nullptr;
    return byID().value(photo->localIdentifier);
}

QString CullView::counterText()
{
    const qsizetype count = workingSet().size();
    const qsizetype position = count == 0 ? 0 : m_cursor.index() + 1;
    return QStringLiteral("%1 / %2").arg(qint64(position)).arg(qint64(count));
}

QString CullView::weightText()
{
    const Review* review = currentReview();
    if (!review || !review->isRated())
        return QString();
    return QString::asprintf("%.2f", review->weight());
}

QWidget* CullView::currentStagePart() const
{
    return m_stageLayout->currentWidget();
}

QToolButton* CullView::starButton(int n) const
{
    return n >= 1 && n <= 5 ? m_stars[n - 1] : nullptr;
}

bool CullView::isShowingStrip() const
{
    return m_settings->boolValue(stripKey, true);
}

void CullView::setShowingStrip(bool value)
{
    m_settings->setBool(stripKey, value);
}

bool CullView::isShowingMetadata() const
{
    return m_settings->boolValue(metadataKey, true);
}

void CullView::setShowingMetadata(bool value)
{
    m_settings->setBool(metadataKey, value);
}

qsizetype CullView::markedCount() const
{
    return m_reviews->toDeleteCount();
}

// ---- changes

void CullView::settingChanged(const QString& key)
{
    if (key != stripKey && key != metadataKey)
        return;
    if (key == metadataKey && !isShowingMetadata())
        takeKeyboard(false);
    render();
}

void CullView::listReset()
{
    // Hidden, the view has no place to keep: showing it places it anew.
    if (!isVisible())
        return;
    m_cursor.reset();
    scheduleRefresh();
}

void CullView::scheduleRefresh()
{
    if (!isVisible())
        return;
    m_refreshTurn.schedule();
}

void CullView::refresh()
{
    // A turn of its own: whatever was read earlier is read afresh.
    m_memo.clear();
    const Filters::Photos list = workingSet();
    // The loupe keeps the photo it opened on, and goes when that photo does.
    if (m_loupe && positionIn(list, m_loupe->asset().localIdentifier) < 0)
        setShowingLoupe(false);
    render();
}

void CullView::scheduleIndexTask()
{
    m_indexTurn.schedule();
}

void CullView::runIndexTask()
{
    // Hidden, the focus belongs to the screen that is shown.
    if (!m_positioned || !isVisible())
        return;
    prefetchNeighbours();
    const std::optional<Asset> photo = current();
    // The photo on the stage now, not the one of the index change: keys may
    // have moved on since.
    m_wroteFocus = photo ? photo->localIdentifier : QString();
    m_focus->setID(m_wroteFocus);
}

void CullView::focusIDChanged()
{
    // Our own write heard back may be a photo already left behind by the
    // next keys: only a focus set elsewhere moves the view.
    if (m_focus->id() == m_wroteFocus && m_focus->hasID())
        return;
    scheduleFocusTask();
}

void CullView::scheduleFocusTask()
{
    m_focusTurn.schedule();
}

void CullView::runFocusTask()
{
    if (!isVisible())
        return;
    takeKeyboard(false);
    if (!m_focus->hasID())
        return;
    const std::optional<Asset> photo = current();
    if (photo && photo->localIdentifier == m_focus->id())
        return;
    // A photo focused elsewhere comes onto the stage when the list holds it.
    if (m_cursor.moveTo(workingSet(), m_focus->id()))
        render();
}

// ---- drawing the state

void CullView::render()
{
    const Filters::Photos list = workingSet();
    const std::optional<Asset> photo = current();
    Review* review = currentReview();

    if (!m_positioned) {
        m_stageLayout->setCurrentWidget(m_spinner);
    } else if (photo) {
        m_image->setAsset(*photo);
        m_stageLayout->setCurrentWidget(m_image);
    } else {
        m_stageLayout->setCurrentWidget(m_empty);
    }

    const bool strip = isShowingStrip();
    m_strip->setVisible(strip);
    m_stripDivider->setVisible(strip);
    if (strip) {
        m_strip->setAssets(list);
        m_strip->setIndex(m_cursor.index());
        m_strip->setMarked(m_reviews->markedIDs());
    }

    renderStars(review);
    m_counter->setText(counterText());
    const qsizetype toDelete = markedCount();
    m_deletionsButton->setVisible(toDelete > 0);
    m_deletionsButton->setText(tr("%1 to delete").arg(qint64(toDelete)));

    const bool column = isShowingMetadata();
    m_metadataColumn->setVisible(column);
    const QString shownID = photo ? photo->localIdentifier : QString();
    if (column && shownID != m_metadataShownFor) {
        m_metadataShownFor = shownID;
        m_metadataPanel->setAsset(photo);
    }
}

void CullView::renderStars(Review* review)
{
    const QString weight = weightText();
    m_weight->setText(weight);
    m_weight->setVisible(!weight.isEmpty());
    const QColor faint = Appearance::secondaryText(0.35);
    const bool marked = review && review->markedForDeletion();
    const QColor red = Appearance::red;
    m_trash->setIcon(Symbols::icon(marked ? u"trash.fill" : u"trash", marked ? red : faint, 15));
    m_trash->setToolTip(tr("to delete \u2014 X"));
    const qint64 stars = review ? review->stars() : 0;
    const QColor yellow = Appearance::yellow;
    for (int n = 1; n <= 5; ++n) {
        const bool filled = review && n <= stars;
        m_stars[n - 1]->setIcon(Symbols::icon(filled ? u"star.fill" : u"star", filled ? yellow : faint, 15));
        const bool clears = Judgements::starClears(review, n);
        m_stars[n - 1]->setToolTip(clears ? tr("clear rating") : QStringLiteral("%1 \u2014 key %1").arg(n));
    }
}

// ---- keys and judgements

bool CullView::handleKey(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // An open loupe goes first; the view is left only from the view itself.
        if (m_showingLoupe)
            setShowingLoupe(false);
        else if (m_onExit)
            m_onExit();
        return true;
    case Qt::Key_Left:
        step(-1);
        return true;
    case Qt::Key_Right:
    case Qt::Key_Space:
        step(1);
        return true;
    default:
        break;
    }
    // Keys with a command modifier belong to the window's shortcuts.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return handle(event->text());
}

void CullView::step(int delta)
{
    if (m_cursor.step(workingSet(), delta))
        render();
}

bool CullView::handle(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    const qsizetype before = m_cursor.index();
    bool handled = true;
    if (c >= u'0' && c <= u'5') {
        const int digit = c.digitValue();
        rate(digit < 0 ? 0.0 : double(digit), true);
    } else if (c == u'-' || c == u'_') {
        nudge(-1);
    } else if (c == u'=' || c == u'+') {
        nudge(1);
    } else if (c == u'x' || c == u'X') {
        toggleDeletion(true);
    } else if (c == u'z' || c == u'Z') {
        if (current())
            setShowingLoupe(!m_showingLoupe);
    } else if (c == u't' || c == u'T') {
        setShowingStrip(!isShowingStrip());
    } else if (c == u'i' || c == u'I') {
        setShowingMetadata(!isShowingMetadata());
    } else {
        handled = false;
    }
    const std::optional<Asset> photo = current();
    const Review* review = currentReview();
    Trace::event(QStringLiteral("key %1 index %2\u2192%3 of %4 current %5 stars %6 anchor %7")
                     .arg(c)
                     .arg(qint64(before))
                     .arg(qint64(m_cursor.index()))
                     .arg(qint64(workingSet().size()))
                     .arg(photo ? cullShortID(photo->localIdentifier) : QStringLiteral("nil"))
                     .arg(review ? review->stars() : qint64(-1))
                     .arg(cullShortID(m_cursor.anchorID())));
    return handled;
}

void CullView::rate(double value, bool advance)
{
    const std::optional<Asset> photo = current();
    if (!photo)
        return;
    m_judgements->rate(photo->localIdentifier, value);
    if (advance)
        step(1);
    else
        render();
}

void CullView::nudge(int delta)
{
    const std::optional<Asset> photo = current();
    if (!photo)
        return;
    m_judgements->nudge(photo->localIdentifier, delta);
    render();
}

void CullView::toggleDeletion(bool advance)
{
    const std::optional<Asset> photo = current();
    if (!photo)
        return;
    m_judgements->toggleDeletion(photo->localIdentifier);
    if (advance)
        step(1);
    else
        render();
}

void CullView::starClicked(int n)
{
    if (const std::optional<Asset> photo = current()) {
        m_judgements->clickStar(photo->localIdentifier, n);
        render();
    }
}

void CullView::prefetchNeighbours()
{
    const Filters::Photos list = workingSet();
    AssetList wanted;
    const qsizetype index = m_cursor.index();
    for (qsizetype i = index - 1; i <= index + 3; ++i) {
        if (i < 0 || i >= list.size())
            continue;
        const Asset& asset = list[i];
        if (m_cachedAhead.contains(asset.localIdentifier))
            continue;
        m_cachedAhead.append(asset.localIdentifier);
        wanted.push_back(asset);
    }
    while (m_cachedAhead.size() > cachedAheadMemory)
        m_cachedAhead.removeFirst();
    if (wanted.empty())
        return;
    const ImageRequestOptions options{ImageDeliveryMode::opportunistic, ImageResizeMode::fast, true};
    m_library->imageManager().startCachingImages(wanted, stageTarget, ImageContentMode::aspectFit, options);
}

void CullView::pick(qsizetype position)
{
    // The picked photo is the place to come back to when the list changes.
    if (m_cursor.pick(workingSet(), position))
        render();
}

void CullView::search(const QString& value)
{
    m_filters->setQuery(value);
    if (m_onExit)
        m_onExit();
}

QPointF CullView::focusAt(QPointF point, QSizeF size, const Asset& photo)
{
    const QPointF centre(0.5, 0.5);
    const double width = size.width();
    const double height = size.height();
    // No stage yet, or a photo whose size the library does not know: no
    // fitted photo to aim at, and no division by zero.
    if (!(width > 0) || !(height > 0) || photo.pixelHeight < 1 || photo.pixelWidth < 1)
        return centre;
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return centre;
    const double aspect = double(photo.pixelWidth) / double(photo.pixelHeight);
    double fittedWidth = 0;
    double fittedHeight = 0;
    if (width / height >= aspect) {
        fittedHeight = height;
        fittedWidth = height * aspect;
    } else {
        fittedWidth = width;
        fittedHeight = width / aspect;
    }
    const double x0 = (width - fittedWidth) * 0.5;
    const double y0 = (height - fittedHeight) * 0.5;
    const double x = std::clamp((point.x() - x0) / fittedWidth, 0.0, 1.0);
    const double y = std::clamp((point.y() - y0) / fittedHeight, 0.0, 1.0);
    return QPointF(x, y);
}

// ---- sheets

void CullView::setShowingDeletions(bool value)
{
    if (value == m_showingDeletions)
        return;
    m_showingDeletions = value;
    if (value)
        emit deletionReviewRequested();
    else
        takeKeyboard(false);
}

void CullView::setShowingLoupe(bool value)
{
    if (value == m_showingLoupe)
        return;
    if (value) {
        const std::optional<Asset> photo = current();
        if (!photo)
            return;
        m_showingLoupe = true;
        auto* loupe = new Loupe(*photo, m_library, m_loupeFocus, this);
        m_loupe = loupe;
        connect(loupe, &QDialog::finished, this, [this, loupe] {
            if (m_loupe == loupe)
                setShowingLoupe(false);
        });
        loupe->open();
        return;
    }
    m_showingLoupe = false;
    if (Loupe* loupe = m_loupe.data()) {
        m_loupe.clear();
        QWidget* active = QApplication::activeWindow();
        const bool wasActive = !active || active == loupe;
        loupe->hide(); // cancels a request still running
        loupe->deleteLater();
        // The window behind the sheet gets the keyboard back with it.
        if (wasActive && isVisible())
            window()->activateWindow();
    }
    takeKeyboard(false);
}

// ---- keyboard focus

void CullView::setFocused(bool value)
{
    if (value == m_focused)
        return;
    m_focused = value;
    Trace::event(QStringLiteral("fullscreen focus %1").arg(value ? QStringLiteral("true") : QStringLiteral("false")));
    if (!value) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_showingLoupe && !m_showingDeletions)
                    takeKeyboard(false);
            },
            Qt::QueuedConnection);
    }
}

void CullView::takeKeyboard(bool appearing)
{
    if (!isVisible() || m_showingLoupe || m_showingDeletions)
        return;
    QWidget* holder = window()->focusWidget();
    if (holder == this)
        return;
    // Never from a text field; otherwise only from nothing or from the view's
    // own parts, except when the view has just been shown.
    if (holder && isTextInput(holder))
        return;
    if (holder && !appearing && !isAncestorOf(holder))
        return;
    setFocus(Qt::OtherFocusReason);
}

void CullView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    setFocused(true);
}

void CullView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    setFocused(false);
}

// ---- events

void CullView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The appear action: onto the focused photo when the list holds it.
    m_memo.clear();
    m_wroteFocus.clear();
    const Filters::Photos list = workingSet();
    m_cursor.appear(list, m_focus->id(), m_filters->base().size());
    m_positioned = true;
    m_cachedAhead.clear();
    m_metadataShownFor = QStringLiteral("\n"); // no photo id: the column loads anew
    QMetaObject::invokeMethod(
        this, [this] { takeKeyboard(true); }, Qt::QueuedConnection);
    scheduleIndexTask();
    scheduleFocusTask();
    render();
}

void CullView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    setShowingLoupe(false);
    // Until shown again, nothing positions the view or writes the focus.
    m_positioned = false;
}

void CullView::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool CullView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_stage)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        m_stageSize = m_stage->size();
        break;
    case QEvent::MouseMove:
        if (const std::optional<Asset> photo = current())
            m_loupeFocus = focusAt(static_cast<QMouseEvent*>(event)->position(), m_stageSize, *photo);
        break;
    case QEvent::MouseButtonDblClick:
        if (current())
            setShowingLoupe(true);
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvellane
