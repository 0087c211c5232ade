/*
 * Shows one photo in a dialog with each photo pixel on one display pixel, and moves it with the
 * pointer. Showing the dialog starts load, which settles the pixel size; ask then refuses a photo
 * over the cap, fetches it whole or leaves it to requestRegion to fetch the part in view. The
 * result lands in m_image, with its place in the photo in m_imageRect; refresh chooses which
 * widgets show and paintEvent draws at offset. Mouse handling writes m_settled, which offset
 * prefers to the opening focus. Each load raises m_ticket, and replies carrying an older ticket
 * are dropped.
 */
#include "ui/cull/Loupe.h"

#include "photos/PhotoLibrary.h"
#include "platform/photos/ImageDecoder.h"
#include "ui/common/Appearance.h"
#include "ui/common/QuitCommand.h"
#include "ui/common/ScreenRoom.h"
#include "ui/common/Symbols.h"

#include <QFileInfo>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvellane {

namespace {

QWidget* tag(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_StyledBackground);
    // A style sheet without a selector reaches child widgets too, which is why the labels put into
    // this box set a transparent background of their own.
    box->setStyleSheet(QStringLiteral("background: %1; border-radius: 7px;").arg(Appearance::css(Appearance::hudFill)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(5);
    return box;
}

QFont loupeCaptionFont()
{
    return Appearance::caption();
}

// std::clamp hands a NaN back unchanged, so coordinates pass through here before they are limited.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

const QSize Loupe::minimumSheetSize(900, 640);
const QSize Loupe::openingSize(1100, 760);

Loupe::Loupe(const Asset& asset, PhotoLibrary* library, QPointF focus, QWidget* parent)
    : QDialog(parent)
    , m_asset(asset)
    , m_library(library)
    , m_focus(unitPoint(focus))
{
    setWindowTitle(QStringLiteral("1:1"));
    setWindowModality(Qt::WindowModal);
    QuitCommand::addTo(this);
    setMinimumSize(minimumSheetSize);
    // Without tracking, move events arrive only while a button is held, and the photo could not
    // follow a free pointer.
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Appearance::photoBackdrop);
    setPalette(black);

    // The bar: the tags while the photo shows, a space, the close button.
    m_bar = new QWidget(this);
    // The attribute would also cut off child widgets, the close button among them, so the bar
    // keeps its mouse events and only the tags give theirs up.
    m_bar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_tags = new QWidget(m_bar);
    m_tags->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* tags = new QHBoxLayout(m_tags);
    tags->setContentsMargins(0, 0, 0, 0);
    tags->setSpacing(8);
    QWidget* sizeBox = tag(m_tags);
    m_sizeTag = new QLabel(sizeBox);
    QFont fixed = loupeCaptionFont();
    fixed.setStyleHint(QFont::Monospace);
    m_sizeTag->setFont(fixed);
    m_sizeTag->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(Appearance::css(Appearance::brightText)));
    sizeBox->layout()->addWidget(m_sizeTag);
    QWidget* modeBox = tag(m_tags);
    m_modeIcon = new QLabel(modeBox);
    m_modeIcon->setStyleSheet(QStringLiteral("background: transparent;"));
    m_modeText = new QLabel(modeBox);
    m_modeText->setFont(loupeCaptionFont());
    m_modeText->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(Appearance::css(Appearance::secondaryText())));
    modeBox->layout()->addWidget(m_modeIcon);
    modeBox->layout()->addWidget(m_modeText);
    tags->addWidget(sizeBox);
    tags->addWidget(modeBox);
    row->addWidget(m_tags);
    row->addStretch(1);
    m_close = new QToolButton(m_bar);
    m_close->setAutoRaise(true);
    m_close->setIcon(Symbols::icon(u"xmark.circle.fill", Appearance::secondaryText(), 22));
    m_close->setIconSize(QSize(22, 22));
    m_close->setToolTip(tr("Close"));
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QToolButton::clicked, this, &Loupe::reject);
    row->addWidget(m_close, 0, Qt::AlignTop);

    // Fetching: a progress indicator above its note.
    m_fetching = new QWidget(this);
    m_fetching->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* fetching = new QVBoxLayout(m_fetching);
    fetching->setSpacing(10);
    auto* progress = new QProgressBar(m_fetching);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 8);
    auto* fetchingText = new QLabel(tr("fetching original…"), m_fetching);
    Appearance::setTextColour(fetchingText, Appearance::secondaryText());
    fetchingText->setAlignment(Qt::AlignCenter);
    fetching->addWidget(progress, 0, Qt::AlignHCenter);
    fetching->addWidget(fetchingText, 0, Qt::AlignHCenter);

    // Unavailable: what happened and a way to try again.
    m_unavailable = new QWidget(this);
    auto* panel = new QVBoxLayout(m_unavailable);
    panel->setSpacing(10);
    auto* icon = new QLabel(m_unavailable);
    icon->setAlignment(Qt::AlignCenter);
    m_unavailableIcon = icon;
    auto* title = new QLabel(m_unavailable);
    m_unavailableTitle = title;
    title->setFont(Appearance::title());
    title->setAlignment(Qt::AlignCenter);
    Appearance::setTextColour(title, Appearance::brightText);
    auto* description = new QLabel(m_unavailable);
    m_unavailableText = description;
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    description->setMaximumWidth(440);
    Appearance::setTextColour(description, Appearance::secondaryText());
    m_download = new QPushButton(tr("Download original"), m_unavailable);
    m_download->setDefault(true);
    connect(m_download, &QPushButton::clicked, this, &Loupe::load);
    panel->addWidget(icon, 0, Qt::AlignHCenter);
    panel->addWidget(title, 0, Qt::AlignHCenter);
    panel->addWidget(description, 0, Qt::AlignHCenter);
    panel->addWidget(m_download, 0, Qt::AlignHCenter);

    // Escape closes the loupe wherever the keyboard focus sits inside it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &Loupe::reject);

    // No larger than the screen, its minimum included, so the bottom of the photo stays in reach.
    ScreenRoom::fitWindow(this, openingSize);
    // Comes last because refresh touches the widgets built above. Nothing is fetched yet; that
    // waits for showEvent.
    refresh();
}

Loupe::~Loupe()
{
    cancel();
}

double Loupe::displayScale() const
{
    const double scale = devicePixelRatioF();
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// Turns photo pixels into the points that widgets are measured in: 6000 by 4000 pixels at scale 2
// give 3000 by 2000 points. A negative length counts as 0 and an unusable scale as 1.
QSizeF Loupe::oneToOne(QSize pixels, double scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        scale = 1.0;
    return QSizeF(std::max(0, pixels.width()) / scale, std::max(0, pixels.height()) / scale);
}

// The library's size counts only when both sides are positive; otherwise the size read from the
// file's header is returned. That one may itself be invalid, so callers check it or limit it to 0.
QSize Loupe::pixelSize() const
{
    const QSize known(m_asset.pixelWidth, m_asset.pixelHeight);
    if (known.width() > 0 && known.height() > 0)
        return known;
    return m_probed;
}

// Decides between decoding a part and decoding the whole. An unknown size and a raw file both go
// the whole way, whatever the number of pixels.
bool Loupe::showsRegions() const
{
    const QSize pixels = pixelSize();
    return pixels.isValid() && qint64(pixels.width()) * pixels.height() > regionThreshold
        && !ImageDecoder::isRaw(m_asset.path);
}

QSizeF Loupe::oneToOneSize() const
{
    QSize pixels = pixelSize();
    // A photo whose size neither the library nor the header gave takes the original's own.
    if ((pixels.width() < 1 || pixels.height() < 1) && !m_image.isNull())
        pixels = m_image.size();
    return oneToOne(pixels, displayScale());
}

// The part of the photo inside the window, in photo pixels. With an offset of -250 points, scale 2
// and a view 1000 wide, it runs from pixel 500 to 2500. Rounding goes outward so partly visible
// pixels count, and the intersection drops the empty border around a photo smaller than the view.
QRect Loupe::visiblePixels() const
{
    const QSize pixels = pixelSize();
    if (!pixels.isValid())
        return {};
    const double scale = displayScale();
    const QPointF topLeft = -offset() * scale;
    const QRect shown = QRectF(topLeft, QSizeF(size()) * scale).toAlignedRect();
    return shown.intersected(QRect(QPoint(0, 0), pixels));
}

QPointF Loupe::unitPoint(QPointF point)
{
    return QPointF(std::clamp(finiteOr(point.x(), 0.5), 0.0, 1.0), std::clamp(finiteOr(point.y(), 0.5), 0.0, 1.0));
}

// Gives the top left corner of the photo that puts the unit point in the middle of the view. For a
// view 1000 wide, a photo 3000 wide and x at 0.25, that is 500 - 750 = -250. The result may leave
// a gap at an edge, which clamped closes.
QPointF Loupe::centred(QPointF unit, QSizeF view, QSizeF photo)
{
    const QPointF u = unitPoint(unit);
    return QPointF(view.width() * 0.5 - u.x() * photo.width(), view.height() * 0.5 - u.y() * photo.height());
}

QPointF Loupe::clamped(QPointF offset, QSizeF view, QSizeF photo)
{
    const auto axis = [](double value, double viewLength, double photoLength) {
        // A photo shorter than the view is centred: 600 in 1000 starts at 200. This case must come
        // first, because the lower bound below would be above 0 and std::clamp needs its bounds in
        // order. For 3000 in 1000 the range is -2000 to 0.
        if (viewLength >= photoLength)
            return (viewLength - photoLength) * 0.5;
        return std::clamp(finiteOr(value, 0.0), viewLength - photoLength, 0.0);
    };
    return QPointF(axis(offset.x(), view.width(), photo.width()), axis(offset.y(), view.height(), photo.height()));
}

// Worked out afresh at each call, so a resized window or a newly learnt photo size is taken into
// account without touching m_settled. Until the pointer has moved the photo, the opening focus
// decides.
QPointF Loupe::offset() const
{
    const QSizeF view = size();
    const QSizeF photo = oneToOneSize();
    return clamped(m_settled ? *m_settled : centred(m_focus, view, photo), view, photo);
}

QString Loupe::sizeTag() const
{
    const QSize pixels = pixelSize();
    return QStringLiteral("1:1 \u00B7 %1\u00D7%2")
        .arg(qint64(std::max(0, pixels.width())))
        .arg(qint64(std::max(0, pixels.height())));
}

QString Loupe::modeTag() const
{
    return m_aiming ? tr("follows the cursor \u2014 click to freeze") : tr("frozen \u2014 click to resume");
}

// Multiplied as qint64 because the product can exceed an int: 60000 by 50000 is 3,000,000,000. An
// unknown size counts as 0 pixels and so is not refused.
bool Loupe::isTooLarge() const
{
    const QSize pixels = pixelSize();
    return qint64(std::max(0, pixels.width())) * std::max(0, pixels.height()) > pixelLimit;
}

QString Loupe::unavailableTitle() const
{
    return m_unavailableTitle->text();
}

// Starts over from nothing, as the first load or as another try from the download button. The
// pending request is cancelled and the ticket raised before anything new is asked for, so a late
// reply to the earlier load cannot fill this one.
void Loupe::load()
{
    cancel();
    m_image = QImage();
    m_imageRect = QRect();
    m_finished = false;
    m_loading = true;
    const int ticket = ++m_ticket;
    refresh();
    if (!m_library || !m_asset.isValid()) {
        m_finished = true;
        refresh();
        return;
    }
    // With no path there is no header to read, so the original is asked for even though its size
    // is unknown.
    if (pixelSize().isValid() || m_asset.path.isEmpty()) {
        ask(ticket);
        return;
    }
    // A size the library never learnt is read from the file's header first:
    // the cap and the choice of regions need it before any pixel is decoded.
    m_probing = true;
    PhotoLibrary::readPixelSize(m_asset, this, [this, ticket](QSize size) {
        if (ticket != m_ticket)
            return;
        m_probing = false;
        m_probed = size;
        ask(ticket);
    });
}

void Loupe::ask(int ticket)
{
    // The cap is tested before either way of decoding; finishing with no image makes refresh show
    // the panel that explains it.
    if (isTooLarge()) {
        m_finished = true;
        refresh();
        return;
    }
    if (showsRegions()) {
        requestRegion();
        return;
    }
    QPointer<Loupe> self(this);
    // The reply may come after the dialog is gone, which empties self, or after a newer load,
    // which changes the ticket; either way it is ignored.
    m_request = m_library->original(m_asset, true, [self, ticket](const QImage& image) {
        if (self && self->m_ticket == ticket)
            self->delivered(image);
    });
}

void Loupe::requestRegion()
{
    // Only for a load under way, and never for a photo over the cap.
    if (!m_loading || m_probing || !m_library || isTooLarge() || !showsRegions())
        return;
    const QRect visible = visiblePixels();
    if (visible.isEmpty() || m_imageRect.contains(visible))
        return;
    // One decode at a time: the view asks again when it lands, for where it is then.
    if (m_request)
        return;
    // The part on screen and half a view around it, so a small move needs nothing new.
    const double scale = displayScale();
    // Margins are in photo pixels: a view 1000 points wide at scale 2 adds 1000 on each side.
    // Visible pixels 500 to 2500 thus become -500 to 3500, cut to 0 to 3500 at the photo's edge.
    const int marginX = int(width() * scale / 2), marginY = int(height() * scale / 2);
    const QRect wanted
        = visible.adjusted(-marginX, -marginY, marginX, marginY).intersected(QRect(QPoint(0, 0), pixelSize()));
    m_requestRect = wanted;
    QPointer<Loupe> self(this);
    const int ticket = m_ticket;
    m_request = m_library->originalRegion(m_asset, wanted, [self, ticket, wanted](const QImage& image) {
        if (self && self->m_ticket == ticket)
            self->regionDelivered(image, wanted);
    });
}

void Loupe::regionDelivered(const QImage& image, QRect region)
{
    m_request.reset();
    if (image.isNull()) {
        // A later region that fails leaves the one shown; a first one is the failure to show.
        if (m_image.isNull()) {
            m_finished = true;
            refresh();
        }
        // Nothing is asked for again here, or a region that keeps failing would be requested in a
        // loop. The next move, drag or resize tries again.
        return;
    }
    m_image = image;
    // Uses the size that was delivered, not the one requested, so that the rectangle describes the
    // pixels held and they are drawn unscaled.
    m_imageRect = QRect(region.topLeft(), image.size());
    m_finished = true;
    refresh();
    // The view may have moved during the decode. If the new region covers it, this call returns
    // without a request.
    requestRegion();
}

// Used by load, hideEvent and the destructor; with nothing pending it does nothing.
void Loupe::cancel()
{
    if (m_request && m_library)
        m_library->imageManager().cancelImageRequest(*m_request);
    m_request.reset();
}

// The reply for a whole photo. Its rectangle starts at the origin, so paintEvent treats it like a
// region, and a null image leads refresh to the unavailable panel.
void Loupe::delivered(const QImage& image)
{
    m_request.reset();
    m_image = image;
    m_imageRect = QRect(QPoint(0, 0), image.size());
    m_finished = true;
    refresh();
}

void Loupe::refresh()
{
    const bool shown = !m_image.isNull();
    m_tags->setVisible(shown);
    m_fetching->setVisible(!shown && !m_finished);
    m_unavailable->setVisible(!shown && m_finished);
    // A file on this disk that is too large, or that cannot be decoded, will not
    // come any closer by downloading: only a missing one is "not on this device".
    const bool tooLarge = isTooLarge();
    const bool local = !tooLarge && !m_asset.path.isEmpty() && QFileInfo::exists(m_asset.path);
    const QColor ink = Appearance::secondaryText();
    m_unavailableIcon->setPixmap(
        Symbols::icon(tooLarge || local ? u"exclamationmark.triangle.fill" : u"icloud.slash", ink, 40).pixmap(40, 40));
    if (tooLarge) {
        m_unavailableTitle->setText(tr("Too large to show at 1:1"));
        m_unavailableText->setText(
            tr("This photo has %1 \u00D7 %2 pixels, more than the %3 million Corvellane decodes for 1:1. "
               "The preview you see is downscaled \u2014 you can't judge sharpness from it.")
                .arg(pixelSize().width())
                .arg(pixelSize().height())
                .arg(pixelLimit / 1'000'000));
    } else if (local) {
        m_unavailableTitle->setText(tr("Can't show this photo at 1:1"));
        m_unavailableText->setText(tr("The photo's file could not be decoded. The preview you see is downscaled "
                                      "\u2014 you can't judge sharpness from it."));
    } else {
        m_unavailableTitle->setText(tr("Original not on this device"));
        m_unavailableText->setText(tr("The preview you see is downscaled \u2014 you can't judge sharpness from it. "
                                      "Downloading the original keeps a copy on this device until the system needs "
                                      "the space."));
    }
    m_download->setVisible(!tooLarge && !local);
    m_sizeTag->setText(sizeTag());
    m_modeText->setText(modeTag());
    m_modeIcon->setPixmap(
        Symbols::icon(m_aiming ? u"scope" : u"lock.fill", Appearance::secondaryText(), 12).pixmap(12, 12));
    update();
}

void Loupe::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Hiding cancels a pending request, so a loupe shown again without an image has to load anew.
    // One that has its image, or is still waiting for it, is left alone.
    if (!m_request && m_image.isNull())
        load();
}

void Loupe::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    cancel();
}

void Loupe::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    const QRect inner = rect().adjusted(12, 12, -12, -12);
    m_bar->setGeometry(inner.left(), inner.top(), inner.width(), m_bar->sizeHint().height());
    m_fetching->adjustSize();
    m_fetching->move(rect().center() - m_fetching->rect().center());
    m_unavailable->adjustSize();
    m_unavailable->move(rect().center() - m_unavailable->rect().center());
    // A larger window can uncover pixels outside the region held.
    requestRegion();
}

void Loupe::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Appearance::photoBackdrop);
    if (m_image.isNull())
        return;
    // The painter works in points; a frame of pixels / scale points lands
    // each photo pixel on one display pixel.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The region's corner is converted to points and added to the photo's: with an offset of -250,
    // scale 2 and a region starting at pixel 1000, drawing starts at 250.
    const double scale = displayScale();
    painter.drawImage(QRectF(offset() + QPointF(m_imageRect.topLeft()) / scale, QSizeF(m_imageRect.size()) / scale),
                      m_image);
}

// The pointer's share of the window becomes the same share of the photo, brought to the middle: at
// 250 of 1000 over a photo 3000 wide, point 750 is centred. Near the edges the clamp holds the
// photo's border at the window's. A side of 1 or less is not divided by.
void Loupe::follow(QPointF location)
{
    const QSizeF view = size();
    const double x = view.width() > 1 ? location.x() / view.width() : location.x();
    const double y = view.height() > 1 ? location.y() / view.height() : location.y();
    const QSizeF photo = oneToOneSize();
    m_settled = clamped(centred(unitPoint(QPointF(x, y)), view, photo), view, photo);
    requestRegion();
    update();
}

void Loupe::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_image.isNull()) {
        QDialog::mousePressEvent(event);
        return;
    }
    m_pressAt = event->position();
    // A drag is measured from where the photo stands at the press. Whether this is a click or a
    // drag is settled by later moves and the release.
    m_dragFrom = offset();
    m_dragging = false;
    event->accept();
}

void Loupe::mouseMoveEvent(QMouseEvent* event)
{
    if (m_image.isNull())
        return;
    if (m_pressAt && (event->buttons() & Qt::LeftButton)) {
        const QPointF translation = event->position() - *m_pressAt;
        // Small movements of a held button still count as a click. Once the threshold is passed
        // the drag goes on, even if the pointer returns close to where it started.
        if (!m_dragging && std::hypot(translation.x(), translation.y()) < dragThreshold)
            return;
        m_dragging = true;
        // Added to the start of the drag, not to the last position, so an overshoot at the edge
        // does not build up. Dragging also ends the following, which leaves the photo frozen after
        // the release.
        m_pan = m_dragFrom + translation;
        m_settled = clamped(m_pan, size(), oneToOneSize());
        requestRegion();
        if (m_aiming) {
            m_aiming = false;
            refresh();
        }
        update();
        return;
    }
    if (m_aiming)
        follow(event->position());
}

void Loupe::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt) {
        QDialog::mouseReleaseEvent(event);
        return;
    }
    const bool wasDrag = m_dragging;
    m_pressAt.reset();
    m_dragging = false;
    if (!wasDrag) {
        // A click: freeze where the photo stands, or resume following.
        m_aiming = !m_aiming;
        // Pins the present place, which may still come from the opening focus if the pointer has
        // not moved the photo yet. Resuming shifts nothing until the next mouse move.
        if (!m_aiming)
            m_settled = offset();
        refresh();
    }
}

void Loupe::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace corvellane
