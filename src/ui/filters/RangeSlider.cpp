#include "ui/filters/RangeSlider.h"

#include "ui/common/Appearance.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace corvellane {

namespace {

using Part = RangeSliderGeometry::Part;

QPainterPath triangle(const QRectF& r, bool pointingUp)
{
    QPainterPath path;
    if (pointingUp) {
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
    } else {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right(), r.top());
        path.lineTo(r.center().x(), r.bottom());
    }
    path.closeSubpath();
    return path;
}

void drawMarker(QPainter& painter, const QRectF& frame, bool pointingUp)
{
    // A soft shadow half a point below, then the white marker.
    painter.fillPath(triangle(frame.translated(0, 0.5), pointingUp), Appearance::knobShadow);
    painter.fillPath(triangle(frame, pointingUp), Appearance::knobFill);
}

void drawCapsule(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

} // namespace

RangeSlider::RangeSlider(Sizes sizes, QWidget* parent)
    : QWidget(parent)
    , m_sizes(sizes)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(geometryNow().height())));
}

RangeSliderGeometry RangeSlider::geometryNow() const
{
    return RangeSliderGeometry(width(), m_bounds, m_range, m_histogram, m_sizes);
}

QSize RangeSlider::sizeHint() const
{
    return {160, int(std::ceil(geometryNow().height()))};
}

QSize RangeSlider::minimumSizeHint() const
{
    return {int(std::ceil(m_sizes.knob)) + 1, int(std::ceil(geometryNow().height()))};
}

void RangeSlider::setRange(const Range& range)
{
    if (range == m_range)
        return;
    m_range = range;
    update();
}

void RangeSlider::setBounds(const Range& bounds)
{
    if (bounds == m_bounds)
        return;
    m_bounds = bounds;
    update();
}

void RangeSlider::setHistogram(const std::vector<qint64>& histogram)
{
    if (histogram == m_histogram)
        return;
    m_histogram = histogram;
    update();
}

void RangeSlider::paintEvent(QPaintEvent*)
{
    const RangeSliderGeometry g = geometryNow();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QColor inRange = Appearance::faded(Appearance::accent, 0.55);
    const QColor outside = Appearance::secondaryText(0.25 * 0.6);
    for (const RangeSliderGeometry::Bar& bar : g.bars())
        painter.fillRect(bar.rect, bar.inRange ? inRange : outside);

    drawCapsule(painter, g.track(), Appearance::quaternaryLabel);
    if (g.isEmpty())
        return;
    drawCapsule(painter, g.band(), Appearance::accent);
    drawMarker(painter, g.lowerMarker(), true);
    drawMarker(painter, g.upperMarker(), false);
}

void RangeSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_part = geometryNow().hit(event->position());
    if (m_part == Part::none) {
        event->ignore();
        return;
    }
    // Like a drag that starts at once: the press itself is the first step.
    m_dragStart = m_range;
    m_pressX = event->position().x();
    dragTo(m_pressX);
    event->accept();
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (m_part == Part::none || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    dragTo(event->position().x());
    event->accept();
}

void RangeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_part == Part::none) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Nothing more is written at the end of a drag.
    m_part = Part::none;
    m_dragStart.reset();
    event->accept();
}

void RangeSlider::dragTo(double x)
{
    if (!m_dragStart)
        return;
    const RangeSliderGeometry g = geometryNow();
    const double dx = x - m_pressX;
    if (m_part == Part::band)
        write(g.dragBand(*m_dragStart, dx));
    else
        write(g.dragHandle(m_part, *m_dragStart, m_range, dx));
}

void RangeSlider::write(const Range& range)
{
    const bool changed = range != m_range;
    m_range = range;
    if (changed)
        update();
    emit rangeEdited(range);
}

} // namespace corvellane
