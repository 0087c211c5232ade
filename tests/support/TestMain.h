#pragma once

#include "support/TestWatchdog.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace corvellane::test {

// Runs every test of the program under one application object of type App:
// the store delivers its notifications through the event loop, and widget
// tests need a (headless) screen. Each test process gets a home of its own
// so no test reads or writes the user's real files.
template<class App>
int runTests(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_STATE_HOME", root + "/state");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    App app(argc, argv);
    App::setOrganizationName("xq.ardune");
    App::setApplicationName("corvellane");
    ::testing::InitGoogleTest(&argc, argv);
    // The limit each test had when it ran in a process of its own.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(std::chrono::seconds(120)));
    return RUN_ALL_TESTS();
}

} // namespace corvellane::test
