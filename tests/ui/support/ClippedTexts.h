#pragma once

#include "ui/common/ElidedLabel.h"

#include <QLabel>
#include <QStringList>
#include <QTextDocument>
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

// Every visible one-line label under `root` whose text is wider than the
// label and is cut off there, not ended with "…" (an ElidedLabel ends its own).
inline QStringList cutTexts(const QWidget* root)
{
    QStringList found;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull() || label->wordWrap()
            || qobject_cast<const ElidedLabel*>(label) || label->width() == 0) // given way, not cut
            continue;
        QString text = label->text();
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
        int widest = 0;
        for (const QString& line : text.split(u'\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const int room = label->contentsRect().width() - 2 * label->margin();
        if (widest > room)
            found << QStringLiteral("%1 \"%2\": %3 px wide, needs %4")
                         .arg(label->objectName(), label->text().left(40))
                         .arg(room)
                         .arg(widest);
    }
    return found;
}

} // namespace corvellane::test
