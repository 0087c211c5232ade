#include "platform/photos/FolderScanner.h"

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/XmpSidecar.h"

#include "support/TestPhotos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace corvellane::scannermoves {
namespace {

// Photos the catalogue knows, renamed by another program while the library
// watched: the scan is told the renames in the order they were made. Every
// photo has the same bytes and the same time, so nothing but the renames can
// tell which photo is which.
class FolderScannerMovesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ImagingLibraries::initialize("tests");
        ASSERT_TRUE(root.isValid());
    }

    void write(const QStringList& relatives)
    {
        for (const QString& relative : relatives) {
            const QString path = root.filePath(relative);
            QDir().mkpath(QFileInfo(path).absolutePath());
            test::writeTestPhoto(path, 32, 24);
            struct utimbuf times
            {
                1'500'000'000, 1'500'000'000
            };
            ::utime(QFile::encodeName(path).constData(), &times);
        }
        known = FolderScanner::scan(root.path(), {}).rows;
        ASSERT_EQ(known.size(), size_t(relatives.size()));
    }

    QString idOf(const QString& relative) const
    {
        for (const CatalogRow& row : known)
            if (row.relativePath == relative)
                return row.id;
        return {};
    }

    // Renames on disk and says so in the scope, as the watcher would.
    void rename(const QString& from, const QString& to)
    {
        ASSERT_EQ(std::rename(QFile::encodeName(root.filePath(from)).constData(),
                              QFile::encodeName(root.filePath(to)).constData()),
                  0);
        scope.moves.push_back({from, to});
    }

    FolderScanner::Result scan() { return FolderScanner::scan(root.path(), known, {}, scope); }

    static QHash<QString, QString> pathsByID(const FolderScanner::Result& result)
    {
        QHash<QString, QString> paths;
        for (const CatalogRow& row : result.rows)
            paths.insert(row.id, row.relativePath);
        return paths;
    }

    QTemporaryDir root;
    std::vector<CatalogRow> known;
    FolderScanner::Scope scope = FolderScanner::Scope::everything();
};

TEST_F(FolderScannerMovesTest, EachPhotoFollowsItsOwnRenamesInTheOrderTheyWereMade)
{
    write({QStringLiteral("a.jpg"), QStringLiteral("p.jpg"), QStringLiteral("q.jpg"), QStringLiteral("s.jpg"),
           QStringLiteral("t.jpg"), QStringLiteral("dir/b.jpg")});
    const QHash<QString, QString> before{{idOf(QStringLiteral("a.jpg")), QStringLiteral("y.jpg")},
                                         {idOf(QStringLiteral("p.jpg")), QStringLiteral("q.jpg")},
                                         {idOf(QStringLiteral("q.jpg")), QStringLiteral("r.jpg")},
                                         {idOf(QStringLiteral("s.jpg")), QStringLiteral("t.jpg")},
                                         {idOf(QStringLiteral("t.jpg")), QStringLiteral("s.jpg")},
                                         {idOf(QStringLiteral("dir/b.jpg")), QStringLiteral("moved/c.jpg")}};
    rename(QStringLiteral("a.jpg"), QStringLiteral("x.jpg")); // a chain: a, then x, then y
    rename(QStringLiteral("x.jpg"), QStringLiteral("y.jpg"));
    rename(QStringLiteral("q.jpg"), QStringLiteral("r.jpg")); // q makes room for p
    rename(QStringLiteral("p.jpg"), QStringLiteral("q.jpg"));
    rename(QStringLiteral("s.jpg"), QStringLiteral("swap.tmp")); // s and t trade names through a third
    rename(QStringLiteral("t.jpg"), QStringLiteral("s.jpg"));
    rename(QStringLiteral("swap.tmp"), QStringLiteral("t.jpg"));
    rename(QStringLiteral("dir"), QStringLiteral("moved")); // a folder, then a photo in it
    rename(QStringLiteral("moved/b.jpg"), QStringLiteral("moved/c.jpg"));

    const FolderScanner::Result result = scan();
    EXPECT_TRUE(result.inserted.isEmpty());
    EXPECT_TRUE(result.removed.isEmpty());
    EXPECT_EQ(pathsByID(result), before);
    EXPECT_EQ(result.moved.size(), 6);
}

// Every sidecar write renames a temporary over the sidecar: thousands of renames
// heard while a photo or two moved. Each photo is looked up a few times, not
// once for each rename.
TEST_F(FolderScannerMovesTest, ManyRenamesElsewhereCostAPhotoAFewLookups)
{
    write({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("month/c.jpg")});
    const QString a = idOf(QStringLiteral("a.jpg"));
    for (int i = 0; i < 3000; ++i) {
        const QString sidecar = QStringLiteral("elsewhere/p%1.jpg.xmp").arg(i);
        scope.moves.push_back({sidecar + QStringLiteral(".AbC123"), sidecar});
        if (i == 1500)
            rename(QStringLiteral("a.jpg"), QStringLiteral("month/a.jpg"));
    }

    const FolderScanner::Result result = scan();
    EXPECT_EQ(pathsByID(result).value(a), QStringLiteral("month/a.jpg"));
    EXPECT_TRUE(result.inserted.isEmpty());
    EXPECT_TRUE(result.removed.isEmpty());
    EXPECT_LE(result.moveLookups, 3 * qint64(known.size()));
}

} // namespace
} // namespace corvellane::scannermoves

namespace corvellane::scannersidecars {
namespace {

struct stat statOf(const QString& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// Waits until the file system stamps a change later than `path`'s last one, so
// a write now cannot fall in the same tick of its clock.
void waitPastChangeOf(const QString& path)
{
    const struct stat noted = statOf(path);
    const QString probe = path + QStringLiteral(".tick");
    for (;;) {
        QFile::remove(probe);
        QFile file(probe);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        const struct stat made = statOf(probe);
        if (std::pair(made.st_ctim.tv_sec, made.st_ctim.tv_nsec)
            > std::pair(noted.st_ctim.tv_sec, noted.st_ctim.tv_nsec))
            break;
        QThread::msleep(1);
    }
    QFile::remove(probe);
}

// Gives the file the modification time it had when `before` was taken.
void setModifiedBack(const QString& path, const struct stat& before)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A photo with a sidecar of 4 stars, which another program edits between two scans.
class FolderScannerSidecarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ImagingLibraries::initialize("tests");
        ASSERT_TRUE(root.isValid());
        test::writeTestPhoto(root.filePath(QStringLiteral("a.jpg")), 32, 24);
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar(), 4));
    }

    void TearDown() override { FolderScanner::setFileClock(0); }

    QString sidecar() const { return root.filePath(QStringLiteral("a.jpg.xmp")); }

    // The row as the program's own write of `stars` leaves it, where the
    // sidecar still holds what it held before: a read of the sidecar shows.
    static void writtenHere(CatalogRow& row, int stars)
    {
        row.rating = stars;
        row.sidecarStars = stars;
    }

    // A minute from now: the sidecars written so far count as changed long ago,
    // and a scan notes them for good.
    static void settle()
    {
        struct timespec now
        {
        };
        ::clock_gettime(CLOCK_REALTIME, &now);
        FolderScanner::setFileClock(qint64(now.tv_sec + 60) * 1'000'000'000);
    }

    QTemporaryDir root;
};

TEST_F(FolderScannerSidecarTest, AnEditIsReadWhateverItLeavesOfTheModificationTime)
{
    // Each edit sets the modification time back to the one noted: written
    // beside the sidecar and renamed over it (a new inode, as exiftool does),
    // or written in place with as many bytes (only the change time tells).
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"renamed over it", [this] { ASSERT_TRUE(XmpSidecar::writeRating(sidecar(), 2)); }},
        {"in place",
         [this] {
             QFile file(sidecar());
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             const qsizetype size = bytes.size();
             ASSERT_TRUE(bytes.contains("xmp:Rating=\"4\""));
             bytes.replace("xmp:Rating=\"4\"", "xmp:Rating=\"2\"");
             ASSERT_EQ(bytes.size(), size);
             ASSERT_TRUE(file.seek(0));
             ASSERT_EQ(file.write(bytes), size);
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar(), 4));
        settle();
        const std::vector<CatalogRow> known = FolderScanner::scan(root.path(), {}).rows;
        ASSERT_EQ(known.size(), 1u);
        ASSERT_EQ(known[0].rating, 4);
        const struct stat before = statOf(sidecar());
        waitPastChangeOf(sidecar());
        edit();
        setModifiedBack(sidecar(), before);
        ASSERT_EQ(statOf(sidecar()).st_size, before.st_size);

        const FolderScanner::Result result = FolderScanner::scan(root.path(), known);
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(result.rows[0].rating, 2);
        EXPECT_EQ(result.changed, QStringList{known[0].id});
        FolderScanner::setFileClock(0);
    }
}

// A sidecar noted within a tick of its last change can be changed again in that
// tick and show nothing of it: the catalogue keeps stars the sidecar no longer
// holds. It is read once more once that tick is past, and then noted for good.
TEST_F(FolderScannerSidecarTest, ASidecarNotedWithinATickOfItsChangeIsReadOnceMoreWhenTheTickIsPast)
{
    std::vector<CatalogRow> known = FolderScanner::scan(root.path(), {}).rows;
    ASSERT_EQ(known.size(), 1u);
    ASSERT_EQ(known[0].rating, 4);
    writtenHere(known[0], 1); // the program's stars, written over in the same tick

    settle();
    const FolderScanner::Result again = FolderScanner::scan(root.path(), known);
    ASSERT_EQ(again.rows.size(), 1u);
    EXPECT_EQ(again.rows[0].rating, 4);
    EXPECT_EQ(again.changed, QStringList{known[0].id});

    known = again.rows;
    writtenHere(known[0], 1);
    EXPECT_EQ(FolderScanner::scan(root.path(), known).rows.at(0).rating, 1) << "a settled sidecar is read once";
}

// Sidecars with times ahead: copied from a device whose clock runs ahead (the
// modification time a day ahead), or on a card read with a time-zone offset
// (every time ahead of the clock). One that stands as it was is read again
// once at most, whatever its times say, and not at every scan.
TEST_F(FolderScannerSidecarTest, ASidecarWithTimesAheadIsReadAgainOnceAtMost)
{
    constexpr qint64 second = 1'000'000'000;
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec + 86'400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(sidecar()).constData(), times, 0), 0);
    const std::pair<const char*, qint64> cases[] = {
        {"modified a day ahead", FolderScanner::nanoseconds(now) + 60 * second},
        {"every time ahead of the clock", FolderScanner::nanoseconds(now) - 86'400 * second},
    };
    for (const auto& [name, firstScan] : cases) {
        SCOPED_TRACE(name);
        FolderScanner::setFileClock(firstScan);
        std::vector<CatalogRow> known = FolderScanner::scan(root.path(), {}).rows;
        ASSERT_EQ(known.size(), 1u);
        ASSERT_EQ(known[0].rating, 4);
        QList<int> readAt; // the scans that read it again, a minute apart
        for (int scan = 1; scan <= 5; ++scan) {
            FolderScanner::setFileClock(firstScan + scan * 60 * second);
            writtenHere(known[0], 1);
            known = FolderScanner::scan(root.path(), known).rows;
            ASSERT_EQ(known.size(), 1u);
            if (known[0].rating == 4)
                readAt.append(scan);
        }
        EXPECT_LE(readAt.size(), 1);
        EXPECT_TRUE(readAt.isEmpty() || readAt.front() == 1) << "read again at scan " << readAt.front();
    }
}

} // namespace
} // namespace corvellane::scannersidecars
