#include "ui/review/DeletionReview.h"

#include "photos/DeletionReviewState.h"
#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
#include "ui/common/QuitCommand.h"
#include "ui/common/Symbols.h"
#include "ui/common/TileImage.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QToolTip>
#include <QVBoxLayout>

namespace corvellane {

namespace {

constexpr int reviewCornerInset = 4;
constexpr int unmarkSide = 22;
using Appearance::red;

QFont badgeFont()
{
    return Appearance::caption2(QFont::DemiBold);
}

} // namespace

DeletionReview::DeletionReview(PhotoLibrary* library, Judgements* judgements, JudgedReviews* reviews, QWidget* parent)
    : QDialog(parent)
    , m_library(library)
    , m_state(new DeletionReviewState(library, judgements, reviews, this))
{
    setWindowTitle(tr("Marked for deletion"));
    setWindowModality(Qt::WindowModal);
    QuitCommand::addTo(this);
    setMinimumSize(560, 420);
    resize(720, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    m_title = new QLabel(this);
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPixelSize(15);
    m_title->setFont(headline);
    m_close = new QPushButton(tr("Close"), this);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &DeletionReview::reject);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_close);
    layout->addLayout(header);
    m_orphanRow = new QWidget(this);
    auto* orphans = new QHBoxLayout(m_orphanRow);
    orphans->setContentsMargins(14, 0, 14, 10);
    m_orphanNote = new QLabel(m_orphanRow);
    m_orphanNote->setWordWrap(true);
    m_clearOrphans = new QPushButton(tr("Clear Their Marks"), m_orphanRow);
    m_clearOrphans->setAutoDefault(false);
    connect(m_clearOrphans, &QPushButton::clicked, m_state, &DeletionReviewState::clearOrphanMarks);
    orphans->addWidget(m_orphanNote, 1);
    orphans->addWidget(m_clearOrphans);
    m_orphanRow->hide();
    layout->addWidget(m_orphanRow);
    layout->addWidget(Divider::make(this));

    m_grid = new TileGrid(this);
    m_grid->setDelegate(this);
    m_grid->setParams({TileLayout::Flow::grid, cellSide, 6, 10, 0});
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setLookAhead(cellSide);
    m_grid->viewport()->installEventFilter(this);
    m_grid->viewport()->setMouseTracking(true);
    connect(m_grid, &TileGrid::tileClicked, this, [this](qsizetype index) { tileClicked(index); });
    connect(m_grid, &TileGrid::hoveredTileChanged, m_grid->viewport(), qOverload<>(&QWidget::update));
    layout->addWidget(m_grid, 1);
    layout->addWidget(Divider::make(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    QFont caption = m_note->font();
    caption.setPixelSize(11);
    m_note->setFont(caption);
    m_delete = new QPushButton(this);
    m_delete->setAutoDefault(false);
    // The destructive role in the prominent style: filled in red.
    m_delete->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 5px; padding: 4px 14px; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(Appearance::css(Appearance::destructiveFill), Appearance::css(Appearance::onFill),
                 Appearance::css(Appearance::destructiveFillDisabled), Appearance::css(Appearance::onFillDisabled)));
    m_delete->setMinimumWidth(96);
    m_progress = new QProgressBar(m_delete);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 6);
    m_progress->hide();
    connect(m_delete, &QPushButton::clicked, this, [this] { deleteAll(); });
    footer->addWidget(m_note, 1);
    footer->addSpacing(12);
    footer->addWidget(m_delete, 0, Qt::AlignVCenter);
    layout->addLayout(footer);

    connect(m_state, &DeletionReviewState::changed, this, &DeletionReview::refresh);
    connect(m_state, &DeletionReviewState::isDeletingChanged, m_grid->viewport(), qOverload<>(&QWidget::update));
    refresh();
}

DeletionReview::~DeletionReview()
{
    m_lifetime.end();
    m_grid->setDelegate(nullptr);
    m_tiles.clear();
}

// ---- the list

void DeletionReview::refresh()
{
    m_assets = m_state->assets();
    QSet<QString> listed;
    for (const Asset& asset : m_assets)
        listed.insert(asset.localIdentifier);
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (!listed.contains(it.key()))
            it = m_tiles.erase(it);
        else
            ++it;
    }
    m_grid->setItems(qsizetype(m_assets.size()));
    shownItemsChanged(m_grid->shownItems().first, m_grid->shownItems().second);
    m_grid->viewport()->update();
    updateControls();
}

void DeletionReview::updateControls()
{
    const bool deleting = m_state->isDeleting();
    m_title->setText(m_state->title());
    m_orphanNote->setText(m_state->orphanNote());
    m_orphanRow->setVisible(!m_state->orphanIDs().isEmpty());
    m_clearOrphans->setEnabled(!deleting);
    m_note->setText(m_state->footerNote());
    Appearance::setTextColour(m_note, m_state->error() ? red : Appearance::secondaryLabel);
    m_delete->setText(m_state->deleteLabel());
    m_delete->setEnabled(m_state->canDelete());
    m_progress->setVisible(deleting);
    m_progress->move((m_delete->width() - m_progress->width()) / 2, (m_delete->height() - m_progress->height()) / 2);
    m_close->setEnabled(!deleting);
}

// ---- actions

QCoro::Task<> DeletionReview::deleteAll()
{
    auto alive = m_lifetime.guard();
    QCoro::Task<bool> deleting = m_state->deleteAll();
    const bool done = co_await deleting;
    if (*alive && done)
        accept();
}

void DeletionReview::reject()
{
    // Closing while the library deletes would hide how it ended.
    if (m_state->isDeleting())
        return;
    QDialog::reject();
}

void DeletionReview::closeEvent(QCloseEvent* event)
{
    if (m_state->isDeleting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// ---- cells

QRect DeletionReview::unmarkRect(qsizetype index) const
{
    const QRect cell = m_grid->tileRect(index);
    return QRect(cell.right() + 1 - reviewCornerInset - unmarkSide, cell.top() + reviewCornerInset, unmarkSide,
                 unmarkSide);
}

QRect DeletionReview::burstBadgeRect(qsizetype index) const
{
    if (index < 0 || size_t(index) >= m_assets.size())
        return {};
    const int size = m_state->sizeOf(m_assets[size_t(index)].localIdentifier);
    if (size < 2)
        return {};
    const QFontMetrics metrics(badgeFont());
    const int glyph = metrics.height();
    const QSize box(metrics.horizontalAdvance(DeletionReviewState::burstText(size)) + glyph + 4 + 12,
                    metrics.height() + 6);
    const QRect cell = m_grid->tileRect(index);
    return QRect(QPoint(cell.left() + reviewCornerInset, cell.bottom() + 1 - reviewCornerInset - box.height()), box);
}

TileImage* DeletionReview::tileFor(qsizetype index)
{
    if (index < 0 || size_t(index) >= m_assets.size())
        return nullptr;
    const Asset& asset = m_assets[size_t(index)];
    auto it = m_tiles.find(asset.localIdentifier);
    if (it == m_tiles.end()) {
        auto tile = std::make_shared<TileImage>(asset, m_library, QSize(imageSide, imageSide));
        const QString id = asset.localIdentifier;
        tile->onChange = [this, id] {
            for (qsizetype i = m_grid->shownItems().first; i < m_grid->shownItems().second; ++i)
                if (size_t(i) < m_assets.size() && m_assets[size_t(i)].localIdentifier == id)
                    m_grid->updateTile(i);
        };
        it = m_tiles.insert(asset.localIdentifier, tile);
    } else {
        it.value()->setAsset(asset);
    }
    return it.value().get();
}

void DeletionReview::shownItemsChanged(qsizetype first, qsizetype end)
{
    QSet<QString> shown;
    for (qsizetype i = first; i < end && size_t(i) < m_assets.size(); ++i) {
        shown.insert(m_assets[size_t(i)].localIdentifier);
        tileFor(i)->appear();
    }
    for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it)
        if (!shown.contains(it.key()))
            it.value()->disappear();
}

void DeletionReview::paintTile(QPainter& painter, qsizetype index, const QRect& rect)
{
    TileImage* tile = tileFor(index);
    if (!tile)
        return;
    tile->paint(painter, rect, true);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    const QRect badge = burstBadgeRect(index);
    if (!badge.isEmpty()) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(badge), badge.height() / 2.0, badge.height() / 2.0);
        QColor fill = red;
        fill.setAlphaF(0.8f);
        painter.fillPath(capsule, fill);
        const QFont font = badgeFont();
        const QFontMetrics metrics(font);
        const int glyph = metrics.height();
        const QRect inner = badge.adjusted(6, 3, -6, -3);
        Symbols::draw(painter, u"square.stack.3d.down.right", QRectF(inner.left(), inner.top(), glyph, glyph),
                      Appearance::onPhoto);
        painter.setFont(font);
        painter.setPen(Appearance::onPhoto);
        painter.drawText(inner.adjusted(glyph + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         DeletionReviewState::burstText(m_state->sizeOf(m_assets[size_t(index)].localIdentifier)));
    }

    // The unmark button: a white arrow on a dark disc; dimmed while deleting.
    const QRect button = unmarkRect(index);
    painter.setOpacity(m_state->isDeleting() ? 0.35 : 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Appearance::buttonScrim);
    painter.drawEllipse(button);
    Symbols::draw(painter, u"arrow.uturn.backward", QRectF(button).adjusted(4, 4, -4, -4), Appearance::onPhoto);
    painter.restore();
}

void DeletionReview::tileClicked(qsizetype index)
{
    if (index < 0 || size_t(index) >= m_assets.size())
        return;
    if (unmarkRect(index).contains(m_lastPress))
        m_state->unmark(m_assets[size_t(index)].localIdentifier);
}

bool DeletionReview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            m_lastPress = static_cast<QMouseEvent*>(event)->position().toPoint();
        } else if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const auto [first, end] = m_grid->shownItems();
            for (qsizetype i = first; i < end; ++i) {
                if (unmarkRect(i).contains(help->pos())) {
                    QToolTip::showText(help->globalPos(), tr("Unmark"), m_grid->viewport(), unmarkRect(i));
                    return true;
                }
            }
            QToolTip::hideText();
            event->ignore();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace corvellane
