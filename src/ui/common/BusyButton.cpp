#include "ui/common/BusyButton.h"

#include "ui/common/Appearance.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"

#include <QPixmap>

namespace corvellane {

namespace {
constexpr int iconSide = 18;
}

BusyButton::BusyButton(const QString& title, const QString& symbol, const QString& help, QWidget* parent)
    : QToolButton(parent)
    , m_icon(Symbols::icon(symbol, Appearance::chromeText, iconSide))
    , m_spinner(new Spinner(12, this))
{
    QPixmap blank(iconSide, iconSide);
    blank.fill(Qt::transparent);
    m_blank = QIcon(blank);
    setIconSize(QSize(iconSide, iconSide));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAccessibleName(title);
    setText(title);
    setToolTip(help);
    // The menu of a pull-down opens from the symbol itself, without an arrow.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    m_spinner->hide();
    refresh();
}

void BusyButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

void BusyButton::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    refresh();
}

bool BusyButton::spinnerShown() const
{
    return !m_spinner->isHidden();
}

void BusyButton::refresh()
{
    // The symbol keeps its place while hidden, so the toolbar does not shift.
    setIcon(m_busy ? m_blank : m_icon);
    m_spinner->setVisible(m_busy);
    setEnabled(!m_busy && m_available);
}

void BusyButton::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

} // namespace corvellane
