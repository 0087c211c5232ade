#include "platform/photos/DirectoryWatcher.h"

#include "platform/photos/XmpSidecar.h"

#include "support/TestClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvellane::watchertest {
namespace {

// The watcher over a real folder, with the sidecar writes the library makes
// itself; its quiet time passes when a test says so.
class DirectoryWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"a.jpg", "b.jpg"})
            touch(QString::fromLatin1(name));
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 1)); // one to replace
        watcher.setOwnWrites(own);
        ASSERT_TRUE(watcher.watch(root.path(), {}));
        QObject::connect(&watcher, &DirectoryWatcher::changed,
                         [this](const FolderScanner::Scope& scope) { scopes.push_back(scope); });
    }

    void touch(const QString& relative)
    {
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("photo");
    }

    void quiet()
    {
        test::TestClock::settle();
        clock.advance(1.0);
    }

    test::TestClock clock;
    QTemporaryDir root;
    const QString sidecar = root.filePath(QStringLiteral("a.jpg.xmp"));
    std::shared_ptr<OwnWrites> own = std::make_shared<OwnWrites>();
    DirectoryWatcher watcher;
    std::vector<FolderScanner::Scope> scopes;
};

// A write slower than the quiet time is heard before it is over, with its
// temporary file: neither is another program's change.
TEST_F(DirectoryWatcherTest, OurSidecarWritesUnderWayOrDoneCallForNoScan)
{
    own->begin(sidecar);
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 3));
    quiet();
    EXPECT_TRUE(scopes.empty()) << "a write still under way";
    own->note(sidecar);
    quiet();
    EXPECT_TRUE(scopes.empty()) << "the same write, over";

    for (int stars : {4, 5}) {
        own->begin(sidecar);
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, stars));
        own->note(sidecar);
    }
    quiet();
    EXPECT_TRUE(scopes.empty()) << "writes over before the quiet time ended";

    // The write failed: whatever happened to the file is not ours.
    own->begin(sidecar);
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 2));
    own->giveUp(sidecar);
    quiet();
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes[0].folders, QStringList{QString()});
}

// Another program's change beside our writes has the folder scanned, told of
// that program's rename and not of ours.
TEST_F(DirectoryWatcherTest, AFolderScannedForAnotherChangeHearsOnlyItsRenames)
{
    own->begin(sidecar);
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 3));
    ASSERT_TRUE(QDir(root.path()).rename(QStringLiteral("b.jpg"), QStringLiteral("c.jpg")));
    quiet();
    own->note(sidecar);
    quiet();
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes[0].folders, QStringList{QString()});
    const std::vector<FolderScanner::Scope::Move> moves{{QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}};
    EXPECT_EQ(scopes[0].moves, moves);
}

} // namespace
} // namespace corvellane::watchertest
