#pragma once

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace corvellane::test {

// Makes `window` the active window and presses Ctrl+Q in it (in the widget
// with the keyboard focus, when that is inside it) while the program's event
// loop runs, as the user would. True when that quit the program: every window
// closed and the loop ended with success. Keys that leave the loop running end
// it at once with a failure, so a test never waits on them.
inline bool quitsOnCtrlQ(QWidget* window)
{
    QPointer<QWidget> target(window);
    bool stillOpen = true;
    QTimer::singleShot(0, [target, &stillOpen] {
        if (!target)
            return QCoreApplication::exit(1);
        target->activateWindow();
        // The window itself, not one it stands over or beside, takes the keys.
        if (QTest::qWaitFor([&] { return target && QApplication::activeWindow() == target; })) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus && target->isAncestorOf(focus) ? focus : target.data(), Qt::Key_Q,
                            Qt::ControlModifier);
        }
        // A quit closes every window before it ends the loop.
        stillOpen = target && target->isVisible();
        if (stillOpen)
            QCoreApplication::exit(1);
    });
    const int code = QCoreApplication::exec();
    // Closing the last window asks for a quit of its own, still queued: it
    // would end the next test's event loops at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    return code == 0 && !stillOpen;
}

} // namespace corvellane::test
