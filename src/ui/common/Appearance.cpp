#include "ui/common/Appearance.h"

#include "ui/common/Symbols.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace corvellane::Appearance {

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(37, 37, 38));
    palette.setColor(QPalette::WindowText, primaryText);
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::AlternateBase, raisedFill);
    palette.setColor(QPalette::Text, primaryText);
    palette.setColor(QPalette::Button, QColor(50, 50, 52));
    palette.setColor(QPalette::ButtonText, primaryText);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, onFill);
    palette.setColor(QPalette::ToolTipBase, QColor(50, 50, 52));
    palette.setColor(QPalette::ToolTipText, primaryText);
    // Hints drawn in the palette's placeholder colour (a search field's
    // prompt, footers and empty states that use it) must read on the dark
    // base: Qt's default is dark grey on dark grey.
    palette.setColor(QPalette::PlaceholderText, placeholderText);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    return palette;
}

QFont pixelFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont axisFont()
{
    return pixelFont(9);
}

QFont caption2(QFont::Weight weight)
{
    return pixelFont(10, weight);
}

QFont caption(QFont::Weight weight)
{
    return pixelFont(11, weight);
}

QFont callout(QFont::Weight weight)
{
    return pixelFont(12, weight);
}

QFont body(QFont::Weight weight)
{
    return pixelFont(13, weight);
}

QFont title()
{
    return pixelFont(18, QFont::Bold);
}

QColor secondaryText(double opacity)
{
    return faded(QColor(235, 235, 245), opacity);
}

QColor faded(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    // The disabled look stays the palette's own, so a disabled control never
    // keeps the colour of an enabled one (a red that still asks to be clicked).
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(group, role, colour);
    }
    // Recolouring to the same colour (a count refreshed on every change) sends no palette change.
    if (widget->testAttribute(Qt::WA_SetPalette) && palette == widget->palette())
        return;
    widget->setPalette(palette);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

void setSegmentedLook(QWidget* control)
{
    control->setAttribute(Qt::WA_StyledBackground);
    if (auto* row = control->layout()) {
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(2);
    }
    control->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 6px; }"
                                          "#%1 QToolButton { border: none; border-radius: 5px; padding: 3px 10px; "
                                          "background: transparent; color: %3; }"
                                          "#%1 QToolButton:hover { background: %4; }"
                                          "#%1 QToolButton:checked { background: %5; color: %6; }")
                               .arg(control->objectName(), css(trackFill), css(chromeSecondary), css(hoverFill),
                                    css(checkedFill), css(onFill)));
}

QString unreadableText()
{
    return QCoreApplication::translate("Appearance", "Can't read this photo");
}

void drawUnreadable(QPainter& painter, const QRect& area)
{
    const int side = std::clamp(area.height() / 4, 12, 40);
    QFont font = painter.font();
    font.setPixelSize(std::clamp(area.height() / 12, 10, 13));
    const QFontMetrics metrics(font);
    const QString text = unreadableText();
    const bool room
        = metrics.horizontalAdvance(text) + 8 <= area.width() && side + 6 + metrics.height() <= area.height();
    const int height = side + (room ? 6 + metrics.height() : 0);
    const QRect symbol(area.center().x() - side / 2, area.center().y() - height / 2, side, side);
    painter.save();
    Symbols::draw(painter, u"exclamationmark.triangle.fill", symbol, chromeSecondary);
    if (room) {
        painter.setFont(font);
        painter.setPen(chromeSecondary);
        painter.drawText(QRect(area.left(), symbol.bottom() + 7, area.width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, text);
    }
    painter.restore();
}

QString css(const QColor& colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QFont chipFont(const QFont& base, const Chip& chip)
{
    QFont font = base;
    if (chip.pixelSize > 0)
        font.setPixelSize(chip.pixelSize);
    else if (base.pointSizeF() > 0)
        font.setPointSizeF(std::max(7.0, base.pointSizeF() * chip.fontScale));
    return font;
}

QRect drawChip(QPainter& painter, const QRect& area, Qt::Alignment corner, const Chip& chip)
{
    const QFont font = chipFont(painter.font(), chip);
    const QFontMetrics metrics(font);
    const int glyph = chip.symbol.isEmpty() ? 0 : metrics.height();
    const int gap = glyph > 0 ? 4 : 0;
    const QSize size(glyph + gap + metrics.horizontalAdvance(chip.text) + 2 * chip.padX,
                     metrics.height() + 2 * chip.padY);
    const QRect inner = area.adjusted(chip.inset, chip.inset, -chip.inset, -chip.inset);
    QRect box(QPoint(0, 0), size);
    box.moveTopLeft(QPoint(corner & Qt::AlignRight ? inner.right() - size.width() + 1 : inner.left(),
                           corner & Qt::AlignBottom ? inner.bottom() - size.height() + 1 : inner.top()));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(box, size.height() / 2.0, size.height() / 2.0);
    painter.fillPath(capsule, chipFill);
    const QColor ink = brightText;
    QRect text = box.adjusted(chip.padX, 0, -chip.padX, 0);
    if (glyph > 0) {
        Symbols::draw(painter, chip.symbol, QRectF(text.left(), box.top() + chip.padY, glyph, glyph), ink);
        text.setLeft(text.left() + glyph + gap);
    }
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(text, Qt::AlignCenter, chip.text);
    painter.restore();
    return box;
}

} // namespace corvellane::Appearance
