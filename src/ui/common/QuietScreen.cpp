#include "ui/common/QuietScreen.h"

#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvellane::QuietScreen {

QLabel* fill(QWidget* screen, QVBoxLayout* column, const QString& symbol, const QString& title,
             const QColor& messageColour)
{
    column->setSpacing(10);
    auto* icon = new QLabel(screen);
    icon->setPixmap(Symbols::icon(symbol, Appearance::emptySymbol, 40).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = new QLabel(title, screen);
    heading->setObjectName(QStringLiteral("title"));
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    auto* text = new QLabel(screen);
    text->setObjectName(QStringLiteral("message"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    Appearance::setTextColour(text, messageColour);
    column->addWidget(text, 0, Qt::AlignHCenter);
    return text;
}

} // namespace corvellane::QuietScreen
