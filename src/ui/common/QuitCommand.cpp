#include "ui/common/QuitCommand.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

namespace corvellane {

QList<QKeySequence> QuitCommand::keys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (keys.isEmpty())
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return keys;
}

QAction* QuitCommand::addTo(QWidget* window)
{
    auto* action = new QAction(QCoreApplication::translate("QuitCommand", "Quit Corvellane"), window);
    action->setObjectName(QStringLiteral("quit"));
    action->setShortcuts(keys());
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, action, [] { quit(); });
    window->addAction(action);
    return action;
}

void QuitCommand::quit()
{
    // Closes every window first, then ends the event loop; main() finishes
    // the work that must not be lost after that.
    QApplication::quit();
}

} // namespace corvellane
