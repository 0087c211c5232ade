#include "ui/common/SheetFrame.h"

#include "ui/common/Appearance.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace corvellane::SheetFrame {

namespace {

constexpr int padding = 20;

} // namespace

QVBoxLayout* frame(QDialog& sheet, const QString& title, int width, int rowSpacing)
{
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(title);
    sheet.setFixedWidth(width);
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(rowSpacing);
    // Top only: a layout aligned left as well is laid out at its own preferred
    // width, narrower than the sheet, where its wrapped notes need more lines
    // than the sheet's height was fitted to, and the last line is cut off.
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

QLabel* label(const QString& name, const QColor& colour, QWidget* parent)
{
    auto* text = new QLabel(parent);
    text->setObjectName(name);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    if (colour.isValid())
        Appearance::setTextColour(text, colour);
    return text;
}

QLabel* headline(const QString& name, QWidget* parent)
{
    QLabel* text = label(name, QColor(), parent);
    QFont font = text->font();
    font.setWeight(QFont::Bold);
    text->setFont(font);
    return text;
}

void fitHeight(QDialog& sheet, int width)
{
    // Every page inside forgets the heights it cached: a note whose text
    // just changed would otherwise be measured at its old number of lines
    // until the page's own layout request comes round.
    for (QWidget* page : sheet.findChildren<QWidget*>()) {
        if (QLayout* inner = page->layout()) {
            inner->invalidate();
            page->updateGeometry();
        }
    }
    QLayout* content = sheet.layout();
    content->invalidate();
    content->activate();
    sheet.setFixedHeight(content->hasHeightForWidth() ? content->totalHeightForWidth(width)
                                                      : content->sizeHint().height());
}

} // namespace corvellane::SheetFrame
