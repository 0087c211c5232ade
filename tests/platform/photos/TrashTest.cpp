/*
 * Sends real files to a trash inside temporary folders and checks both halves of the result, the
 * file under files/ and its record under info/. TrashTest points XDG_DATA_HOME at a folder of its
 * own and freezes the clock, so that paths and deletion dates can be compared exactly.
 * VolumeTrashTest builds on it with its own device lookup, which makes one folder look like a
 * separate volume with a trash at its top. Many checks go through native byte paths, since a file
 * name need not be valid UTF-8.
 */
#include "platform/photos/Trash.h"

#include "platform/system/Clock.h"
#include "platform/system/Paths.h"

#include "platform/system/LogCapture.h"
#include "support/ScopedEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvellane;

namespace {

// The quoted T is a literal letter to QDateTime. The format has no zone, so the text is local
// time.
const char* kDateFormat = "yyyy-MM-dd'T'HH:mm:ss";

// Through stdio, as QFile cannot name a file whose name is not UTF-8.
bool writeFile(const QByteArray& nativePath, const QByteArray& content)
{
    FILE* raw = std::fopen(nativePath.constData(), "wb");
    if (!raw)
        return false;
    // A short write, as on a full disk, counts as a failure.
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), raw) == size_t(content.size());
    // fclose stands first in the condition so that the file is closed even after a short write. It
    // also reports buffered bytes that could not be written out at the end.
    return std::fclose(raw) == 0 && written;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    return writeFile(QFile::encodeName(path), content);
}

// A file that cannot be opened gives the text <missing>, which keeps it distinct from an empty
// file and makes a failed comparison explain itself.
QByteArray readNative(const QByteArray& nativePath)
{
    FILE* raw = std::fopen(nativePath.constData(), "rb");
    if (!raw)
        return QByteArray("<missing>");
    QByteArray content;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, raw)) > 0)
        content.append(buffer, qsizetype(got));
    std::fclose(raw);
    return content;
}

// lstat looks at the name itself, so a dangling link counts as existing; stat would report it as
// absent.
bool existsNative(const QByteArray& nativePath)
{
    struct stat status;
    return ::lstat(nativePath.constData(), &status) == 0;
}

// The temporary folder may be reached through a symbolic link, while the Path= records are
// expected in resolved form. The directory has to exist, as canonicalFilePath gives an empty
// string otherwise.
QByteArray canonical(const QString& directory)
{
    return QFile::encodeName(QFileInfo(directory).canonicalFilePath());
}

// The parts of a .trashinfo record the tests compare, held as bytes because a path may not be
// UTF-8. A key that is absent leaves its field empty.
struct TrashInfo
{
    QByteArray header;
    QByteArray path; // still escaped
    QByteArray deletionDate;
    QByteArray decodedPath() const { return QByteArray::fromPercentEncoding(path); }
};

// Cuts off the 5 bytes of "Path=" and the 13 of "DeletionDate=", and leaves the path escaped so
// that tests can check the escaping itself. If a key came twice, the last would win. A missing
// file shows up as the header <missing> with the other fields empty.
TrashInfo readInfo(const QByteArray& infoPath)
{
    TrashInfo info;
    const QList<QByteArray> lines = readNative(infoPath).split('\n');
    if (!lines.isEmpty())
        info.header = lines.first();
    for (const QByteArray& line : lines) {
        if (line.startsWith("Path="))
            info.path = line.mid(5);
        else if (line.startsWith("DeletionDate="))
            info.deletionDate = line.mid(13);
    }
    return info;
}

// Every test gets a home trash of its own, a fixed clock and a captured log.
class TrashTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown. The clock is
    // frozen because a deletion date taken from the running clock could differ by a second from
    // the expected one.
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid());
        ASSERT_TRUE(photos.isValid());
        Clock::setOverride([] { return kNow; });
    }
    // The override is not tied to the fixture object, so without this later tests would go on
    // seeing the frozen time.
    void TearDown() override { Clock::clearOverride(); }

    QByteArray homeTrash() const { return QFile::encodeName(Paths::dataHome()) + "/Trash"; }
    QString photo(const QString& relative) const { return photos.filePath(relative); }
    static QByteArray expectedDate()
    {
        return QDateTime::fromSecsSinceEpoch(qint64(kNow)).toString(QString::fromLatin1(kDateFormat)).toLatin1();
    }

    static constexpr double kNow = 1'700'000'000;
    QTemporaryDir dataHome;
    // Must stay below dataHome: members are initialised in the order of declaration, and this one
    // reads dataHome's path. Destruction runs the other way round, so the variable is dealt with
    // before the folder goes.
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    QTemporaryDir photos;
    LogCapture log;
};

TEST_F(TrashTest, AwkwardNamesGoToTheHomeTrashWithTheirPathsEscaped)
{
    // A space, a bare percent sign, non-ASCII letters, # and ? need escaping in the record; the
    // quote, parentheses and exclamation mark do not. Each file's content is its own name, so a
    // mix-up between two files would show.
    const QStringList names = {QStringLiteral("with space.jpg"), QStringLiteral("100% sure.jpg"),
                               QStringLiteral("Ünïcødé 写真 #1?.heic"), QStringLiteral("quote's (1)!.png")};
    QStringList paths;
    for (const QString& name : names) {
        paths.append(photo(name));
        ASSERT_TRUE(writeFile(paths.last(), name.toUtf8()));
    }
    const TrashOutcome outcome = Trash::moveToTrash(paths);
    EXPECT_TRUE(outcome.failed.isEmpty()) << outcome.failed.values().join('\n').toStdString();
    // moved keeps the order of the request and trashedPaths runs parallel to it, which the loop
    // below needs to use one index for both. The ASSERTs stop the test before an index could run
    // past the end.
    ASSERT_EQ(outcome.moved, paths);
    ASSERT_EQ(outcome.trashedPaths.size(), paths.size());

    // The percent sign is allowed as the start of an escape. Bytes are turned into characters one
    // by one through Latin-1, so a raw byte above 0x7F cannot match.
    const QRegularExpression escaped(QStringLiteral("^[A-Za-z0-9/\\-_.!~*'()%]+$"));
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QByteArray name = QFile::encodeName(names[i]);
        // The name on disk stays as it was; escaping applies to the Path= value alone.
        EXPECT_EQ(outcome.trashedPaths[i], QFile::decodeName(homeTrash() + "/files/" + name));
        EXPECT_FALSE(QFile::exists(paths[i]));
        EXPECT_EQ(readNative(homeTrash() + "/files/" + name), names[i].toUtf8());

        const TrashInfo info = readInfo(homeTrash() + "/info/" + name + ".trashinfo");
        EXPECT_EQ(info.header, "[Trash Info]");
        EXPECT_TRUE(escaped.match(QString::fromLatin1(info.path)).hasMatch()) << info.path.toStdString();
        EXPECT_EQ(info.decodedPath(), canonical(photos.path()) + '/' + name);
        EXPECT_EQ(info.deletionDate, expectedDate());
        EXPECT_TRUE(
            QDateTime::fromString(QString::fromLatin1(info.deletionDate), QString::fromLatin1(kDateFormat)).isValid());
    }
    // The percent sign becomes %25 and the space %20. Were the percent sign left raw, decoding
    // could take it and what follows for an escape.
    EXPECT_TRUE(readInfo(homeTrash() + "/info/100% sure.jpg.trashinfo").path.endsWith("/100%25%20sure.jpg"));

    struct stat status;
    ASSERT_EQ(::stat(homeTrash().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, NameThatIsNotUtf8)
{
    // The bytes FF and FE never occur in UTF-8. The space after \x80 also ends the hex escape,
    // which would otherwise take in any hex digits that follow.
    const QByteArray name = "raw \xff\xfe\x80 name.jpg";
    const QByteArray path = QFile::encodeName(photos.path()) + '/' + name;
    const QByteArray infoPath = homeTrash() + "/info/" + name + ".trashinfo";
    // QTemporaryDir cannot see such a name, so it would leave the folders behind.
    const auto cleanUp = qScopeGuard([&] {
        // Covers the photo's old place, its place in the trash and its record, as a failing test
        // may stop at any stage. Unlinking a name that is not there merely fails. The guard runs
        // when the test body ends, before the fixture's temporary folders are removed.
        for (const QByteArray& leftOver : {path, homeTrash() + "/files/" + name, infoPath})
            ::unlink(leftOver.constData());
    });
    ASSERT_TRUE(writeFile(path, "raw"));
    QString error;
    const std::optional<QByteArray> trashed = Trash::moveFileToTrash(path, &error);
    ASSERT_TRUE(trashed) << error.toStdString();
    EXPECT_EQ(*trashed, homeTrash() + "/files/" + name);
    EXPECT_FALSE(existsNative(path));
    EXPECT_EQ(readNative(*trashed), "raw");

    const TrashInfo info = readInfo(infoPath);
    // Each byte gets an escape of its own with upper-case digits, so decoding restores the name
    // without knowing its encoding.
    EXPECT_TRUE(info.path.endsWith("/raw%20%FF%FE%80%20name.jpg")) << info.path.toStdString();
    EXPECT_EQ(info.decodedPath(), canonical(photos.path()) + '/' + name);
    EXPECT_EQ(info.deletionDate, expectedDate());
}

// The slash is kept, so an escaped path still reads as a path. Escaping goes byte by byte: é is C3
// A9 in UTF-8 and becomes %C3%A9. A raw newline would end the Path= line early, which is why it
// has to come out as %0A.
TEST_F(TrashTest, EncodePathKeepsUnreservedCharactersAndSlashes)
{
    EXPECT_EQ(Trash::encodePath("/a/B9-_.!~*'()/c"), "/a/B9-_.!~*'()/c");
    EXPECT_EQ(Trash::encodePath("/a b/%/é"), "/a%20b/%25/%C3%A9");
    EXPECT_EQ(Trash::encodePath("#?&=+:;@$,[]\\\"<>"), "%23%3F%26%3D%2B%3A%3B%40%24%2C%5B%5D%5C%22%3C%3E");
    EXPECT_EQ(Trash::encodePath("\xff\n"), "%FF%0A");
}

TEST_F(TrashTest, SameNameFromTwoFoldersBothSurvive)
{
    ASSERT_TRUE(QDir(photos.path()).mkpath(QStringLiteral("a")));
    ASSERT_TRUE(QDir(photos.path()).mkpath(QStringLiteral("b")));
    const QStringList paths = {photo(QStringLiteral("a/IMG_0001.JPG")), photo(QStringLiteral("b/IMG_0001.JPG")),
                               photo(QStringLiteral("a/README"))};
    ASSERT_TRUE(writeFile(paths[0], "first"));
    ASSERT_TRUE(writeFile(paths[1], "second"));
    ASSERT_TRUE(writeFile(paths[2], "readme"));
    // Sent alone, so that the second IMG_0001.JPG meets a name already in the trash, while the two
    // README files clash within a single call.
    ASSERT_EQ(Trash::moveToTrash({paths[0]}).moved.size(), 1);
    ASSERT_TRUE(writeFile(photo(QStringLiteral("b/README")), "readme too"));
    const TrashOutcome outcome = Trash::moveToTrash({paths[1], paths[2], photo(QStringLiteral("b/README"))});
    ASSERT_EQ(outcome.moved.size(), 3);

    const QByteArray files = homeTrash() + "/files/";
    EXPECT_EQ(readNative(files + "IMG_0001.JPG"), "first");
    // The number starts at 2 and goes before the extension, so the file keeps its type; README has
    // no extension and gets it at the end.
    EXPECT_EQ(readNative(files + "IMG_0001.2.JPG"), "second");
    EXPECT_EQ(outcome.trashedPaths[0], QFile::decodeName(files + "IMG_0001.2.JPG"));
    EXPECT_EQ(readNative(files + "README"), "readme");
    EXPECT_EQ(readNative(files + "README.2"), "readme too");
    const QByteArray folder = canonical(photos.path());
    // The number belongs to the trash alone: both records name IMG_0001.JPG in its own folder,
    // which is what a restore needs.
    EXPECT_EQ(readInfo(homeTrash() + "/info/IMG_0001.JPG.trashinfo").decodedPath(), folder + "/a/IMG_0001.JPG");
    EXPECT_EQ(readInfo(homeTrash() + "/info/IMG_0001.2.JPG.trashinfo").decodedPath(), folder + "/b/IMG_0001.JPG");
}

TEST_F(TrashTest, NameTakenWithoutInfoFileIsSkipped)
{
    // A file left in files/ without its info file (a crash between the two) is never replaced.
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(homeTrash() + "/files")));
    ASSERT_TRUE(writeFile(homeTrash() + "/files/shot.jpg", "orphan"));
    ASSERT_TRUE(writeFile(photo(QStringLiteral("shot.jpg")), "new"));
    const TrashOutcome outcome = Trash::moveToTrash({photo(QStringLiteral("shot.jpg"))});
    // The taken name has to be noticed from files/ itself, as info/ holds nothing that would
    // reveal it.
    ASSERT_EQ(outcome.moved.size(), 1);
    EXPECT_EQ(readNative(homeTrash() + "/files/shot.jpg"), "orphan");
    EXPECT_EQ(readNative(homeTrash() + "/files/shot.2.jpg"), "new");
    // A record left under the name that was given up would claim the orphan came from the photos
    // folder.
    EXPECT_FALSE(existsNative(homeTrash() + "/info/shot.jpg.trashinfo"));
}

TEST_F(TrashTest, MissingFileFailsWhileTheOthersMove)
{
    const QStringList paths
        = {photo(QStringLiteral("one.jpg")), photo(QStringLiteral("gone.jpg")), photo(QStringLiteral("two.jpg"))};
    ASSERT_TRUE(writeFile(paths[0], "1"));
    ASSERT_TRUE(writeFile(paths[2], "2"));
    const TrashOutcome outcome = Trash::moveToTrash(paths);
    // moved closes the gap left by the failure: two.jpg is third in the request but second here.
    // Indexes into trashedPaths therefore match moved, not the request.
    EXPECT_EQ(outcome.moved, QStringList({paths[0], paths[2]}));
    EXPECT_EQ(outcome.trashedPaths.size(), 2);
    ASSERT_EQ(outcome.failed.size(), 1);
    // Failures are keyed by the path exactly as it was passed in.
    const QString message = outcome.failed.value(paths[1]);
    EXPECT_TRUE(message.contains(QStringLiteral("gone.jpg"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("does not exist"))) << message.toStdString();
    EXPECT_FALSE(existsNative(homeTrash() + "/info/gone.jpg.trashinfo"));
    EXPECT_FALSE(QFile::exists(paths[0]));
    EXPECT_FALSE(QFile::exists(paths[2]));
}

TEST_F(TrashTest, SymbolicLinkIsTrashedNotItsTarget)
{
    const QString target = photo(QStringLiteral("target.jpg"));
    ASSERT_TRUE(writeFile(target, "target"));
    ASSERT_TRUE(QFile::link(target, photo(QStringLiteral("link.jpg"))));
    // The target never existed, so an existence check that follows links would wrongly call this
    // file missing.
    ASSERT_TRUE(QFile::link(photo(QStringLiteral("nowhere.jpg")), photo(QStringLiteral("dangling.jpg"))));

    const TrashOutcome outcome
        = Trash::moveToTrash({photo(QStringLiteral("link.jpg")), photo(QStringLiteral("dangling.jpg"))});
    EXPECT_EQ(outcome.moved.size(), 2);
    EXPECT_EQ(readNative(QFile::encodeName(target)), "target");
    // The link was made with the target's full path, so it still leads there from inside the
    // trash.
    EXPECT_EQ(QFileInfo(QFile::decodeName(homeTrash() + "/files/link.jpg")).symLinkTarget(), target);
    EXPECT_TRUE(QFileInfo(QFile::decodeName(homeTrash() + "/files/dangling.jpg")).isSymLink());
    EXPECT_FALSE(QFileInfo(photo(QStringLiteral("link.jpg"))).isSymLink());
}

TEST_F(TrashTest, LongNameIsShortenedInTheTrash)
{
    const QString name = QString(240, QChar(u'x')) + QStringLiteral(".jpg");
    ASSERT_TRUE(writeFile(photo(name), "long"));
    const TrashOutcome outcome = Trash::moveToTrash({photo(name)});
    ASSERT_EQ(outcome.moved.size(), 1) << outcome.failed.values().join('\n').toStdString();
    const QString trashedName = QFileInfo(outcome.trashedPaths.first()).fileName();
    EXPECT_TRUE(trashedName.endsWith(QStringLiteral(".jpg")));
    // The record's name is the longer of the two: .trashinfo adds 10 characters, and common Linux
    // file systems allow 255 bytes. The name in files/ may therefore take 245 at most. The name is
    // plain ASCII, so characters and bytes agree.
    EXPECT_LE(trashedName.size() + 10, 255);
    const TrashInfo info = readInfo(homeTrash() + "/info/" + QFile::encodeName(trashedName) + ".trashinfo");
    // However the trash names the file, the record must hold the full original name, or a restore
    // would lose it.
    EXPECT_EQ(info.decodedPath(), canonical(photos.path()) + '/' + QFile::encodeName(name));
}

TEST_F(TrashTest, MissingHomeTrashIsCreatedBelowAMissingDataHome)
{
    // Neither this folder nor its parents exist, so the move has to create the data home along
    // with the trash below it.
    const QByteArray nested = QFile::encodeName(dataHome.filePath(QStringLiteral("not/yet/there")));
    ScopedEnv env("XDG_DATA_HOME", nested);
    ASSERT_TRUE(writeFile(photo(QStringLiteral("a.jpg")), "a"));
    const TrashOutcome outcome = Trash::moveToTrash({photo(QStringLiteral("a.jpg"))});
    ASSERT_EQ(outcome.moved.size(), 1) << outcome.failed.values().join('\n').toStdString();
    EXPECT_EQ(outcome.trashedPaths.first(), QFile::decodeName(nested + "/Trash/files/a.jpg"));
    EXPECT_TRUE(existsNative(nested + "/Trash/info/a.jpg.trashinfo"));
}

// A folder that the trash takes for a volume of its own: every path below it reports
// another device than the rest of the file system.
class VolumeTrashTest : public TrashTest
{
protected:
    void SetUp() override
    {
        // Goes first because it checks the photos folder in which the volume is built, and freezes
        // the clock that the deletion date is compared with.
        TrashTest::SetUp();
        // In resolved form, since deviceOf below compares paths byte by byte.
        volume = canonical(photos.path()) + "/volume";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(volume + "/photos/2024")));
        photoPath = volume + "/photos/2024/IMG 1.jpg";
        ASSERT_TRUE(writeFile(photoPath, "volume photo"));
        // The numbers 2 and 1 are made up; what counts is whether two folders give the same one. A
        // folder the real lookup cannot find gives no device here either, so missing folders still
        // look missing.
        deviceOf = [this](const QByteArray& directory) -> std::optional<dev_t> {
            if (!Trash::systemDevice(directory))
                return std::nullopt;
            // The slash in the prefix keeps a neighbour such as volume2 from being counted as part
            // of the volume.
            return directory == volume || directory.startsWith(volume + '/') ? 2 : 1;
        };
    }

    QByteArray uid() const { return QByteArray::number(::getuid()); }

    QByteArray volume;
    QByteArray photoPath;
    Trash::DeviceOf deviceOf;
};

TEST_F(VolumeTrashTest, HomeTrashOnTheSameDeviceIsChosen)
{
    // Each folder that exists reports device 1, the data home included, so nothing calls for a
    // trash on the volume.
    const auto sameDevice = [](const QByteArray& directory) -> std::optional<dev_t> {
        return Trash::systemDevice(directory) ? std::optional<dev_t>(1) : std::nullopt;
    };
    const std::optional<TrashDirectory> trash = Trash::trashFor(volume + "/photos/2024", nullptr, sameDevice);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->path, homeTrash());
    // An empty topDirectory goes with the home trash, whose records hold absolute paths; a
    // volume's trash names its top, and its records are relative to that.
    EXPECT_TRUE(trash->topDirectory.isEmpty());
}

TEST_F(VolumeTrashTest, FileOnAnotherDeviceGoesToTheVolumesOwnTrash)
{
    QString error;
    const std::optional<TrashDirectory> trash = Trash::trashFor(volume + "/photos/2024", &error, deviceOf);
    ASSERT_TRUE(trash) << error.toStdString();
    EXPECT_EQ(trash->topDirectory, volume);
    EXPECT_EQ(trash->path, volume + "/.Trash-" + uid());

    const std::optional<QByteArray> trashed = Trash::moveFileToTrash(photoPath, &error, deviceOf);
    ASSERT_TRUE(trashed) << error.toStdString();
    EXPECT_EQ(*trashed, volume + "/.Trash-" + uid() + "/files/IMG 1.jpg");
    EXPECT_FALSE(existsNative(photoPath));
    const TrashInfo info = readInfo(volume + "/.Trash-" + uid() + "/info/IMG 1.jpg.trashinfo");
    // Relative to the top of the volume and without a leading slash, so the record stays true when
    // the volume is mounted somewhere else.
    EXPECT_EQ(info.path, "photos/2024/IMG%201.jpg");
    EXPECT_EQ(info.deletionDate, expectedDate());
    // The home trash must not even be created on the way.
    EXPECT_FALSE(existsNative(homeTrash()));

    struct stat status;
    ASSERT_EQ(::lstat((volume + "/.Trash-" + uid()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(VolumeTrashTest, AdministratorsStickyTrashIsUsedFirst)
{
    ASSERT_EQ(::mkdir((volume + "/.Trash").constData(), 0777), 0);
    // mkdir's mode is cut by the umask, so chmod sets it exactly. 01777 is write access for
    // everyone plus the sticky bit, which keeps users from removing each other's entries.
    ASSERT_EQ(::chmod((volume + "/.Trash").constData(), 01777), 0);
    QString error;
    const std::optional<QByteArray> trashed = Trash::moveFileToTrash(photoPath, &error, deviceOf);
    ASSERT_TRUE(trashed) << error.toStdString();
    EXPECT_EQ(*trashed, volume + "/.Trash/" + uid() + "/files/IMG 1.jpg");
    EXPECT_EQ(readInfo(volume + "/.Trash/" + uid() + "/info/IMG 1.jpg.trashinfo").path, "photos/2024/IMG%201.jpg");
    struct stat status;
    ASSERT_EQ(::lstat((volume + "/.Trash/" + uid()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(existsNative(volume + "/.Trash-" + uid()));
}

TEST_F(VolumeTrashTest, SharedTrashWithoutStickyBitOrAsALinkIsPassedOver)
{
    ASSERT_EQ(::mkdir((volume + "/.Trash").constData(), 0777), 0);
    ASSERT_EQ(::chmod((volume + "/.Trash").constData(), 0777), 0);
    std::optional<TrashDirectory> trash = Trash::trashFor(volume + "/photos", nullptr, deviceOf);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->path, volume + "/.Trash-" + uid());
    EXPECT_FALSE(existsNative(volume + "/.Trash/" + uid()));
    // Passing over the shared folder is not silent; the log has to give the reason.
    EXPECT_TRUE(log->lines(u"trash").join(QLatin1Char('\n')).contains(QStringLiteral("sticky")));

    // A link to a proper sticky folder is still a link.
    ASSERT_EQ(::rename((volume + "/.Trash").constData(), (volume + "/sticky").constData()), 0);
    // Makes the folder acceptable in its mode, so that being reached through a link is the one
    // thing left against it.
    ASSERT_EQ(::chmod((volume + "/sticky").constData(), 01777), 0);
    ASSERT_EQ(::symlink("sticky", (volume + "/.Trash").constData()), 0);
    trash = Trash::trashFor(volume + "/photos", nullptr, deviceOf);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->path, volume + "/.Trash-" + uid());
    EXPECT_FALSE(existsNative(volume + "/sticky/" + uid()));
}

TEST_F(VolumeTrashTest, UnusableVolumeTrashFailsWithoutMovingTheFile)
{
    // A plain file sits where the user's folder should be. The volume has no shared .Trash either,
    // so it offers no other choice.
    ASSERT_TRUE(writeFile(volume + "/.Trash-" + uid(), "not a folder"));
    QString error;
    EXPECT_FALSE(Trash::moveFileToTrash(photoPath, &error, deviceOf));
    EXPECT_EQ(readNative(photoPath), "volume photo");
    EXPECT_TRUE(error.contains(QStringLiteral("IMG 1.jpg"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("is not a folder"))) << error.toStdString();
    // There is no fallback to the home trash, which on another device would take a copy and a
    // delete instead of a rename.
    EXPECT_FALSE(existsNative(homeTrash()));

    // Nor is a link to a folder taken for the user's own trash.
    ASSERT_EQ(::unlink((volume + "/.Trash-" + uid()).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(volume + "/elsewhere")));
    ASSERT_EQ(::symlink("elsewhere", (volume + "/.Trash-" + uid()).constData()), 0);
    EXPECT_FALSE(Trash::moveFileToTrash(photoPath, &error, deviceOf));
    EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
    EXPECT_EQ(readNative(photoPath), "volume photo");
    // Shows that nothing was created through the link before the move was refused.
    EXPECT_TRUE(QDir(QFile::decodeName(volume + "/elsewhere")).isEmpty());
}

TEST_F(VolumeTrashTest, TrashWithoutRoomForItsFoldersFailsWithoutMovingTheFile)
{
    // .Trash-$uid itself is fine, but "info" is taken by a plain file.
    ASSERT_EQ(::mkdir((volume + "/.Trash-" + uid()).constData(), 0700), 0);
    ASSERT_TRUE(writeFile(volume + "/.Trash-" + uid() + "/info", "in the way"));
    QString error;
    EXPECT_FALSE(Trash::moveFileToTrash(photoPath, &error, deviceOf));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readNative(photoPath), "volume photo");
    // The failure has to come before the photo is touched, so it is still at its old place and has
    // not reached files/.
    EXPECT_FALSE(existsNative(volume + "/.Trash-" + uid() + "/files/IMG 1.jpg"));
}

} // namespace
