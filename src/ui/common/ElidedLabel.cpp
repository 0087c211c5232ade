#include "ui/common/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace corvellane {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setMaximumLines(int lines)
{
    lines = std::max(1, lines);
    if (lines == m_maximumLines)
        return;
    m_maximumLines = lines;
    // Its height follows its width once it may wrap.
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(lines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(lines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone; the layout hands out the rest.
    const QSize whole = QLabel::minimumSizeHint();
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 2), whole.height()};
}

bool ElidedLabel::hasHeightForWidth() const
{
    return m_maximumLines > 1 || QLabel::hasHeightForWidth();
}

int ElidedLabel::heightForWidth(int width) const
{
    if (m_maximumLines <= 1)
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    const int lines = std::clamp(int(linesAt(width - margins.left() - margins.right()).size()), 1, m_maximumLines);
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QStringList ElidedLabel::linesAt(int width) const
{
    const QString whole = text();
    QTextLayout layout(whole, font(), this);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        lines.append(whole.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::shownLines() const
{
    const int width = contentsRect().width();
    if (m_maximumLines <= 1)
        return {fontMetrics().elidedText(text(), Qt::ElideRight, width)};
    QStringList lines = linesAt(width);
    const int room = std::clamp(contentsRect().height() / fontMetrics().lineSpacing(), 1, m_maximumLines);
    if (lines.size() > room) {
        const QString rest = lines.mid(room - 1).join(QString());
        lines = lines.mid(0, room - 1);
        lines.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

QString ElidedLabel::shownText() const
{
    return shownLines().join(QString());
}

bool ElidedLabel::isElided() const
{
    return shownText() != text();
}

QString ElidedLabel::elidedTip() const
{
    if (!isElided())
        return toolTip();
    return toolTip().isEmpty() ? text() : text() + u'\n' + toolTip();
}

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), elidedTip(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    const QStringList lines = shownLines();
    const int pitch = lines.size() > 1 ? fontMetrics().lineSpacing() : room.height();
    // The lines as one block, placed in the label as its alignment says.
    int top = room.top();
    if (lines.size() > 1 && (alignment() & Qt::AlignVCenter))
        top += std::max(0, (room.height() - int(lines.size()) * pitch) / 2);
    const int flags = lines.size() > 1 ? int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop : int(alignment());
    for (const QString& line : lines) {
        style()->drawItemText(&painter, QRect(room.left(), top, room.width(), pitch), flags | Qt::TextSingleLine,
                              palette(), isEnabled(), line, foregroundRole());
        top += pitch;
    }
}

} // namespace corvellane
