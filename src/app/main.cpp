#include "app/CorvellaneApp.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/ExceptionLog.h"
#include "platform/system/Log.h"
#include "platform/system/Paths.h"

#include <QApplication>
#include <QLabel>
#include <QLockFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>


namespace {

void applyDarkAppearance(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(37, 37, 38));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::Button, QColor(50, 50, 52));
    palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(50, 50, 52));
    palette.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    app.setPalette(palette);
}

} // namespace

int main(int argc, char** argv)
{
    corvellane::ExceptionLog::install();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("xq.ardune"));
    QApplication::setApplicationName(QStringLiteral("corvellane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvellane"));
    corvellane::Log::installQtMessageHandler();
    corvellane::ImagingLibraries::initialize(argv[0]);
    applyDarkAppearance(app);

    // One process per user: two would write the same store and sidecars.
    const QString dataDirectory = corvellane::Paths::dataDirectory();
    corvellane::Paths::ensureDirectory(dataDirectory);
    QLockFile lock(dataDirectory + QStringLiteral("/corvellane.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(200)) {
        qint64 pid = 0;
        QString host, name;
        lock.getLockInfo(&pid, &host, &name);
        QMessageBox::information(nullptr, QStringLiteral("Corvellane"),
                                 QStringLiteral("Corvellane is already running (process %1).").arg(pid));
        return 1;
    }

    corvellane::CorvellaneApp corvellaneApp;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvellane"));
    auto* label = new QLabel(QStringLiteral("Corvellane"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1280, 820);
    window.show();
    if (!corvellaneApp.storeProblem().isEmpty())
        QMessageBox::warning(&window, QStringLiteral("Corvellane"), corvellaneApp.storeProblem());
    return app.exec();
}
