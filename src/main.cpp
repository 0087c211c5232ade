#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/ExceptionLog.h"
#include "platform/system/InstanceGuard.h"
#include "platform/system/Log.h"
#include "platform/system/MemoryLimits.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "ui/common/Appearance.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>

#include <qcoro/qcorotask.h>

#include <tuple>

namespace {

void applyDarkAppearance(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(corvellane::Appearance::darkPalette());
}

} // namespace

int main(int argc, char** argv)
{
    corvellane::MemoryLimits::apply();
    corvellane::ExceptionLog::install();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("xq.ardune"));
    QApplication::setApplicationName(QStringLiteral("corvellane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvellane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVELLANE_VERSION));
    corvellane::Log::installQtMessageHandler();
    corvellane::ImagingLibraries::initialize(argv[0]);
    applyDarkAppearance(app);

    // One process, and so one main window, per store: a later start brings
    // this one's window forward instead.
    const QString dataDirectory = corvellane::Paths::dataDirectory();
    // A folder that cannot be made fails the guard's lock below, which logs
    // it and has the window say so.
    std::ignore = corvellane::Paths::ensureDirectory(dataDirectory);
    corvellane::InstanceGuard guard(dataDirectory);
    switch (guard.acquire()) {
    case corvellane::InstanceGuard::Outcome::first:
        break;
    case corvellane::InstanceGuard::Outcome::unwritable:
        // Said in the window; the store falls back to memory if it cannot be made either.
        break;
    case corvellane::InstanceGuard::Outcome::forwarded:
        return 0;
    case corvellane::InstanceGuard::Outcome::blocked:
        QMessageBox::information(
            nullptr, QStringLiteral("Corvellane"),
            guard.holder() > 0
                ? QStringLiteral("Corvellane is already running (process %1) but does not answer.").arg(guard.holder())
                : QStringLiteral("Corvellane is already running but does not answer."));
        return 1;
    }

    corvellane::CorvellaneApp corvellaneApp;
    corvellane::FolderPhotoService photos(corvellane::Settings::shared(),
                                          dataDirectory + QStringLiteral("/photos.catalog"));
    corvellane::RootView root(corvellaneApp.container(), &photos, corvellane::Settings::shared());
    // A store in memory forgets its judgements: nothing of this run is sent again later.
    if (!corvellaneApp.storeInMemory()) {
        root.library().setWriteJournal(dataDirectory + QStringLiteral("/unfinished-ratings"));
        root.library().setMarkJournal(dataDirectory + QStringLiteral("/unfinished-marks"));
        root.sync().setMergedStarsJournal(dataDirectory + QStringLiteral("/merged-ratings"));
        if (corvellane::Judgements* judgements = root.judgements())
            judgements->setBulkJournal(dataDirectory + QStringLiteral("/bulk-judgements"));
    }
    corvellane::MainWindow window(root, corvellane::UpdateCheck::shared());
    corvellane::MainWindowViews::install(window);

    photos.chooseFolder = [&window](const QString& start) {
        return QFileDialog::getExistingDirectory(&window, QStringLiteral("Choose the folder of your photos"), start);
    };
    photos.confirmDeletion = [&window](int count) {
        return QMessageBox::question(&window, QStringLiteral("Delete photos"),
                                     corvellane::MainWindow::trashQuestion(count))
            == QMessageBox::Yes;
    };
    QObject::connect(&guard, &corvellane::InstanceGuard::activationRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });

    // A store set aside or held in memory is said in the window, where it stays in view.
    QString problem = corvellaneApp.storeProblem();
    if (!guard.problem().isEmpty() && !problem.contains(dataDirectory))
        problem = problem.isEmpty() ? guard.problem() : guard.problem() + QLatin1Char(' ') + problem;
    window.setStoreProblem(problem, corvellaneApp.storeInMemory());
    if (const QScreen* screen = window.QWidget::screen())
        window.resize(corvellane::MainWindow::startingSize(screen->availableGeometry().size()));
    window.show();
    // Until now a later start waits; from now on it brings this window forward.
    guard.setRunning();
    root.start();
    const int code = app.exec();
    // A start from now on waits for this run to end instead of showing a window that is going.
    guard.setEnding();
    // Closing the last window leaves a quit request queued; met inside the
    // wait below it would end that wait before the writes are over.
    QCoreApplication::removePostedEvents(&app, QEvent::Quit);
    // The window has closed: what must not be lost (the waiting write of this
    // installation's decisions, the library's queued writes) ends first, bounded.
    QCoro::waitFor(root.finish());
    return code;
}
