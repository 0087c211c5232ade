/*
 * Tests how shared files in a sync folder are listed, read, ordered and remembered between runs.
 * The plain tests check the progress texts and the merge order with literal values. The fixture
 * tests write files with chosen modification times into a temporary folder, call
 * SyncReading::readOthers and compare the files read, the files refused and the texts reported.
 * The last test drives LibrarySync itself, with the exchange step replaced by a recorder, and
 * carries its state into a second instance through shared settings. Modification times are set
 * explicitly throughout, because they decide what is read again.
 */
#include "sync/LibrarySync.h"

#include "SyncFileFixtures.h"
#include "platform/system/Settings.h"
#include "support/TestClock.h"
#include "sync/SyncFolder.h"
#include "sync/SyncMerge.h"
#include "sync/SyncReading.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace corvellane {
namespace {

// Sets a file's modification time to the nanosecond, as a sync tool would.
void setModified(const QString& path, double seconds, long nanoseconds = 0)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, so only the second entry, the modification time,
    // changes.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    // The nanoseconds come as their own argument because a double near 1.7 billion seconds has
    // steps of roughly 0.24 microseconds and could not hold them exactly.
    times[1].tv_nsec = nanoseconds;
    // AT_SYMLINK_NOFOLLOW dates a link itself, not its target. A failed ASSERT here returns from
    // this helper only; the calling test is marked failed but runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives each test its own temporary folder, removed with the fixture, and helpers to fill and read
// it. GoogleTest builds a new fixture for every test, so no files or reports carry over.
class LibrarySyncReadTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with a folder that
    // was not created.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // A shared file of another installation with one rating, written at `writtenAt`.
    void share(const QString& name, double writtenAt, const QString& device, double modified = 1'700'000'000)
    {
        // writtenAt goes into the payload, while `modified` is the date of the file on disk. The
        // two are independent, so a test can vary one and keep the other.
        SyncFile::Payload payload;
        payload.writtenAt = writtenAt;
        payload.deviceName = device;
        payload.ratings.push_back({QStringLiteral("cloud-") + device, 4, true, 1, 100});
        // The result of write converts to true on failure, hence ASSERT_FALSE. The date is set
        // afterwards, since writing would stamp the file with the current time.
        ASSERT_FALSE(SyncFile::write(payload, path(name)));
        setModified(path(name), modified);
    }

    void touch(const QString& name, double modified = 1'700'000'000)
    {
        // Opening with WriteOnly creates an empty file or empties an existing one. With a shared
        // file's name it is listed like any other but cannot be read.
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        setModified(path(name), modified);
    }

    SyncReading::ReadOutcome read(const QStringList& excluding, const std::optional<SyncReading::FileDates>& since)
    {
        // Reports are cleared first, so after each call they hold the texts of that call alone,
        // even when one test reads several times.
        reports.clear();
        return SyncReading::readOthers(folder.path(), excluding, since,
                                       [this](const QString& text) { reports.push_back(text); });
    }

    static QStringList names(const SyncReading::ReadOutcome& outcome)
    {
        QStringList out;
        for (const SyncReading::FileRead& file : outcome.files)
            out << file.name;
        return out;
    }

    QTemporaryDir folder;
    QStringList reports;
};

TEST(LibrarySyncProgress, TheTextOfEachFile)
{
    // Sizes are whole units of 1,048,576 bytes, rounded down: 5,000,000 bytes is about 4.77 units
    // and shows as 4, and a single byte shows as 0. A size of zero drops the parenthesis
    // altogether, and a file that is not present gets the downloading text.
    const std::vector<std::tuple<bool, int, int, qint64, const char*>> cases{
        {true, 3, 7, 5'000'000, "reading file 3 of 7 (4 MB)…"}, {true, 1, 1, 1, "reading file 1 of 1 (0 MB)…"},
        {true, 1, 2, 1'048'576, "reading file 1 of 2 (1 MB)…"}, {true, 2, 2, 0, "reading file 2 of 2…"},
        {false, 1, 3, 0, "downloading file 1 of 3…"},
    };
    for (const auto& [present, position, count, bytes, text] : cases)
        EXPECT_EQ(SyncReading::progressText(present, position, count, bytes), QString::fromUtf8(text));
}

// The automatic check leaves a file it could not read alone until the file
// changes; the line says what reads it again.
TEST(LibrarySyncProgress, TheLineForFilesThatCouldNotBeRead)
{
    // Zero files give an empty text, so nothing is shown. The singular is for exactly one: 21
    // takes the plural although it ends in 1.
    const std::vector<std::pair<qsizetype, const char*>> cases{
        {0, ""},
        {1, "Couldn't read 1 file; it is tried again when it changes or on “sync now”."},
        {2, "Couldn't read 2 files; each is tried again when it changes or on “sync now”."},
        {21, "Couldn't read 21 files; each is tried again when it changes or on “sync now”."},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(SyncReading::unreadableText(count), QString::fromUtf8(text)) << count;
}

TEST(LibrarySyncMergeOrder, EarliestWrittenFirstAndTiesInListingOrder)
{
    std::vector<SyncFile::Payload> payloads(4);
    // The result lists indices, not times: index 1 (10), then 3 (20), then 0 and 2, which tie at
    // 30 and keep their listing order.
    const double written[] = {30, 10, 30, 20};
    for (size_t i = 0; i < payloads.size(); ++i)
        payloads[i].writtenAt = written[i];
    EXPECT_EQ(SyncMerge::mergeOrder(payloads), (std::vector<size_t>{1, 3, 0, 2}));
}

TEST_F(LibrarySyncReadTest, OnlyOtherInstallationsSharedFilesAreReadInListingOrder)
{
    share(QStringLiteral("pindlex-aaaa0000-ratings.pxsync"), 10, QStringLiteral("Mine"));
    share(QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"), 20, QStringLiteral("Studio"));
    share(QStringLiteral("exporter-features.pxsync"), 5, QStringLiteral("Exporter"));
    // None of these names counts as a shared file: a placeholder for a photo, a further ending
    // after .pxsync, the ending in capitals, and an ending with no name before it. Being empty,
    // any that was tried would show up among the unreadable files or raise the count in the
    // reports.
    touch(QStringLiteral(".photo.jpg.icloud"));
    touch(QStringLiteral("x.pxsync.part"));
    touch(QStringLiteral("x.PXSYNC"));
    touch(QStringLiteral(".pxsync"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));

    const SyncReading::ReadOutcome outcome = read({QStringLiteral("pindlex-aaaa0000-ratings.pxsync")}, std::nullopt);
    EXPECT_TRUE(outcome.unreadable.isEmpty());
    QStringList expected{QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"), QStringLiteral("exporter-features.pxsync")};
    QStringList got = names(outcome);
    // The listing's own order, whatever it is; both announced with their numbers.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Fatal on purpose, as the next lines index into the list. The count of 2 also shows that
    // excluded and ignored files are left out of the total.
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("reading file 1 of 2 (0 MB)")));
    EXPECT_TRUE(reports[1].startsWith(QStringLiteral("reading file 2 of 2 (0 MB)")));
    for (const SyncReading::FileRead& file : outcome.files)
        EXPECT_EQ(file.modified, 1'700'000'000.0);

    // Only own files: nothing read, nothing announced.
    const SyncReading::ReadOutcome none
        = read({QStringLiteral("pindlex-aaaa0000-ratings.pxsync"), QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"),
                QStringLiteral("exporter-features.pxsync")},
               std::nullopt);
    EXPECT_TRUE(none.files.empty());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(LibrarySyncReadTest, OnlyFilesModifiedAfterTheirOwnLastReadAreReadAgain)
{
    share(QStringLiteral("a.pxsync"), 10, QStringLiteral("A"), 1000);
    share(QStringLiteral("b.pxsync"), 10, QStringLiteral("B"), 1001);
    share(QStringLiteral("c.pxsync"), 10, QStringLiteral("C"), 500);
    // Each file is compared with its own entry, and only a strictly later date counts: a at 1000
    // against 1000 is skipped, b at 1001 against 1000 is read. c has no entry and is read despite
    // its date of 500; a single latest date for the whole folder would have missed it.
    const SyncReading::FileDates since{{QStringLiteral("a.pxsync"), 1000}, {QStringLiteral("b.pxsync"), 1000}};
    // a as old as its read; b a second newer; c never read, though older than both.
    QStringList got = names(read({}, since));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (QStringList{QStringLiteral("b.pxsync"), QStringLiteral("c.pxsync")}));
    // An empty map reads every file.
    EXPECT_EQ(read({}, SyncReading::FileDates()).files.size(), 3u);
}

TEST_F(LibrarySyncReadTest, AFileThatCannotBeReadIsNamedAndTheNextIsStillRead)
{
    ASSERT_TRUE(test::writeDatabase(path(QStringLiteral("1-newer.pxsync")),
                                    test::metaRows(QStringLiteral("9"), QStringLiteral("8"))));
    share(QStringLiteral("2-good.pxsync"), 10, QStringLiteral("Studio"));
    // The placeholder is reported under the name of the file it stands for, without the leading
    // dot and the .icloud ending: .3-away.pxsync.icloud becomes 3-away.pxsync.
    touch(QStringLiteral(".3-away.pxsync.icloud"), 1'700'000'123);

    const SyncReading::ReadOutcome outcome = read({}, std::nullopt);
    EXPECT_EQ(names(outcome), QStringList{QStringLiteral("2-good.pxsync")});
    QStringList unreadable = outcome.unreadable;
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(unreadable, (QStringList{QStringLiteral("1-newer.pxsync"), QStringLiteral("3-away.pxsync")}));
    // Failed files are announced too, so three files give three reports although only one was
    // read.
    ASSERT_EQ(reports.size(), 3);
    // The placeholder is announced as a download, without a size.
    EXPECT_EQ(reports.filter(QStringLiteral("downloading")).size(), 1);
    EXPECT_EQ(reports.filter(QStringLiteral("downloading")).value(0).contains(QStringLiteral("MB")), false);
}

TEST_F(LibrarySyncReadTest, HostileFilesLeaveTheFolderAsItWasAndGoodOnesBesideThemAreRead)
{
    test::TestClock clock(1'765'000'000.0);
    const std::vector<test::HostileFile> corpus = test::writeHostileCorpus(folder.path(), Clock::now());
    share(QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"), 10, QStringLiteral("Studio"));
    share(QStringLiteral("zz-last.pxsync"), 10, QStringLiteral("Laptop"));
    // Taken after the last file is written and before the read, so any difference at the end comes
    // from reading.
    const QStringList before = test::folderSnapshot(folder.path());

    const SyncReading::ReadOutcome outcome = read({}, std::nullopt);
    QStringList expectedRead{QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"), QStringLiteral("zz-last.pxsync")};
    QStringList expectedUnreadable;
    for (const test::HostileFile& file : corpus) {
        if (QFileInfo(path(file.name)).isDir())
            continue; // a folder named like a shared file is no shared file: not even tried
        (file.readable ? expectedRead : expectedUnreadable) << file.name;
    }
    QStringList got = names(outcome);
    QStringList unreadable = outcome.unreadable;
    // Pointers let the loop sort the four lists in place; a braced list of the values would sort
    // copies.
    for (QStringList* list : {&expectedRead, &expectedUnreadable, &got, &unreadable})
        std::sort(list->begin(), list->end());
    EXPECT_EQ(got, expectedRead);
    EXPECT_EQ(unreadable, expectedUnreadable);
    EXPECT_EQ(test::folderSnapshot(folder.path()), before);
}

// Adds a controllable clock and settings under a random name, so what one run stores is not found
// by another.
class LibrarySyncPendingFilesTest : public LibrarySyncReadTest
{
protected:
    test::TestClock clock;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
};

TEST_F(LibrarySyncPendingFilesTest, AFileThatCouldNotBeReadIsToldAndTriedAgainOnlyOnceItChanges)
{
    // The folder reaches LibrarySync through the settings, so it has to be remembered before
    // synchronise is called, which is given no path.
    ASSERT_FALSE(SyncFolder::remember(folder.path(), settings));
    share(QStringLiteral("good.pxsync"), 10, QStringLiteral("Studio"));
    setModified(path(QStringLiteral("good.pxsync")), 1'700'000'000, 123'456'789); // finer than we keep
    touch(QStringLiteral("broken.pxsync"), 1'600'000'000);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.pxsync"))); // no shared file

    LibrarySync sync(settings);
    std::vector<SyncReading::FileRead> given;
    // Stands in for the real exchange: it records the files handed over and returns a fixed text,
    // which becomes the first line of the summary. It holds `given` by reference, so that vector
    // must outlive every call.
    sync.exchangeStep = [&given](LibrarySync::Exchange exchange) -> QCoro::Task<LibrarySync::ExchangeResult> {
        given = exchange.files;
        co_return LibrarySync::ExchangeResult{true, QStringLiteral("From 1 file (Studio)."), std::nullopt};
    };
    std::vector<QString> stages;
    QObject::connect(&sync, &LibrarySync::stageChanged, [&] { stages.push_back(sync.stageText()); });
    // The last argument chooses between a full sync (false) and the check for changed files only
    // (true). Nothing awaits the task; clock.settle() lets it run, and the isWorking check
    // confirms it has finished.
    auto syncing = sync.synchronise(nullptr, nullptr, nullptr, false);
    clock.settle();
    ASSERT_FALSE(sync.isWorking());
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].name, QStringLiteral("good.pxsync"));
    EXPECT_EQ(given[0].payload.deviceName, QStringLiteral("Studio"));
    EXPECT_EQ(sync.summary(),
              QStringLiteral("From 1 file (Studio).\nCouldn't read 1 file; it is tried again when it "
                             "changes or on \u201csync now\u201d."));
    EXPECT_EQ(stages.front(), LibrarySync::lookingStage);
    // Two stages with a total of 2: the good and the broken file are both announced, while the
    // folder named like a shared file is not counted.
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(),
                            [](const QString& stage) { return stage.contains(QStringLiteral(" of 2")); }),
              2);

    // Only the file that was read is remembered, and at the precision it is compared in.
    EXPECT_EQ(sync.fileDates(), (SyncReading::FileDates{{QStringLiteral("good.pxsync"), 1'700'000'000.123}}));
    // A second instance on the same settings plays the part of a restarted program. It knows of
    // the failed attempt only through what the first one stored, although fileDates() lists just
    // the file that was read.
    LibrarySync restarted(settings);
    // The copied step still writes to the same `given`, so that is cleared before the next check.
    restarted.exchangeStep = sync.exchangeStep;
    auto refreshing = restarted.refreshFolderState();
    clock.settle();
    EXPECT_FALSE(restarted.pending()) << "a file that could not be read, unchanged since, is nothing newer to read";

    // The changed-only check does not copy the unchanged broken file again.
    given.clear();
    stages.clear();
    QObject::connect(&restarted, &LibrarySync::stageChanged, [&] { stages.push_back(restarted.stageText()); });
    auto checking = restarted.synchronise(nullptr, nullptr, nullptr, true);
    clock.settle();
    EXPECT_TRUE(given.empty());
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(),
                            [](const QString& stage) { return stage.startsWith(QStringLiteral("reading")); }),
              0);
    auto again = restarted.refreshFolderState();
    clock.settle();
    EXPECT_FALSE(restarted.pending());

    // Mended, it is newer in the folder again, read, and no longer pending.
    share(QStringLiteral("broken.pxsync"), 20, QStringLiteral("Laptop"), 1'600'000'001);
    auto changed = restarted.refreshFolderState();
    clock.settle();
    // One second past the failed attempt is enough, even though good.pxsync is far newer. The name
    // comes without its ending, and the last field is empty because the file has not yet been read
    // successfully.
    EXPECT_EQ(restarted.pending(), (SyncReading::Pending{QStringLiteral("broken"), 1'600'000'001, {}}));
    auto mended = restarted.synchronise(nullptr, nullptr, nullptr, true);
    clock.settle();
    // Only the mended file is handed over; good.pxsync is unchanged since its own read and stays
    // out.
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].name, QStringLiteral("broken.pxsync"));
    auto last = restarted.refreshFolderState();
    clock.settle();
    EXPECT_FALSE(restarted.pending());

    // Newer again: the status strip names it by the device it came from.
    share(QStringLiteral("broken.pxsync"), 30, QStringLiteral("Laptop"), 1'600'000'002);
    auto newer = restarted.refreshFolderState();
    clock.settle();
    // Must be fatal, because the next line dereferences the pending value.
    ASSERT_TRUE(restarted.pending());
    EXPECT_EQ(restarted.pending()->shownName(), QStringLiteral("Laptop"));
}

} // namespace
} // namespace corvellane
