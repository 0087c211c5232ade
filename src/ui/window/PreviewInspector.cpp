/*
 * Builds the inspector column and keeps it in step with the focused photo. setAsset() and
 * setSelectionCount() store what they are given and call refresh(), which picks the placeholder or
 * the photo page and repaints the hint, cells, weight and facts from the stored state. A click on
 * a cell goes to Judgements under the photo's localIdentifier, and refresh() then reads the
 * outcome back from JudgedReviews, so no rating is held here. Change signals from JudgedReviews
 * and MetadataIndex lead into the same repainting. A built-in label shows the metadata until
 * setMetadataPanel() swaps in another widget.
 */
#include "ui/window/PreviewInspector.h"

#include "metadata/MetadataIndex.h"
#include "model/Review.h"
#include "photos/AssetFacts.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContext.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"
#include "ui/common/Symbols.h"
#include "ui/metadata/MetadataPanel.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvellane {

namespace {

const QColor inspectorTertiary = Appearance::chromeSecondary; // reads at 4.5:1 on the column
using Appearance::red;
using Appearance::yellow;

QFrame* sectionDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Appearance::css(Appearance::separator)));
    return line;
}

// The scale is relative to the inherited font, so 0.8 turns 10 pt into 8 pt. The font must be
// sized in points, because pointSizeF() is -1 for one sized in pixels.
QLabel* label(const QString& text, const QColor& colour, qreal scale, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    l->setFont(font);
    Appearance::setTextColour(l, colour);
    return l;
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

// Both pages are built once, and later changes only switch between them and refill their widgets.
// The metadata, judgements and reviews pointers may each be null; every use of them in this class
// is guarded.
PreviewInspector::PreviewInspector(PhotoLibrary* library, MetadataIndex* metadata, Judgements* judgements,
                                   JudgedReviews* reviews, std::function<void()> onFullScreen,
                                   std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_metadata(metadata)
    , m_judgements(judgements)
    , m_context(judgements ? judgements->context() : nullptr)
    , m_onFullScreen(std::move(onFullScreen))
    , m_onSearch(std::move(onSearch))
    , m_reviews(reviews)
{
    setObjectName(QStringLiteral("inspector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    auto* title = label(QStringLiteral("PREVIEW"), inspectorTertiary, 0.8, this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    m_hint = label(QString(), inspectorTertiary, 0.8, this);
    m_hint->setObjectName(QStringLiteral("hint"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_hint);
    layout->addLayout(header);
    layout->addWidget(sectionDivider(this));

    m_body = new QStackedWidget(this);
    layout->addWidget(m_body, 1);

    // Nothing to show.
    m_placeholder = new QWidget(m_body);
    m_placeholder->setObjectName(QStringLiteral("nothingSelected"));
    auto* empty = new QVBoxLayout(m_placeholder);
    empty->addStretch(1);
    auto* symbol = new QLabel(m_placeholder);
    symbol->setPixmap(Symbols::icon(u"photo.on.rectangle", Appearance::chromeSecondary, 36).pixmap(36, 36));
    symbol->setAlignment(Qt::AlignCenter);
    empty->addWidget(symbol);
    auto* nothing = label(tr("Nothing selected"), Appearance::chromeText, 1.15, m_placeholder);
    QFont semibold = nothing->font();
    semibold.setWeight(QFont::DemiBold);
    nothing->setFont(semibold);
    nothing->setAlignment(Qt::AlignCenter);
    empty->addWidget(nothing);
    auto* description
        = label(tr("Click a tile in the grid to see it here."), Appearance::chromeSecondary, 0.95, m_placeholder);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    empty->addWidget(description);
    empty->addStretch(1);
    m_body->addWidget(m_placeholder);

    // The photo.
    m_content = new QWidget(m_body);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_image = new AssetImage(library, m_content);
    m_image->setObjectName(QStringLiteral("preview"));
    m_image->setTargetSize(QSize(1600, 1600));
    m_image->setChrome(true);
    m_image->setMinimumHeight(260);
    // A child widget does not paint its Window colour by itself, so without this the palette set
    // below would not show around the photo.
    m_image->setAutoFillBackground(true);
    QPalette black = m_image->palette();
    black.setColor(QPalette::Window, Appearance::photoBackdrop);
    m_image->setPalette(black);
    m_image->setToolTip(tr("Double-click for full screen"));
    // The filter sees the image's events before the image does; eventFilter() uses that for the
    // double-click and for placing the stamp.
    m_image->installEventFilter(this);
    m_stamp = new QLabel(QStringLiteral("Z \u2014 1:1"), m_image);
    m_stamp->setObjectName(QStringLiteral("stamp"));
    QFont small = m_stamp->font();
    small.setPixelSize(10);
    m_stamp->setFont(small);
    m_stamp->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 2px 6px;")
                               .arg(Appearance::css(Appearance::onPhoto), Appearance::css(Appearance::scrim)));
    // The stamp is a child of the image but in no layout, so it must be given its size here.
    // eventFilter() relies on that height when it moves the stamp.
    m_stamp->adjustSize();
    m_contentLayout->addWidget(m_image, 1);
    m_contentLayout->addWidget(sectionDivider(m_content));

    // The judgement cells.
    auto* rating = new QHBoxLayout;
    rating->setContentsMargins(12, 8, 12, 8);
    rating->setSpacing(6);
    // Cells are not made checkable: a click only reports, and paintCell() alone decides how a cell
    // looks.
    auto makeCell = [this](const QString& name) {
        auto* cell = new QToolButton(m_content);
        cell->setObjectName(name);
        cell->setAutoRaise(true);
        cell->setIconSize(QSize(18, 18));
        cell->setCursor(Qt::PointingHandCursor);
        cell->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px 1px; }"));
        return cell;
    };
    m_trash = makeCell(QStringLiteral("deletionCell"));
    connect(m_trash, &QToolButton::clicked, this, &PreviewInspector::toggleDeletion);
    rating->addWidget(m_trash);
    rating->addSpacing(6);
    for (int n = 1; n <= 5; ++n) {
        QToolButton* star = makeCell(QStringLiteral("star%1").arg(n));
        // The star number is captured by value, since the loop variable is gone by the time of a
        // click. Star n sits at index n - 1.
        connect(star, &QToolButton::clicked, this, [this, n] { clickStar(n); });
        m_stars[size_t(n - 1)] = star;
        rating->addWidget(star);
    }
    m_weight = label(QString(), Appearance::chromeSecondary, 1.0, m_content);
    m_weight->setObjectName(QStringLiteral("weight"));
    QFont mono = m_weight->font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    m_weight->setFont(mono);
    rating->addSpacing(6);
    rating->addWidget(m_weight);
    rating->addStretch(1);
    m_contentLayout->addLayout(rating);
    m_contentLayout->addWidget(sectionDivider(m_content));

    // Metadata: a short account until the full panel is installed.
    m_facts = label(QString(), Appearance::detailText, 0.92, m_content);
    m_facts->setObjectName(QStringLiteral("facts"));
    // Names from files and cameras may hold characters such as "<", which the label's automatic
    // format could take for markup.
    m_facts->setTextFormat(Qt::PlainText);
    m_facts->setWordWrap(true);
    m_facts->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_facts->setContentsMargins(12, 10, 12, 10);
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // From here on m_metadataPanel is whatever sits in the metadata slot, and m_facts is non-null
    // only while the built-in label is that widget.
    m_metadataPanel = m_facts;
    m_contentLayout->addWidget(m_facts);
    m_body->addWidget(m_content);

    if (m_reviews)
        connect(m_reviews, &JudgedReviews::changed, this, &PreviewInspector::refresh);
    if (m_metadata)
        connect(m_metadata, &MetadataIndex::currentChanged, this, &PreviewInspector::refreshMetadata);
    refresh();
}

// The asset is stored even when the identifier is unchanged, because its other fields may differ
// and refresh() shows them. Without an asset the image keeps its last photo, which stays unseen
// behind the placeholder.
void PreviewInspector::setAsset(const std::optional<Asset>& asset)
{
    // Two absent assets count as the same, one absent and one present as different. Only the
    // built-in label's metadata load depends on this, so setting the same photo again does not
    // load it twice.
    const bool sameID = (asset && m_asset) ? asset->localIdentifier == m_asset->localIdentifier : !asset && !m_asset;
    m_asset = asset;
    if (asset)
        m_image->setAsset(*asset);
    if (auto* panel = qobject_cast<MetadataPanel*>(m_metadataPanel))
        panel->setAsset(asset); // the panel loads its photo itself while shown
    else if (!sameID && m_metadata && m_metadataPanel == m_facts)
        m_metadata->load(asset, m_context);
    refresh();
}

// An unchanged count returns early, which spares a full repaint.
void PreviewInspector::setSelectionCount(int count)
{
    if (m_selectionCount == count)
        return;
    m_selectionCount = count;
    refresh();
}

// The new panel goes in at the old one's index before the old one is taken out, so it lands in the
// same slot under the cells. Adding it to the layout also makes it a child of the content page,
// which then owns it.
void PreviewInspector::setMetadataPanel(QWidget* panel)
{
    const int index = m_contentLayout->indexOf(m_metadataPanel);
    m_contentLayout->insertWidget(index, panel, 0);
    m_contentLayout->removeWidget(m_metadataPanel);
    m_metadataPanel->deleteLater();
    // refreshMetadata() stays connected to the index and still runs from refresh(). The null
    // pointer makes it return early instead of writing into a label that is about to be deleted.
    if (m_metadataPanel == m_facts)
        m_facts = nullptr;
    m_metadataPanel = panel;
    capMetadata();
}

void PreviewInspector::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    capMetadata();
}

// The limit is stored on the panel itself, so it has to be set again after each resize and for
// each new panel. A column 901 pixels high gives 450.
void PreviewInspector::capMetadata()
{
    // The panel takes the room its content needs, up to half the column; the preview takes the rest.
    if (m_metadataPanel)
        m_metadataPanel->setMaximumHeight(std::max(0, height() / 2));
}

// Looks the review up by identifier at each call and keeps no pointer, so a change in
// JudgedReviews leaves nothing stale here.
Review* PreviewInspector::review() const
{
    if (!m_asset || !m_reviews)
        return nullptr;
    return m_reviews->review(m_asset->localIdentifier);
}

QString PreviewInspector::hint() const
{
    return m_hint->text();
}

bool PreviewInspector::showsPlaceholder() const
{
    return m_body->currentWidget() == m_placeholder;
}

// The look lies in the icon, and the dynamic properties "symbol" and "on" record the same state so
// that it can be read back from the cell.
void PreviewInspector::paintCell(QToolButton* cell, const QString& symbol, const QColor& tint, bool on)
{
    const QColor off = Appearance::secondaryText(0.35 * 0.6);
    cell->setIcon(Symbols::icon(symbol, on ? tint : off, 18));
    cell->setProperty("symbol", symbol);
    cell->setChecked(false);
    cell->setProperty("on", on);
}

// Safe to call at any time after construction, as it derives everything from stored state. The
// hint is set before the early return because the header stays visible above the placeholder too;
// counts 0 and 1 give the usual hint, 3 gives the one for a selection.
void PreviewInspector::refresh()
{
    m_hint->setText(m_selectionCount < 2 ? tr("click selects \u00b7 double-click for full screen")
                                         : tr("selected %1 \u00b7 rating applies to the first").arg(m_selectionCount));
    if (!m_asset) {
        m_body->setCurrentWidget(m_placeholder);
        return;
    }
    m_body->setCurrentWidget(m_content);
    // A photo that was neither rated nor marked has no review, which reads as unmarked with 0
    // stars.
    const Review* current = review();
    const bool marked = current && current->markedForDeletion();
    paintCell(m_trash, marked ? QStringLiteral("trash.fill") : QStringLiteral("trash"), red, marked);
    m_trash->setToolTip(tr("to delete"));
    const qint64 stars = current ? current->stars() : 0;
    for (int n = 1; n <= 5; ++n) {
        QToolButton* star = m_stars[size_t(n - 1)];
        // With 3 stars, cells 1 to 3 are filled and 4 and 5 are outlined.
        const bool on = n <= stars;
        paintCell(star, on ? QStringLiteral("star.fill") : QStringLiteral("star"), yellow, on);
        // Judgements is asked whether a click on this star would clear the rating, so that rule is
        // not repeated here.
        const bool clears = Judgements::starClears(current, n);
        star->setToolTip(clears ? tr("clear rating") : QString::number(n));
    }
    // An unrated photo gets an empty text rather than "0.00", which would look like a real weight.
    m_weight->setText(current && current->isRated() ? number(current->weight(), 2) : QString());
    refreshMetadata();
}

// Writes one line per known fact and leaves unknown ones out, so the label has no gaps. Without a
// photo the text becomes empty.
void PreviewInspector::refreshMetadata()
{
    if (!m_facts)
        return;
    QStringList lines;
    if (m_asset) {
        // The conditional yields a temporary optional whose life the const reference extends to
        // the end of the block, so facts stays valid with or without an index.
        const std::optional<AssetMetadata>& facts = m_metadata ? m_metadata->current() : std::nullopt;
        // The path's own file name fills in until metadata with a filename is at hand.
        lines << (facts && facts->filename ? *facts->filename : QFileInfo(m_asset->path).fileName());
        if (m_asset->pixelWidth > 0 && m_asset->pixelHeight > 0)
            lines << QStringLiteral("%1 \u00d7 %2").arg(m_asset->pixelWidth).arg(m_asset->pixelHeight);
        // creationDate counts seconds with a fraction, and Qt wants whole milliseconds: 1.5
        // becomes 1500. The result is shown in local time.
        if (m_asset->creationDate)
            lines << QDateTime::fromMSecsSinceEpoch(qint64(*m_asset->creationDate * 1000))
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        if (facts) {
            QStringList gear;
            if (facts->camera)
                gear << *facts->camera;
            if (facts->lens)
                gear << *facts->lens;
            if (!gear.isEmpty())
                lines << gear.join(QStringLiteral(" \u00b7 "));
            if (const auto exposure
                = AssetFacts::exposureLine(facts->focalLength, facts->aperture, facts->shutter, facts->iso))
                lines << *exposure;
            if (!facts->place.isEmpty())
                lines << facts->place.join(QStringLiteral(", "));
        }
    }
    m_facts->setText(lines.join(QLatin1Char('\n')));
}

// Does nothing without a photo or without Judgements. The direct refresh() repaints the cells at
// once rather than depending on a change signal.
void PreviewInspector::clickStar(int n)
{
    if (!m_asset || !m_judgements)
        return;
    m_judgements->clickStar(m_asset->localIdentifier, n);
    refresh();
}

void PreviewInspector::toggleDeletion()
{
    if (!m_asset || !m_judgements)
        return;
    m_judgements->toggleDeletion(m_asset->localIdentifier);
    refresh();
}

// Only the left button opens full screen, but a double-click of any button is consumed here and
// never reaches the image. Resize and show events are passed on after the stamp has moved.
bool PreviewInspector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_image) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_onFullScreen)
                m_onFullScreen();
            return true;
        }
        // The stamp keeps 8 pixels from the left and bottom edges: an image 260 high and a stamp
        // 18 high put it at y = 234.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_stamp->move(8, m_image->height() - m_stamp->height() - 8);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvellane
