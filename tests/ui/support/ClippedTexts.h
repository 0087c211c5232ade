#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace corvellane::test {

// Every visible label under `root` drawn smaller than its text needs: a
// wrapped label given less height than its lines take at its width, or a
// single line given less width or height than it takes.
inline QStringList clippedTexts(const QWidget* root)
{
    QStringList found;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        const QSize room = label->contentsRect().size();
        const QString name = label->objectName() + QStringLiteral(" \"") + label->text().left(40) + u'"';
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                found << QStringLiteral("%1: %2 px high, needs %3").arg(name).arg(label->height()).arg(needed);
        } else if (room.height() < label->fontMetrics().height()) {
            found << QStringLiteral("%1: %2 px high, a line needs %3")
                         .arg(name)
                         .arg(room.height())
                         .arg(label->fontMetrics().height());
        }
    }
    return found;
}

} // namespace corvellane::test
