#include "ui/review/DeletionReview.h"

#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/LiveQuery.h"
#include "platform/store/ModelContext.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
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

const QString DeletionReview::errorPrefix = QStringLiteral("Couldn't delete: ");

namespace {

constexpr int reviewCornerInset = 4;
constexpr int unmarkSide = 22;
using Appearance::red;

QFont badgeFont()
{
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

DeletionReview::DeletionReview(PhotoLibrary* library, Judgements* judgements, QWidget* parent)
    : QDialog(parent)
    , m_library(library)
    , m_judgements(judgements)
    , m_context(judgements->context())
{
    setWindowTitle(tr("Marked for deletion"));
    setWindowModality(Qt::WindowModal);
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
    connect(m_clearOrphans, &QPushButton::clicked, this, &DeletionReview::clearOrphanMarks);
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
    m_delete->setStyleSheet(QStringLiteral("QPushButton { background: rgb(215, 50, 42); color: white; border-radius: 5px;"
                                           " padding: 4px 14px; }"
                                           "QPushButton:disabled { background: rgba(215, 50, 42, 90);"
                                           " color: rgba(255, 255, 255, 120); }"));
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

    m_reviews = LiveQuery::make<Review>(
        m_context, "markedForDeletion = 1", [](const Review& r) { return r.markedForDeletion(); }, this);
    connect(m_reviews, &LiveQuery::changed, this, &DeletionReview::markDirty);
    connect(m_library, &PhotoLibrary::assetsChanged, this, &DeletionReview::markDirty);
    refresh();
}

DeletionReview::~DeletionReview()
{
    *m_alive = false;
    m_grid->setDelegate(nullptr);
    m_tiles.clear();
}

void DeletionReview::setBurstSize(BurstSize size)
{
    m_burstSize = std::move(size);
    m_sizesFor.clear();
    m_sizes.clear();
    refresh();
}

// ---- the list

void DeletionReview::markDirty()
{
    m_dirty = true;
    m_refreshTurn.schedule();
}

void DeletionReview::ensureFresh()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    QSet<QString> marked;
    for (const Review* review : m_reviews->results<Review>())
        marked.insert(review->assetID());
    m_assets.clear();
    // The library's order; each photo once however many reviews name it.
    for (const Asset& asset : m_library->assets())
        if (marked.contains(asset.localIdentifier))
            m_assets.push_back(asset);
    // Before the library has loaded every mark would look orphaned.
    m_orphans.clear();
    if (m_library->hasLoaded() && m_library->loadProblem().isEmpty()) {
        for (const QString& id : std::as_const(marked))
            if (!m_library->asset(id))
                m_orphans.append(id);
        m_orphans.sort();
    }
}

QStringList DeletionReview::orphanIDs()
{
    ensureFresh();
    return m_orphans;
}

QString DeletionReview::orphanNote()
{
    const qsizetype count = orphanIDs().size();
    if (count == 0)
        return QString();
    return count == 1 ? tr("1 marked photo is no longer in the library.")
                      : tr("%1 marked photos are no longer in the library.").arg(count);
}

void DeletionReview::clearOrphanMarks()
{
    const QStringList ids = orphanIDs();
    if (ids.isEmpty() || m_isDeleting)
        return;
    // A refused save is undone and told by the judging object.
    m_judgements->markMany(ids, false);
}

const std::vector<Asset>& DeletionReview::assets()
{
    ensureFresh();
    return m_assets;
}

QStringList DeletionReview::assetIDs()
{
    QStringList ids;
    for (const Asset& asset : assets())
        ids.append(asset.localIdentifier);
    return ids;
}

qint64 DeletionReview::photoCount()
{
    qint64 count = 0;
    for (const Asset& asset : assets())
        count += m_sizes.value(asset.localIdentifier, 1);
    return count;
}

bool DeletionReview::canDelete()
{
    // The sizes must belong to this very list: after unmarking one photo and
    // marking another the number matches but the sizes do not.
    return !assets().empty() && !m_isDeleting && m_sizesFor == assetIDs();
}

QString DeletionReview::title()
{
    const qint64 marked = qint64(assets().size());
    const qint64 count = photoCount();
    if (count == marked)
        return tr("To delete: %1").arg(marked);
    return tr("To delete: %1 photos (%2 marked, bursts in full)").arg(count).arg(marked);
}

QString DeletionReview::footerNote()
{
    if (m_error)
        return *m_error;
    if (photoCount() == qint64(assets().size()))
        return tr("Deleted photos go to the trash and can be restored from there.");
    return tr("A burst is deleted as a whole. Deleted photos go to the trash and can be restored from there.");
}

QString DeletionReview::burstText(int size)
{
    return tr("burst · %1").arg(size);
}

void DeletionReview::refresh()
{
    ensureFresh();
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
    if (m_sizesFor != assetIDs())
        scheduleSizes();
    updateControls();
}

void DeletionReview::scheduleSizes()
{
    const quint64 generation = ++m_sizesGeneration;
    QMetaObject::invokeMethod(this, [this, generation] { computeSizes(generation); }, Qt::QueuedConnection);
}

void DeletionReview::computeSizes(quint64 generation)
{
    if (generation != m_sizesGeneration)
        return;
    QHash<QString, int> sizes;
    for (const Asset& asset : assets())
        sizes.insert(asset.localIdentifier, m_burstSize ? std::max(1, m_burstSize(asset)) : 1);
    m_sizes = std::move(sizes);
    m_sizesFor = assetIDs();
    m_grid->viewport()->update();
    updateControls();
}

void DeletionReview::updateControls()
{
    m_title->setText(title());
    m_orphanNote->setText(orphanNote());
    m_orphanRow->setVisible(!m_orphans.isEmpty());
    m_clearOrphans->setEnabled(!m_isDeleting);
    m_note->setText(footerNote());
    Appearance::setTextColour(m_note, m_error ? red : Appearance::secondaryLabel);
    m_delete->setText(m_isDeleting ? QString() : tr("Delete %1").arg(photoCount()));
    m_delete->setEnabled(canDelete());
    m_progress->setVisible(m_isDeleting);
    m_progress->move((m_delete->width() - m_progress->width()) / 2, (m_delete->height() - m_progress->height()) / 2);
    m_close->setEnabled(!m_isDeleting);
}

void DeletionReview::setDeleting(bool value)
{
    if (m_isDeleting == value)
        return;
    m_isDeleting = value;
    m_grid->viewport()->update();
    updateControls();
    emit isDeletingChanged();
}

void DeletionReview::setError(const std::optional<QString>& value)
{
    if (m_error == value)
        return;
    m_error = value;
    updateControls();
    emit errorChanged();
}

// ---- actions

void DeletionReview::unmark(const QString& id)
{
    // The photo is on its way to the trash: its mark must stay what was confirmed.
    if (m_isDeleting)
        return;
    m_judgements->setMarked(id, false);
}

QCoro::Task<> DeletionReview::deleteAll()
{
    if (!canDelete())
        co_return;
    auto alive = m_alive;
    const QStringList ids = assetIDs();
    setError(std::nullopt);
    setDeleting(true);
    QCoro::Task<PhotoDeletion> deleting = m_library->deleteAssets(ids);
    const PhotoDeletion result = co_await deleting;
    if (!*alive)
        co_return;

    // Only the photos that left the library lose their Reviews; the others
    // keep their marks and ratings and stay listed.
    m_judgements->dropDeleted(result.deleted);
    setDeleting(false);
    if (!result.deleted.isEmpty())
        emit photosDeleted(result.deleted);

    if (result.failed.isEmpty()) {
        // The user's cancellation of the confirmation says nothing.
        if (!result.cancelled)
            accept();
        co_return;
    }
    QString reason;
    for (const QString& id : ids) {
        if (result.failed.contains(id)) {
            reason = result.failed.value(id);
            break;
        }
    }
    if (reason.isEmpty())
        reason = result.failed.cbegin().value();
    if (result.deleted.isEmpty())
        setError(errorPrefix + reason);
    else
        setError(tr("Deleted %1 of %2 photos; couldn't delete %3: %4")
                     .arg(result.deleted.size())
                     .arg(ids.size())
                     .arg(result.failed.size())
                     .arg(reason));
}

void DeletionReview::reject()
{
    // Closing while the library deletes would hide how it ended.
    if (m_isDeleting)
        return;
    QDialog::reject();
}

void DeletionReview::closeEvent(QCloseEvent* event)
{
    if (m_isDeleting) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// ---- cells

QRect DeletionReview::unmarkRect(qsizetype index) const
{
    const QRect cell = m_grid->tileRect(index);
    return QRect(cell.right() + 1 - reviewCornerInset - unmarkSide, cell.top() + reviewCornerInset, unmarkSide, unmarkSide);
}

QRect DeletionReview::burstBadgeRect(qsizetype index) const
{
    if (index < 0 || size_t(index) >= m_assets.size())
        return {};
    const int size = m_sizes.value(m_assets[size_t(index)].localIdentifier, 1);
    if (size < 2)
        return {};
    const QFontMetrics metrics(badgeFont());
    const int glyph = metrics.height();
    const QSize box(metrics.horizontalAdvance(burstText(size)) + glyph + 4 + 12, metrics.height() + 6);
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
        Symbols::draw(painter, u"square.stack.3d.down.right", QRectF(inner.left(), inner.top(), glyph, glyph), Qt::white);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(inner.adjusted(glyph + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         burstText(m_sizes.value(m_assets[size_t(index)].localIdentifier, 1)));
    }

    // The unmark button: a white arrow on a dark disc; dimmed while deleting.
    const QRect button = unmarkRect(index);
    painter.setOpacity(m_isDeleting ? 0.35 : 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawEllipse(button);
    Symbols::draw(painter, u"arrow.uturn.backward", QRectF(button).adjusted(4, 4, -4, -4), Qt::white);
    painter.restore();
}

void DeletionReview::tileClicked(qsizetype index)
{
    if (index < 0 || size_t(index) >= m_assets.size())
        return;
    if (unmarkRect(index).contains(m_lastPress))
        unmark(m_assets[size_t(index)].localIdentifier);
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
