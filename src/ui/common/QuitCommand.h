#pragma once

#include <QKeySequence>
#include <QList>

class QAction;
class QWidget;

namespace corvellane {

// The program's Quit. The main window lists it in its menu; every other window
// of the program carries it too, so its keys work whichever window has the
// focus. Every way in ends the same way: each window is asked to close (the
// import window writes its waiting decisions then), and the program ends once
// they have.
class QuitCommand
{
public:
    QuitCommand() = delete;

    // The platform's keys for quitting; Ctrl+Q where it names none (a bare
    // display server, the offscreen one), as on every Linux desktop.
    static QList<QKeySequence> keys();
    // An action of `window` that quits, its keys live while that window is active.
    static QAction* addTo(QWidget* window);
    static void quit();
};

} // namespace corvellane
