/*
 * Starts the program and runs its one window until the event loop ends. One lock per data
 * directory is taken before the application object, the photo service and the library are built.
 * The service asks the user through two callbacks that open dialogs over the window. The library's
 * signals and one direct call run the `refresh` lambda, which sets the label and shows or hides
 * the button.
 */
#include "app/CorvellaneApp.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/system/ExceptionLog.h"
#include "platform/system/Log.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QLabel>
#include <QLockFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>


namespace {

void applyDarkAppearance(QApplication& app)
{
    // Fusion draws from the palette, so the colours below take effect whatever style the desktop
    // would choose.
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
    // setColor without a group writes the colour for all groups, so the disabled colours must come
    // after the general ones.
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
    // Declared before the application object, the window and the library, so it is destroyed after
    // them: the lock is still held while they shut down.
    QLockFile lock(dataDirectory + QStringLiteral("/corvellane.lock"));
    // With 0 a lock never goes stale by age, however long the program runs; one left by a process
    // that no longer exists can still be taken over.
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
    // Widgets made with `new` here belong to their parent, and the window deletes them.
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* label = new QLabel(QStringLiteral("Corvellane"), central);
    label->setAlignment(Qt::AlignCenter);
    auto* choose = new QPushButton(QStringLiteral("Request access"), central);
    layout->addStretch();
    layout->addWidget(label);
    layout->addWidget(choose, 0, Qt::AlignHCenter);
    layout->addStretch();
    window.setCentralWidget(central);
    window.resize(1280, 820);

    corvellane::FolderPhotoService photos(corvellane::Settings::shared(), dataDirectory + QStringLiteral("/photos.catalog"));
    // A cancelled dialog returns an empty string. The reference to the window stays valid because
    // the service, declared later, is destroyed first.
    photos.chooseFolder = [&window](const QString& start) {
        return QFileDialog::getExistingDirectory(&window, QStringLiteral("Choose the folder of your photos"), start);
    };
    // Any answer but Yes, closing the box included, counts as a refusal.
    photos.confirmDeletion = [&window](int count) {
        return QMessageBox::question(&window, QStringLiteral("Delete photos"),
                                     QStringLiteral("Move %1 photo(s) to the trash?").arg(count))
            == QMessageBox::Yes;
    };
    corvellane::PhotoLibrary library(&photos);
    auto refresh = [&] {
        const bool allowed = corvellane::allowsLoading(library.authorization());
        choose->setVisible(!allowed);
        label->setText(allowed ? QStringLiteral("%1 photos").arg(library.assetCount())
                               : QStringLiteral("Corvellane needs a folder of photos to work with."));
    };
    QObject::connect(&library, &corvellane::PhotoLibrary::assetsChanged, &window, refresh);
    QObject::connect(&library, &corvellane::PhotoLibrary::authorizationChanged, &window, refresh);
    QObject::connect(choose, &QPushButton::clicked, &window, [&library] { library.requestAccess(); });
    // The signals only tell of later changes, so the first state is set by hand before the window
    // appears.
    refresh();
    window.show();
    // Started after the connections, so that a signal raised on the way already reaches `refresh`.
    library.start();
    // The box blocks until it is dismissed, so it waits until the window is visible behind it.
    if (!corvellaneApp.storeProblem().isEmpty())
        QMessageBox::warning(&window, QStringLiteral("Corvellane"), corvellaneApp.storeProblem());
    return app.exec();
}
