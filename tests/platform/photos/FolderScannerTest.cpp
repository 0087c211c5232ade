#include "platform/photos/FolderScanner.h"

#include "platform/imaging/ImagingLibraries.h"

#include "support/TestPhotos.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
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
