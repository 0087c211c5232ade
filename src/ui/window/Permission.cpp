#include "ui/window/Permission.h"

#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvellane {

Permission::Permission(const QString& title, const QString& message, std::optional<Action> action, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(14);
    layout->addStretch(1);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("symbol"));
    // The symbol at the size of a 44-point glyph; the icon font has a single weight, so
    // the light secondary colour stands in for a light stroke.
    constexpr int symbolSide = 44;
    symbol->setPixmap(Symbols::icon(u"photo.on.rectangle.angled", Appearance::chromeSecondary, symbolSide)
                          .pixmap(symbolSide, symbolSide));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont heading = m_title->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.45);
    heading.setWeight(QFont::DemiBold);
    m_title->setFont(heading);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);

    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    // A wrapped label under an alignment gets no height for its width from the
    // layout: give it both.
    const int width = std::min(420, m_message->fontMetrics().horizontalAdvance(message) + 2);
    m_message->setFixedWidth(width);
    m_message->setMinimumHeight(m_message->heightForWidth(width));
    Appearance::setTextColour(m_message, Appearance::chromeNote);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);

    if (action) {
        layout->addSpacing(4);
        m_button = new QPushButton(action->label, this);
        m_button->setObjectName(QStringLiteral("requestAccess"));
        m_button->setDefault(true);
        m_button->setCursor(Qt::PointingHandCursor);
        m_button->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 6px 16px; }"
                "QPushButton:hover { background: %3; }"
                "QPushButton:pressed { background: %4; }")
                .arg(Appearance::css(Appearance::accent), Appearance::css(Appearance::onFill),
                     Appearance::css(Appearance::accentHover), Appearance::css(Appearance::accentPressed)));
        connect(m_button, &QPushButton::clicked, this, [run = action->run] {
            if (run)
                run();
        });
        layout->addWidget(m_button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

QString Permission::title() const
{
    return m_title->text();
}

QString Permission::message() const
{
    return m_message->text();
}

} // namespace corvellane
