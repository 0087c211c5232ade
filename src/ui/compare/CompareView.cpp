#include "ui/compare/CompareView.h"

#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
#include "ui/common/GiveWayLayout.h"
#include "ui/common/Symbols.h"
#include "ui/common/TileImage.h"
#include "ui/compare/ComparePane.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvellane {

const QString CompareView::sharedZoomKey = QStringLiteral("compare.sharedZoom");

namespace {

using Appearance::accent;
using Appearance::yellow;
constexpr int frameWidth = 3;

QFont compareCaptionFont(bool monospaced = false)
{
    QFont font;
    font.setPixelSize(11);
    if (monospaced)
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    return font;
}

} // namespace

CompareView::CompareView(std::vector<Asset> queue, PhotoLibrary* library, std::optional<Pair> pair, QString orderName,
                         Judgements* judgements, JudgedReviews* reviews, QWidget* parent, Settings* settings)
    : QWidget(parent)
    , m_queue(std::move(queue))
    , m_library(library)
    , m_pair(std::move(pair))
    , m_orderName(std::move(orderName))
    , m_judgements(judgements)
    , m_reviews(reviews)
    , m_settings(settings ? settings : &Settings::shared())
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Appearance::photoBackdrop);
    setPalette(palette);
    m_sharedZoom = m_settings->boolValue(sharedZoomKey, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildBar());
    layout->addWidget(Divider::make(this));

    auto* panes = new QHBoxLayout;
    panes->setSpacing(2);
    m_paneA = new ComparePane(m_library, QStringLiteral("A"), yellow, this);
    m_paneB = new ComparePane(m_library, QStringLiteral("B"), accent, this);
    panes->addWidget(m_paneA, 1);
    panes->addWidget(m_paneB, 1);
    layout->addLayout(panes, 1);
    layout->addWidget(Divider::make(this));

    m_strip = new TileGrid(this);
    m_strip->setDelegate(this);
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_strip->setParams({TileLayout::Flow::row, stripSide, 3, 6, 0});
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setFixedHeight(stripHeight);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setLookAhead(stripSide * 4);
    m_strip->setItems(qsizetype(m_queue.size()));
    connect(m_strip, &TileGrid::tileClicked, this, [this](qsizetype index) { pickFromStrip(index); });
    layout->addWidget(m_strip);

    for (Side side : {Side::a, Side::b}) {
        ComparePane* p = pane(side);
        connect(p, &ComparePane::zoomEdited, this, [this, side](const CompareZoom& zoom) { setZoom(side, zoom); });
        connect(p, &ComparePane::starClicked, this, [this, p](int n) {
            if (p->asset())
                rate(p->asset()->localIdentifier, n);
        });
    }

    connect(m_reviews, &JudgedReviews::changed, this, &CompareView::showJudgements);
    connect(m_library, &PhotoLibrary::assetsChanged, this, &CompareView::showPair);
    connect(m_settings, &Settings::changed, this, [this](const QString& key) {
        if (key == sharedZoomKey)
            setSharedZoom(m_settings->boolValue(sharedZoomKey, true));
    });

    m_shownKey = pairKey(m_pair);
    showJudgements();
    showPair();
    showZooms();
}

CompareView::~CompareView()
{
    m_strip->setDelegate(nullptr);
    m_thumbs.clear();
}

// ---- the bar

QWidget* CompareView::buildBar()
{
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, Appearance::barFill);
    bar->setPalette(palette);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    auto* title = new QLabel(tr("comparison"), bar);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPixelSize(13);
    title->setFont(headline);
    m_count = new QLabel(countText(), bar);
    m_count->setFont(compareCaptionFont(true));
    Appearance::setTextColour(m_count, Appearance::secondaryLabel);
    row->addWidget(title);
    row->addWidget(m_count);
    // The controls give way in a narrow window, the hints first, the steppers
    // last, so the bar never sets the window's narrowest width.
    auto* controls = new QWidget(bar);
    auto* giveWay = new GiveWayLayout(controls);
    giveWay->setSpacing(12);
    row->addWidget(controls, 1);
    enum Rank { hintRank, sharedRank, leaveRank, swapRank, stepperRank };
    giveWay->addWidget(stepper(Side::a, QStringLiteral("A")), stepperRank);
    giveWay->addWidget(stepper(Side::b, QStringLiteral("B")), stepperRank);

    m_swap = new QPushButton(bar);
    m_swap->setIcon(Symbols::icon(u"arrow.left.arrow.right", Appearance::primaryText, 14));
    m_swap->setShortcut(QKeySequence(Qt::Key_S));
    m_swap->setToolTip(tr("S — swap sides"));
    m_swap->setFocusPolicy(Qt::NoFocus);
    connect(m_swap, &QPushButton::clicked, this, &CompareView::swapSides);
    giveWay->addWidget(m_swap, swapRank);

    auto* hint = new QLabel(tr("+/− zoom · 0 fit"), bar);
    hint->setFont(compareCaptionFont(true));
    Appearance::setTextColour(hint, Appearance::tertiaryLabel);
    giveWay->addWidget(hint, hintRank);

    m_shared = new QCheckBox(tr("shared zoom"), bar);
    m_shared->setFont(compareCaptionFont());
    m_shared->setFocusPolicy(Qt::NoFocus);
    m_shared->setToolTip(tr("+ / − zoom · 0 fit · drag to move"));
    m_shared->setChecked(m_sharedZoom);
    connect(m_shared, &QCheckBox::toggled, this, &CompareView::setSharedZoom);
    giveWay->addWidget(m_shared, sharedRank);

    m_leave = new QPushButton(tr("esc — back to the grid"), bar);
    m_leave->setFlat(true);
    m_leave->setFont(compareCaptionFont(true));
    Appearance::setTextColour(m_leave, Appearance::tertiaryLabel);
    m_leave->setShortcut(QKeySequence(Qt::Key_Escape));
    m_leave->setFocusPolicy(Qt::NoFocus);
    connect(m_leave, &QPushButton::clicked, this, &CompareView::closeRequested);
    giveWay->addWidget(m_leave, leaveRank);
    return bar;
}

QWidget* CompareView::stepper(Side side, const QString& label)
{
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    box->setToolTip(side == Side::a ? tr("⇧← / ⇧→") : tr("← / →"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 1, 2, 1);
    row->setSpacing(2);
    auto* letter = new QLabel(label, box);
    QFont font = compareCaptionFont();
    font.setWeight(QFont::DemiBold);
    letter->setFont(font);
    Appearance::setTextColour(letter, side == Side::a ? yellow : Appearance::accentText);
    row->addWidget(letter);
    const int s = side == Side::a ? 0 : 1;
    for (int direction : {-1, 1}) {
        auto* button = new QToolButton(box);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(Symbols::icon(direction < 0 ? u"chevron.left" : u"chevron.right", Appearance::primaryText, 14));
        button->setToolTip(box->toolTip());
        connect(button, &QToolButton::clicked, this, [this, direction, side] { step(direction, side); });
        m_steps[s][direction < 0 ? 0 : 1] = button;
        row->addWidget(button);
    }
    return box;
}

QToolButton* CompareView::stepButton(Side side, int direction) const
{
    return m_steps[side == Side::a ? 0 : 1][direction < 0 ? 0 : 1];
}

QString CompareView::countText() const
{
    QString text = tr("same set · %1").arg(m_queue.size());
    if (!m_orderName.isEmpty())
        text += QStringLiteral(" · ") + m_orderName;
    return text;
}

// ---- pair and zoom

QString CompareView::pairKey(const std::optional<Pair>& pair)
{
    return pair ? pair->a + QLatin1Char('|') + pair->b : QStringLiteral("|");
}

qsizetype CompareView::queueIndex(const QString& id) const
{
    for (size_t i = 0; i < m_queue.size(); ++i)
        if (m_queue[i].localIdentifier == id)
            return qsizetype(i);
    return -1;
}

std::optional<Asset> CompareView::assetFor(const QString& id) const
{
    if (const Asset* asset = m_library->asset(id))
        return *asset;
    return std::nullopt;
}

void CompareView::setPair(const std::optional<Pair>& pair)
{
    const bool changed = pair != m_pair;
    m_pair = pair;
    const QString key = pairKey(m_pair);
    if (key != m_shownKey) {
        // A new photo on either side is shown fitted; rewriting the same pair is not a change.
        m_shownKey = key;
        m_left = Zoom();
        m_right = Zoom();
        showZooms();
    }
    showPair();
    if (changed)
        emit pairChanged(m_pair);
}

void CompareView::writePair(const std::optional<Pair>& pair)
{
    setPair(pair);
}

void CompareView::showPair()
{
    m_paneA->setAsset(m_pair ? assetFor(m_pair->a) : std::nullopt);
    m_paneB->setAsset(m_pair ? assetFor(m_pair->b) : std::nullopt);
    showJudgements();
    m_strip->viewport()->update();
    const std::optional<QString> b = m_pair ? std::optional<QString>(m_pair->b) : std::nullopt;
    if (b != m_scrolledTo && isVisible())
        scrollStripToB(stripScrollMs);
}

void CompareView::showZooms()
{
    m_paneA->setZoom(m_left);
    m_paneB->setZoom(zoomOf(Side::b));
}

const CompareView::Zoom& CompareView::zoomOf(Side side) const
{
    return side == Side::a || m_sharedZoom ? m_left : m_right;
}

void CompareView::setSharedZoom(bool value)
{
    if (m_sharedZoom == value)
        return;
    m_sharedZoom = value;
    m_settings->setBool(sharedZoomKey, value);
    if (m_shared->isChecked() != value)
        m_shared->setChecked(value);
    showZooms();
    emit sharedZoomChanged();
}

void CompareView::setZoom(Side side, const Zoom& zoom)
{
    if (side == Side::a || m_sharedZoom)
        m_left = zoom;
    else
        m_right = zoom;
    showZooms();
}

void CompareView::zoomBy(double factor)
{
    m_left = m_left.stepped(factor);
    if (!m_sharedZoom)
        m_right = m_right.stepped(factor);
    showZooms();
}

void CompareView::fit()
{
    m_left = Zoom();
    m_right = Zoom();
    showZooms();
}

void CompareView::step(int delta, Side side)
{
    if (!m_pair)
        return;
    const QString& id = side == Side::a ? m_pair->a : m_pair->b;
    const qsizetype found = queueIndex(id);
    if (found < 0)
        return;
    const qsizetype last = qsizetype(m_queue.size()) - 1;
    const qsizetype index = std::clamp<qsizetype>(found + delta, 0, last);
    Pair next = *m_pair;
    (side == Side::a ? next.a : next.b) = m_queue[size_t(index)].localIdentifier;
    writePair(next);
}

void CompareView::swapSides()
{
    if (!m_pair)
        return;
    writePair(Pair{m_pair->b, m_pair->a});
}

void CompareView::pickFromStrip(qsizetype index)
{
    if (index < 0 || size_t(index) >= m_queue.size())
        return;
    const QString q = m_queue[size_t(index)].localIdentifier;
    writePair(Pair{m_pair ? m_pair->a : q, q});
}

// ---- ratings

Review* CompareView::reviewOf(const QString& id) const
{
    return m_reviews->review(id);
}

void CompareView::showJudgements()
{
    for (Side side : {Side::a, Side::b}) {
        ComparePane* p = pane(side);
        Review* review = p->asset() ? reviewOf(p->asset()->localIdentifier) : nullptr;
        p->setJudgement(review ? review->stars() : 0,
                        review && review->isRated() ? std::optional<double>(review->weight()) : std::nullopt);
    }
}

void CompareView::rate(const QString& id, int stars)
{
    // No clearing here: a star rates its number, also once more.
    m_judgements->rate(id, double(stars));
}

// ---- keys

bool CompareView::handleKey(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Only Shift picks the side; other modifiers are ignored.
        step(event->key() == Qt::Key_Left ? -1 : 1, event->modifiers() & Qt::ShiftModifier ? Side::a : Side::b);
        return true;
    default:
        break;
    }
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    const QChar c = text.at(0);
    if (c == u'+' || c == u'=')
        zoomBy(Zoom::inFactor);
    else if (c == u'-')
        zoomBy(Zoom::outFactor);
    else if (c == u'0')
        fit();
    else if (c == u's' || c == u'S')
        swapSides(); // reaches here only when the swap button's shortcut did not take it
    // Every character that reaches the view is its own.
    return true;
}

void CompareView::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CompareView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The keys work without a click: focus is asked for one turn later.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    QTimer::singleShot(0, this, [this] { scrollStripToB(0); });
}

// ---- the strip

void CompareView::scrollStripToB(int ms)
{
    if (!m_pair)
        return;
    m_scrolledTo = m_pair->b;
    const qsizetype index = queueIndex(m_pair->b);
    if (index >= 0)
        m_strip->centreOn(index, ms);
}

int CompareView::stripFrame(const QString& id) const
{
    if (!m_pair)
        return 0;
    if (id == m_pair->a)
        return 1;
    return id == m_pair->b ? 2 : 0;
}

double CompareView::stripOpacity(const QString& id) const
{
    return stripFrame(id) ? 1.0 : 0.55;
}

void CompareView::shownItemsChanged(qsizetype first, qsizetype end)
{
    QSet<QString> shown;
    const double scale = devicePixelRatioF();
    for (qsizetype i = first; i < end && size_t(i) < m_queue.size(); ++i) {
        const Asset& asset = m_queue[size_t(i)];
        shown.insert(asset.localIdentifier);
        auto it = m_thumbs.find(asset.localIdentifier);
        if (it == m_thumbs.end()) {
            // The whole photo fitted on black, so the two compared shots are seen as framed.
            const int pixels = int(std::lround(stripThumbSide * scale));
            auto thumb = std::make_shared<TileImage>(asset, m_library, QSize(pixels, pixels));
            thumb->onChange = [this, i] { m_strip->updateTile(i); };
            it = m_thumbs.insert(asset.localIdentifier, thumb);
        }
        it.value()->appear();
    }
    for (auto it = m_thumbs.begin(); it != m_thumbs.end();) {
        if (!shown.contains(it.key()))
            it = m_thumbs.erase(it);
        else
            ++it;
    }
}

void CompareView::paintTile(QPainter& painter, qsizetype index, const QRect& rect)
{
    if (index < 0 || size_t(index) >= m_queue.size())
        return;
    const QString& id = m_queue[size_t(index)].localIdentifier;
    painter.save();
    painter.setOpacity(stripOpacity(id));
    if (auto it = m_thumbs.constFind(id); it != m_thumbs.cend())
        it.value()->paint(painter, rect, false);
    else
        painter.fillRect(rect, Appearance::photoBackdrop);
    painter.setOpacity(1.0);
    if (const int frame = stripFrame(id)) {
        const QColor colour = frame == 1 ? yellow : accent;
        painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), frameWidth), colour);
        painter.fillRect(QRect(rect.left(), rect.bottom() + 1 - frameWidth, rect.width(), frameWidth), colour);
        painter.fillRect(QRect(rect.left(), rect.top(), frameWidth, rect.height()), colour);
        painter.fillRect(QRect(rect.right() + 1 - frameWidth, rect.top(), frameWidth, rect.height()), colour);
    }
    painter.restore();
}

} // namespace corvellane
