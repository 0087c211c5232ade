#include "ui/common/Divider.h"

#include "ui/common/Appearance.h"

#include <QColor>
#include <QFrame>
#include <QPalette>

namespace corvellane {

QFrame* Divider::make(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Appearance::dividerLine);
    line->setPalette(palette);
    return line;
}

} // namespace corvellane
