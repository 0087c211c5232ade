#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace corvellane::test {

// Legibility as the WCAG measures it: the contrast ratio of a text's colour
// with what it is drawn on.
inline double relativeLuminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour with alpha as it shows over `below`.
inline QColor over(const QColor& colour, const QColor& below)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + below.redF() * (1 - a)),
                            float(colour.greenF() * a + below.greenF() * (1 - a)),
                            float(colour.blueF() * a + below.blueF() * (1 - a)));
}

// What a widget is drawn on: the nearest ancestor (or itself) that fills its background.
inline QColor backgroundOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow()) {
            const QColor colour = w->palette().color(w->backgroundRole());
            return w->parentWidget() && colour.alpha() < 255 ? over(colour, backgroundOf(w->parentWidget())) : colour;
        }
    }
    return Qt::black;
}

// Large text (18 pt, or 14 pt bold) may be read at 3:1; body text needs 4.5:1.
inline bool isLarge(const QFont& font, const QWidget* widget)
{
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * widget->logicalDpiY() / 72.0;
    return pixels >= 24.0 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

// Every visible, enabled text under `root` whose colour reads below the
// ratio its size needs, as "text (ratio)". Texts drawn by hand (tiles,
// chips) are the painters' own tests.
inline QStringList illegibleTexts(const QWidget* root)
{
    QStringList found;
    const auto check = [&](const QWidget* w, const QString& text, const QColor& ink, const QColor& paper) {
        if (text.trimmed().isEmpty())
            return;
        const double ratio = contrastRatio(over(ink, paper), paper);
        const double needed = isLarge(w->font(), w) ? 3.0 : 4.5;
        if (ratio + 1e-6 < needed)
            found << QStringLiteral("%1 %2 \"%3\" (%4:1, %5 on %6)")
                         .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(40))
                         .arg(ratio, 0, 'f', 2)
                         .arg(ink.name(QColor::HexArgb), paper.name());
    };
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        all << w;
    for (const QWidget* w : all) {
        if (!w->isVisible() || !w->isEnabled() || w->width() == 0 || w->height() == 0)
            continue;
        // A badge styled with its own background and ink chose the two together.
        if (w->styleSheet().contains(QStringLiteral("background")))
            continue;
        const QPalette& p = w->palette();
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->pixmap().isNull())
                check(w, label->text().remove(QRegularExpression(QStringLiteral("<[^>]*>"))),
                      p.color(QPalette::WindowText), backgroundOf(w));
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            const QColor base = over(p.color(QPalette::Base), backgroundOf(w));
            check(w, edit->text(), p.color(QPalette::Text), base);
            if (edit->text().isEmpty())
                check(w, edit->placeholderText(), p.color(QPalette::PlaceholderText), base);
        } else if (const auto* push = qobject_cast<const QPushButton*>(w)) {
            const QColor paper = push->isFlat() ? backgroundOf(w) : over(p.color(QPalette::Button), backgroundOf(w));
            check(w, push->text(), p.color(QPalette::ButtonText), paper);
        } else if (const auto* tool = qobject_cast<const QToolButton*>(w)) {
            if (tool->toolButtonStyle() != Qt::ToolButtonIconOnly || tool->icon().isNull())
                check(w, tool->text(), p.color(QPalette::ButtonText),
                      tool->autoRaise() && !tool->isChecked() ? backgroundOf(w)
                                                              : over(p.color(QPalette::Button), backgroundOf(w)));
        } else if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
            check(w, static_cast<const QAbstractButton*>(w)->text(), p.color(QPalette::WindowText), backgroundOf(w));
        }
    }
    return found;
}

} // namespace corvellane::test
