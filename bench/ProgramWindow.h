#pragma once

// The whole program's main window as main.cpp builds it, over a library folder,
// for the benchmarks that drive the program itself.

#include "BenchSupport.h"

#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "update/UpdateCheck.h"

#include <QSize>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

namespace corvellane::bench {

class ProgramWindow
{
public:
    // The library folder is chosen through its setting before the window opens;
    // the window is shown at `size`, the library not yet started.
    ProgramWindow(const QString& folder, QSize size)
    {
        Settings& settings = Settings::shared();
        settings.setString(FolderPhotoService::folderKey, Bookmark::make(folder)->toJson());
        const QString dataDirectory = Paths::dataDirectory();
        if (!Paths::ensureDirectory(dataDirectory))
            fail("cannot make the data folder", dataDirectory);
        app = std::make_unique<CorvellaneApp>();
        service = std::make_unique<FolderPhotoService>(settings, dataDirectory + QStringLiteral("/photos.catalog"));
        root = std::make_unique<RootView>(app->container(), service.get(), settings);
        window = std::make_unique<MainWindow>(*root, updates);
        MainWindowViews::install(*window);
        window->resize(size);
        window->show();
    }
    // As the program ends: the window goes, then what it used.
    ~ProgramWindow()
    {
        window.reset();
        QCoro::waitFor(root->finish());
        root.reset();
        service.reset();
        app.reset();
    }
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    std::unique_ptr<CorvellaneApp> app;
    std::unique_ptr<FolderPhotoService> service;
    std::unique_ptr<RootView> root;
    UpdateCheck updates;
    std::unique_ptr<MainWindow> window;
};

} // namespace corvellane::bench
