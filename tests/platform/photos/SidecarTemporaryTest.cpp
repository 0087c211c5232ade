/*
 * Builds folders of real files, runs the clean-up of sidecar temporaries or a sidecar write over
 * them, and compares what is left. The scan test lays out a table of leftovers and goes through
 * FolderScanner::scan, while the look-alike test calls SidecarTemporary::removeLeftovers directly
 * with an open folder, a list of names and a time it chooses itself. Both start their LogCapture
 * before the call, because the "removed" lines are compared afterwards. The other two tests write
 * ratings through XmpSidecar and check the mode, the folder's entries and, as root, the owner.
 */
#include "platform/photos/SidecarTemporary.h"
#include "platform/photos/FolderScanner.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvellane;

namespace {

// What is put at a leftover's path. heldFile is a regular file like file, except that the test
// keeps an exclusive lock on it during the scan.
enum class Kind { file, folder, link, fifo, heldFile };

// One row of the scan test. What lies beside the entry matters as much as its name: the d.jpg row
// has a proper name but neither photo nor sidecar, and has to stay.
struct Leftover
{
    const char* name; // relative to the library
    Kind kind;
    QStringList beside; // files made next to it
    bool removed;
};

// Makes missing parent folders first, so a row can name a file in month/. A failed ASSERT returns
// from this helper alone; the calling test is marked as failed but runs on.
void placeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden and System are asked for so that a dot file, a fifo or a broken link left behind would
// show up as well. Sorting by name makes the result comparable with a fixed list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// What a write killed between writing its temporary file and renaming it leaves
// behind is removed by the next scan of its folder; everything else stays.
TEST(SidecarTemporaryTest, AScanRemovesOnlyTheLeftoversOfOurOwnWrites)
{
    // The e.jpg rows each miss the pattern by one detail: five letters, seven letters, a digit
    // among the six, .txt for .xmp, another mark, a dot for the hyphen. Their photo lies beside
    // them, so the name alone must keep them.
    const QList<Leftover> cases{
        {"a.jpg.xmp.corvellane-lBSHWW", Kind::file, {"a.jpg", "a.jpg.xmp"}, true},
        {"b.jpg.xmp.corvellane-AbCdEf", Kind::file, {"b.jpg"}, true}, // the photo's first sidecar
        {"month/c.cr2.xmp.corvellane-qwErty", Kind::file, {"month/c.cr2.xmp"}, true},
        {"d.jpg.xmp.corvellane-abcdef", Kind::file, {}, false}, // neither sidecar nor photo
        {"e.jpg.xmp.corvellane-abcde", Kind::file, {"e.jpg", "e.jpg.xmp"}, false},
        {"e.jpg.xmp.corvellane-abcdefg", Kind::file, {"e.jpg", "e.jpg.xmp"}, false},
        {"e.jpg.xmp.corvellane-abc1ef", Kind::file, {"e.jpg", "e.jpg.xmp"}, false},
        {"e.jpg.txt.corvellane-abcdef", Kind::file, {"e.jpg", "e.jpg.txt"}, false},
        {"e.jpg.xmp.other-abcdef", Kind::file, {"e.jpg", "e.jpg.xmp"}, false},
        {"e.jpg.xmp.corvellane.abcdef", Kind::file, {"e.jpg", "e.jpg.xmp"}, false},
        {"f.jpg.xmp.corvellane-abcdef", Kind::folder, {"f.jpg", "f.jpg.xmp"}, false},
        {"g.jpg.xmp.corvellane-abcdef", Kind::link, {"g.jpg", "g.jpg.xmp"}, false},
        {"h.jpg.xmp.corvellane-abcdef", Kind::fifo, {"h.jpg", "h.jpg.xmp"}, false},
        {"i.jpg.xmp.corvellane-abcdef", Kind::heldFile, {"i.jpg", "i.jpg.xmp"}, false}, // a write under way
        // Without our mark the name is a user's or another program's.
        {"j.jpg.xmp.lBSHWW", Kind::file, {"j.jpg", "j.jpg.xmp"}, false},
    };
    QTemporaryDir library, elsewhere;
    ASSERT_TRUE(library.isValid() && elsewhere.isValid());
    // Kept outside the library, so that its survival shows the scan did not follow the link and
    // remove what it points to.
    const QString linkTarget = elsewhere.filePath(QStringLiteral("target"));
    placeFile(linkTarget);
    // These descriptors stay open until the checks are done, since closing one would drop its lock
    // and turn the held file into an ordinary leftover.
    std::vector<int> held;
    for (const Leftover& leftover : cases) {
        for (const QString& file : leftover.beside)
            placeFile(library.filePath(file));
        const QString path = library.filePath(QString::fromUtf8(leftover.name));
        const QByteArray encoded = QFile::encodeName(path);
        switch (leftover.kind) {
        case Kind::file:
            placeFile(path);
            break;
        case Kind::folder:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Kind::link:
            ASSERT_TRUE(QFile::link(linkTarget, path));
            break;
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(encoded.constData(), 0600), 0);
            break;
        case Kind::heldFile: {
            placeFile(path);
            // A flock belongs to the open file, not to the process, so another open of the same
            // path conflicts with it even here. That lets one process be both the writer and the
            // scanner.
            const int fd = ::open(encoded.constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            held.push_back(fd);
            break;
        }
        }
    }
    LogCapture log;

    // One scan of the top folder has to reach the leftover in month/ too.
    FolderScanner::scan(library.path(), {});

    QStringList removedLines;
    for (const Leftover& leftover : cases) {
        const QString path = library.filePath(QString::fromUtf8(leftover.name));
        // QFileInfo::exists follows links, so a link with a missing target would count as gone.
        // Asking isSymLink first keeps it counted as present.
        EXPECT_EQ(!QFileInfo(path).isSymLink() && !QFileInfo::exists(path), leftover.removed) << leftover.name;
        for (const QString& file : leftover.beside)
            EXPECT_TRUE(QFileInfo::exists(library.filePath(file))) << file.toStdString();
        if (leftover.removed)
            removedLines.append(path);
    }
    EXPECT_TRUE(QFileInfo::exists(linkTarget));
    const QStringList lines = log->lines(u"photos");
    for (const QString& path : std::as_const(removedLines))
        EXPECT_TRUE(
            std::any_of(lines.cbegin(), lines.cend(),
                        [&path](const QString& line) { return line.startsWith(QStringLiteral("removed ") + path); }))
            << "no log line for " << path.toStdString();
    for (int fd : held)
        ::close(fd);
}

// A name that only looks like a temporary ("<sidecar>.<six letters>") may be a
// user's file or another program's: it stays whatever its age, while our own
// unheld leftover beside it goes.
TEST(SidecarTemporaryTest, LookAlikesOfOtherProgramsStayWhateverTheirAge)
{
    struct LookAlike
    {
        const char* name;
        QStringList beside;
    };
    // backup, BEFORE, Backup and QWERTY are six letters each, the length our own names end in, so
    // the missing mark is what tells them apart.
    const QList<LookAlike> lookAlikes{
        {"IMG_0001.jpg.xmp.backup", {"IMG_0001.jpg", "IMG_0001.jpg.xmp"}},
        {"IMG_0002.jpg.xmp.BEFORE", {"IMG_0002.jpg", "IMG_0002.jpg.xmp"}},
        {"other.xmp.Backup", {"other.xmp"}}, // beside a sidecar of no photo
        {"x.jpg.xmp.QWERTY", {"x.jpg", "x.jpg.xmp"}},
    };
    QTemporaryDir library;
    ASSERT_TRUE(library.isValid());
    QStringList names;
    for (const LookAlike& lookAlike : lookAlikes) {
        for (const QString& file : lookAlike.beside)
            placeFile(library.filePath(file));
        placeFile(library.filePath(QString::fromUtf8(lookAlike.name)));
        names.append(QString::fromUtf8(lookAlike.name));
    }
    // Has the same letters, photo and sidecar as x.jpg.xmp.QWERTY and differs from it by the mark
    // alone.
    const QString ours = QStringLiteral("x.jpg.xmp.corvellane-QWERTY");
    placeFile(library.filePath(ours));
    names.append(ours);
    // The folder is lent to the call: the test opens it and closes it again afterwards.
    const int folder = ::open(QFile::encodeName(library.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // Seconds since the epoch, 2 * 24 * 3600 = 172800 ahead of the clock. Measured against it,
    // files made a moment ago are two days old.
    const double twoDaysAhead = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 2 * 24 * 3600;
    LogCapture log;

    SidecarTemporary::removeLeftovers(folder, library.path(), names, twoDaysAhead);
    ::close(folder);

    for (const LookAlike& lookAlike : lookAlikes)
        EXPECT_TRUE(QFileInfo::exists(library.filePath(QString::fromUtf8(lookAlike.name)))) << lookAlike.name;
    EXPECT_FALSE(QFileInfo::exists(library.filePath(ours)));
    // Only our leftover is reported as removed.
    const QStringList lines = log->lines(u"photos");
    // An ASSERT, because lines.first() below needs a line to be there.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("removed ") + library.filePath(ours)))
        << lines.first().toStdString();
}

// A write leaves nothing but the sidecar and keeps an existing sidecar's permissions.
TEST(SidecarTemporaryTest, AWriteLeavesOnlyTheSidecarWithItsPermissions)
{
    QTemporaryDir library;
    ASSERT_TRUE(library.isValid());
    const QString sidecar = XmpSidecar::pathFor(library.filePath(QStringLiteral("a.jpg")));
    QString error;
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 3, &error)) << error.toStdString();
    const QByteArray encoded = QFile::encodeName(sidecar);
    // 0640 is neither the 0600 of a private temporary file nor the 0644 a new file gets under a
    // umask of 022, so finding it after the second write means it was carried over.
    ASSERT_EQ(::chmod(encoded.constData(), 0640), 0);
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 4, &error)) << error.toStdString();
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
    // This defines a zeroed variable named info, not a type; the keyword struct is needed because
    // stat is also the name of a function.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(encoded.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(library.path()), QStringList{QStringLiteral("a.jpg.xmp")});
}

// Run as root, a rewrite of another user's sidecar leaves it theirs: the new
// file takes the old one's owner, group and mode.
TEST(SidecarTemporaryTest, ARewriteByRootKeepsTheOwnerAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can rewrite another user's sidecar";
    QTemporaryDir library;
    ASSERT_TRUE(library.isValid());
    const QString sidecar = XmpSidecar::pathFor(library.filePath(QStringLiteral("a.jpg")));
    QString error;
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 3, &error)) << error.toStdString();
    const QByteArray encoded = QFile::encodeName(sidecar);
    // Used as user and group id alike. chown takes numbers, so no account of that id has to exist.
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(encoded.constData(), nobody, nobody), 0);
    // The group write bit would be stripped from a new file by a umask of 022, so the rewrite has
    // to set the mode explicitly to match.
    ASSERT_EQ(::chmod(encoded.constData(), 0664), 0);
    ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 4, &error)) << error.toStdString();
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(encoded.constData(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
    EXPECT_EQ(info.st_gid, nobody);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(entries(library.path()), QStringList{QStringLiteral("a.jpg.xmp")});
}
