#pragma once

#include "support/ScopedEnv.h"
#include "support/TestClock.h"

#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "ui/window/MainWindow.h"
#include "update/UpdateCheck.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace corvellane::test {

// The whole program in a test: a private data folder (the store lands
// there), the app, the root view over a photo service (photos held in memory
// unless the test brings its own) and the main window. A fixture that asks for
// it runs on a clock that stands still until the test advances it.
class WindowFixture : public ::testing::Test
{
protected:
    explicit WindowFixture(bool stillClock = false)
        : testClock(stillClock ? std::make_unique<TestClock>() : nullptr)
    {
    }

    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    void TearDown() override
    {
        close();
        TestClock::settle();
    }

    // Photos `ids` in memory, each a file of that name in `folder`, all taken at one time.
    void addPhotos(std::initializer_list<const char*> ids, const QString& folder)
    {
        for (const char* id : ids) {
            Asset asset;
            asset.localIdentifier = QString::fromLatin1(id);
            asset.path = QStringLiteral("%1/%2.jpg").arg(folder, asset.localIdentifier);
            asset.creationDate = 1'600'000'000.0;
            photos.addAsset(asset);
        }
    }

    // The app, the root view over `service` (the photos in memory by default) and the window, not shown yet.
    void build(PhotoService* service = nullptr)
    {
        app = std::make_unique<CorvellaneApp>();
        root = std::make_unique<RootView>(app->container(), service ? service : &photos, settings);
        window = std::make_unique<MainWindow>(*root, updates);
    }
    // Shows the window and starts the root view, as the program does.
    void start()
    {
        window->show();
        root->start();
        TestClock::settle();
    }
    void open(PhotoService* service = nullptr)
    {
        build(service);
        start();
    }
    // The window goes first, the app last; a service the test brought outlives them.
    void close()
    {
        window.reset();
        root.reset();
        app.reset();
    }

    std::unique_ptr<TestClock> testClock;
    QTemporaryDir home;
    ScopedEnv dataHome{"XDG_DATA_HOME", home.path().toUtf8()};
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryPhotoService photos;
    UpdateCheck updates;
    std::unique_ptr<CorvellaneApp> app;
    std::unique_ptr<RootView> root;
    std::unique_ptr<MainWindow> window;
};

} // namespace corvellane::test
