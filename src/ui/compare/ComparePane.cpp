#include "ui/compare/ComparePane.h"

#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"
#include "ui/common/LocaleDates.h"
#include "ui/common/Symbols.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace corvellane {

namespace {

using Appearance::yellow;
constexpr int paneCornerInset = 8;
constexpr int footerInset = 10;
constexpr int starSide = 15;
// Ctrl+wheel: one notch (120) zooms by about a third.
constexpr double wheelBase = 1.0024;

QFont paneCaptionFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

} // namespace

ComparePane::ComparePane(PhotoLibrary* library, const QString& mark, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Appearance::photoBackdrop);
    setPalette(palette);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(120, 120);
    setAttribute(Qt::WA_AcceptTouchEvents);

    m_image = new AssetImage(library, this);
    m_image->setTargetSize(targetSize);
    m_image->setChrome(false);
    m_image->hide();

    m_letter = new QLabel(mark, this);
    m_letter->setAlignment(Qt::AlignCenter);
    m_letter->setFixedSize(22, 22);
    m_letter->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px;"
                       " font-weight: bold; font-size: 13px; }")
            .arg(tint.name(), Appearance::css(tint == yellow ? Appearance::onYellow : Appearance::onFill)));

    m_badge = new QLabel(this);
    m_badge->setFont(paneCaptionFont());
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; padding: 4px 8px; }")
                               .arg(Appearance::css(Appearance::scrim), Appearance::css(Appearance::onPhoto)));
    m_badge->hide();

    m_footer = new QWidget(this);
    m_footer->setAttribute(Qt::WA_StyledBackground);
    m_footer->setObjectName(QStringLiteral("compareFooter"));
    m_footer->setStyleSheet(QStringLiteral("#compareFooter { background: %1; border-radius: 8px; }"
                                           "QToolButton { border: none; background: transparent; padding: 0px; }"
                                           "QLabel { background: transparent; }")
                                .arg(Appearance::css(Appearance::scrim)));
    auto* row = new QHBoxLayout(m_footer);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    for (int n = 1; n <= 5; ++n) {
        auto* star = new QToolButton(m_footer);
        star->setFocusPolicy(Qt::NoFocus);
        star->setAutoRaise(true);
        star->setIconSize(QSize(starSide, starSide));
        star->setCursor(Qt::PointingHandCursor);
        connect(star, &QToolButton::clicked, this, [this, n] { emit starClicked(n); });
        m_stars[size_t(n - 1)] = star;
        row->addWidget(star);
    }
    m_weight = new QLabel(m_footer);
    m_weight->setFont(paneCaptionFont());
    Appearance::setTextColour(m_weight, Appearance::onPhoto);
    m_date = new QLabel(m_footer);
    m_date->setFont(paneCaptionFont());
    Appearance::setTextColour(m_date, Appearance::onPhotoSecondary);
    row->addWidget(m_weight);
    row->addWidget(m_date);
    m_footer->hide();

    setJudgement(0, std::nullopt);
}

ComparePane::~ComparePane() = default;

QString ComparePane::badgeText(double scale)
{
    return QString::asprintf("%.0f%%", scale * 100);
}

QString ComparePane::dateText(double secondsSince1970)
{
    const QDate day = QDateTime::fromSecsSinceEpoch(qint64(std::floor(secondsSince1970))).date();
    return LocaleDates::dayMonthYear(day, QLocale::ShortFormat);
}

void ComparePane::setAsset(const std::optional<Asset>& asset)
{
    m_asset = asset;
    if (asset) {
        m_image->setAsset(*asset);
        m_image->show();
        m_date->setText(asset->creationDate ? dateText(*asset->creationDate) : QString());
        m_date->setVisible(asset->creationDate.has_value());
    } else {
        m_image->hide();
        m_image->setAsset(Asset());
    }
    m_footer->setVisible(asset.has_value());
    place();
}

void ComparePane::setZoom(const CompareZoom& zoom)
{
    m_zoom = zoom;
    m_image->setZoom(zoom.scale, zoom.offset);
    m_badge->setVisible(zoom.scale > 1.01);
    m_badge->setText(badgeText(zoom.scale));
    place();
}

void ComparePane::setJudgement(qint64 stars, std::optional<double> weight)
{
    m_shownStars = stars;
    for (int n = 1; n <= 5; ++n) {
        const bool filled = n <= stars;
        m_stars[size_t(n - 1)]->setIcon(filled ? Symbols::icon(u"star.fill", yellow, starSide)
                                               : Symbols::icon(u"star", Appearance::onPhotoFaint, starSide));
    }
    m_weight->setVisible(weight.has_value());
    m_weight->setText(weight ? QString::asprintf("%.2f", *weight) : QString());
    place();
}

void ComparePane::place()
{
    m_image->setGeometry(rect());
    m_letter->move(paneCornerInset, paneCornerInset);
    m_badge->adjustSize();
    m_badge->move(width() - paneCornerInset - m_badge->width(), paneCornerInset);
    m_footer->adjustSize();
    m_footer->move((width() - m_footer->width()) / 2, height() - footerInset - m_footer->height());
    m_letter->raise();
    m_footer->raise();
    m_badge->raise();
}

void ComparePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ComparePane::edit(const CompareZoom& zoom)
{
    if (zoom == m_zoom)
        return;
    emit zoomEdited(zoom);
}

void ComparePane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressAt = event->position();
    m_dragging = false;
    event->accept();
}

void ComparePane::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF translation = event->position() - *m_pressAt;
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < dragDistance)
        return;
    m_dragging = true;
    edit(m_zoom.dragged(translation));
    event->accept();
}

void ComparePane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pressAt) {
        if (m_dragging)
            edit(m_zoom.dragEnded());
        m_pressAt.reset();
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ComparePane::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    edit(m_zoom.pinched(std::pow(wheelBase, event->angleDelta().y())));
    event->accept();
}

bool ComparePane::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The value is the change since the last event, so the pinch
            // carries on from the scale the pane has now.
            edit(m_zoom.pinched(1 + gesture->value()));
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace corvellane
