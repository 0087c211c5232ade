/*
 * Tests how the chosen sync folder and the device ID are kept in settings, and when access to a
 * folder is released. The folder tests store a choice with remember, then read it back through
 * resolve, availability and chosenName on the same settings. The device ID tests plant stored
 * values directly and check both what deviceID returns and what it leaves in the settings. The
 * last test needs no fixture: it builds accesses around a callback that logs the released path.
 */
#include "sync/SyncFolder.h"

#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "sync/DeviceIdentity.h"
#include "sync/LibrarySync.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvellane {
namespace {

// Gives each test its own temporary directory and a settings store under a random name, so a
// choice saved by one test is not seen by another.
class SyncFolderTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with an invalid
    // root.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions can only be used in
    // functions returning void.
    QString makeFolder(const QString& name) const
    {
        const QString path = QDir(root.path()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // Removes the directory and what is in it when the fixture is destroyed.
    QTemporaryDir root;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
};

TEST_F(SyncFolderTest, NothingChosenResolvesToNothing)
{
    EXPECT_FALSE(SyncFolder::isChosen(settings));
    EXPECT_FALSE(SyncFolder::resolve(settings));
    EXPECT_EQ(SyncFolder::availability(settings), SyncFolder::Availability::notChosen);
}

TEST_F(SyncFolderTest, ARememberedFolderResolvesWithItsPath)
{
    const QString folder = makeFolder(QStringLiteral("Shared"));
    // remember returns a failure, if there is one, so a false result means the folder was stored.
    ASSERT_FALSE(SyncFolder::remember(folder, settings));
    auto access = SyncFolder::resolve(settings);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->path(), QDir::cleanPath(folder));
    EXPECT_EQ(SyncFolder::chosenName(settings), QStringLiteral("Shared"));
}

TEST_F(SyncFolderTest, AFolderOutOfReachIsKeptUntilTheUserForgetsIt)
{
    const QString folder = makeFolder(QStringLiteral("Shared"));
    const QString other = makeFolder(QStringLiteral("Other"));
    ASSERT_FALSE(SyncFolder::remember(folder, settings));
    ASSERT_TRUE(QDir(folder).removeRecursively()); // an unmounted drive, say

    EXPECT_FALSE(SyncFolder::resolve(settings));
    EXPECT_TRUE(SyncFolder::isChosen(settings));
    EXPECT_EQ(SyncFolder::availability(settings), SyncFolder::Availability::unavailable);

    // Another folder at the same place (the empty mount point of a share not
    // mounted) is told apart and not taken, until the user chooses it again.
    ASSERT_TRUE(QDir().rename(other, folder));
    // The path exists again but is a different directory, the renamed one, so a check by path
    // alone would wrongly resolve it.
    EXPECT_FALSE(SyncFolder::resolve(settings));
    EXPECT_EQ(SyncFolder::availability(settings), SyncFolder::Availability::replaced);
    EXPECT_TRUE(SyncFolder::isChosen(settings));
    // Choosing the same path again records the directory that is there now, which turns replaced
    // into available.
    ASSERT_FALSE(SyncFolder::remember(folder, settings));
    EXPECT_EQ(SyncFolder::availability(settings), SyncFolder::Availability::available);

    SyncFolder::forget(settings);
    EXPECT_FALSE(SyncFolder::isChosen(settings));
}

TEST_F(SyncFolderTest, AFolderThatCannotBeRememberedSaysSoAndKeepsTheOldOne)
{
    const QString folder = makeFolder(QStringLiteral("Shared"));
    ASSERT_FALSE(SyncFolder::remember(folder, settings));
    // The path was never created, so remember fails; the message has to name the folder, and the
    // earlier choice has to survive.
    const auto failure = SyncFolder::remember(QDir(root.path()).filePath(QStringLiteral("missing")), settings);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("missing")));
    EXPECT_EQ(SyncFolder::chosenName(settings), QStringLiteral("Shared"));
}

TEST_F(SyncFolderTest, TheDeviceIDIsMadeOnceAndNamesTheOwnFiles)
{
    const QString id = SyncFolder::deviceID(settings);
    EXPECT_EQ(id.size(), 8);
    EXPECT_EQ(id, id.toLower());
    EXPECT_EQ(SyncFolder::deviceID(settings), id);
    // A second Settings object for the same application shows that the ID was stored, not just
    // held by the first object.
    Settings again(settings.application());
    EXPECT_EQ(SyncFolder::deviceID(again), id);
    // The list is compared in order: ratings, fingerprints, features.
    EXPECT_EQ(SyncFolder::ownFileNames(settings),
              (QStringList{QStringLiteral("pindlex-%1-ratings.pxsync").arg(id),
                           QStringLiteral("pindlex-%1-fingerprints.pxsync").arg(id),
                           QStringLiteral("pindlex-%1-features.pxsync").arg(id)}));
}

TEST_F(SyncFolderTest, AStoredDeviceIDOfAnyOtherFormIsReplaced)
{
    // A well-formed ID, eight lowercase hex digits, is kept as it is.
    settings.setString(SyncFolder::deviceIDKey, QStringLiteral("0a1b2c3d"));
    EXPECT_EQ(SyncFolder::deviceID(settings), QStringLiteral("0a1b2c3d"));
    // Among the rejected forms are uppercase digits, seven or nine characters instead of eight,
    // and strings of the right length with one bad character: the g in 0a1b2c3g, the slash in
    // 0a1b/c3d.
    for (const char* stored : {"Odd-Form", "../../x", "ABCDEF12", "abcdef1", "abcdef123", "", "0a1b2c3g", "0a1b/c3d"}) {
        SCOPED_TRACE(stored);
        settings.setString(SyncFolder::deviceIDKey, QString::fromLatin1(stored));
        const QString id = SyncFolder::deviceID(settings);
        EXPECT_TRUE(SyncFolder::isDeviceID(id)) << id.toStdString();
        // The replacement must be written back, or the next call would make yet another ID.
        EXPECT_EQ(settings.stringValue(SyncFolder::deviceIDKey), id);
        EXPECT_EQ(SyncFolder::deviceID(settings), id);
    }
}

// Settings copied from another installation carry its device ID and what it
// kept of its files: the copy takes an ID of its own before it names a file,
// and forgets those records. What neither side knows tells nothing apart.
TEST_F(SyncFolderTest, ADeviceIDMadeByAnotherInstallationIsReplacedBeforeUse)
{
    // The folder has to exist before the installation is read, since its dataNode is asserted to
    // be non-empty below. The machine part is not asserted, as it may be empty on some systems.
    ASSERT_TRUE(Paths::ensureDirectory(Paths::dataDirectory()));
    const DeviceIdentity::Installation here = DeviceIdentity::current(settings);
    ASSERT_FALSE(here.settingsFile.isEmpty());
    ASSERT_FALSE(here.dataNode.isEmpty());
    ASSERT_FALSE(here.dataFolder.isEmpty());
    // Copies this installation and changes a single part through a member pointer, so a case that
    // fails points to that part.
    const auto with = [&here](QString DeviceIdentity::Installation::*part, const QString& value) {
        DeviceIdentity::Installation other = here;
        other.*part = value;
        return other;
    };
    struct Case
    {
        const char* name;
        // No value means that no installation is noted beside the stored ID.
        std::optional<DeviceIdentity::Installation> made;
        bool replaced;
    };
    // An ID is replaced when a part known on both sides differs. For another machine the outcome
    // depends on the system running the test: 0f0f differs from a known machine ID, but if this
    // one is empty there is nothing to compare and the ID stays.
    const std::vector<Case> cases{
        {"made here", here, false},
        {"made before installations were noted", std::nullopt, false},
        {"made on a system without a machine ID", with(&DeviceIdentity::Installation::machine, QString()), false},
        {"another machine", with(&DeviceIdentity::Installation::machine, QStringLiteral("0f0f")),
         !here.machine.isEmpty()},
        {"another settings file", with(&DeviceIdentity::Installation::settingsFile, QStringLiteral("/x/a.conf")), true},
        {"another data folder", with(&DeviceIdentity::Installation::dataFolder, QStringLiteral("/x/data")), true},
        {"its data folder made anew", with(&DeviceIdentity::Installation::dataNode, QStringLiteral("1")), true},
    };
    const QStringList records = DeviceIdentity::ownFileRecords() + DeviceIdentity::readRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setString(SyncFolder::deviceIDKey, QStringLiteral("0a1b2c3d"));
        // deviceID noted this installation in the previous round; without the removal, the case
        // with no note would find that one.
        settings.remove(DeviceIdentity::installationKey);
        if (c.made)
            DeviceIdentity::note(*c.made, settings);
        for (const QString& key : records)
            settings.setString(key, QStringLiteral("kept"));
        // Not among the records tied to the device's ID, so it must survive even when the ID is
        // replaced.
        settings.setString(LibrarySync::lastReadKey, QStringLiteral("1750000000"));

        const QString id = SyncFolder::deviceID(settings);
        EXPECT_EQ(id != QStringLiteral("0a1b2c3d"), c.replaced) << id.toStdString();
        EXPECT_TRUE(SyncFolder::isDeviceID(id));
        EXPECT_EQ(SyncFolder::deviceID(settings), id) << "made once";
        // Holds for kept IDs too: a missing note is written, and a note without a machine gets
        // this one's.
        EXPECT_EQ(DeviceIdentity::stored(settings), here) << "noted, or completed, for this installation";
        for (const QString& key : records)
            EXPECT_EQ(settings.contains(key), !c.replaced) << key.toStdString();
        EXPECT_TRUE(settings.contains(LibrarySync::lastReadKey));
    }
}

TEST_F(SyncFolderTest, APlaceholderCountsAsTheFileItStandsFor)
{
    const QString folder = makeFolder(QStringLiteral("Shared"));
    // The placeholder's name is the real file name with a leading dot and an .icloud suffix. The
    // file stays empty, as its name is what counts.
    QFile placeholder(QDir(folder).filePath(QStringLiteral(".pindlex-1a2b3c4d-ratings.pxsync.icloud")));
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    EXPECT_TRUE(SyncFolder::contains(QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"), folder));
    EXPECT_FALSE(SyncFolder::contains(QStringLiteral("pindlex-1a2b3c4d-fingerprints.pxsync"), folder));
}

TEST(SyncFolderAccess, AnAccessIsReleasedOnceByWhicheverHoldsItLast)
{
    QStringList released;
    // The callback holds released by reference, so the list is declared outside the block and
    // outlives the accesses; path is copied because the parameter is gone once the lambda returns.
    const auto access = [&released](const QString& path) {
        return SyncFolder::Access(path, [&released, path] { released.push_back(path); });
    };
    {
        std::optional<SyncFolder::Access> first = access(QStringLiteral("a"));
        SyncFolder::Access moved = std::move(*first);
        // The optional still holds a value after the move, so reset really destroys the moved-from
        // access.
        first.reset(); // a moved-from access has nothing to release
        EXPECT_TRUE(released.isEmpty());
        EXPECT_EQ(moved.path(), QStringLiteral("a"));

        SyncFolder::Access other = access(QStringLiteral("b"));
        other = std::move(moved); // the one it held goes now
        EXPECT_EQ(released, QStringList{QStringLiteral("b")});
        EXPECT_EQ(other.path(), QStringLiteral("a"));
    }
    // Leaving the block destroys other, which releases a. The emptied moved and first add nothing,
    // so a appears once, after b.
    EXPECT_EQ(released, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
}

} // namespace
} // namespace corvellane
