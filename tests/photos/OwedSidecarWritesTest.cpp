// A sidecar that cannot be written this time (the library's disk full, its
// folder not writable for a while): the store keeps the judgement, the write
// is owed and sent again in the same run and at the next start until it lands,
// and until then nothing the old sidecar shows (touched by a sync client,
// edited by another program) is taken for another program's change.

#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContext.h"
#include "support/FolderProgram.h"
#include "support/QuietTime.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "sync/NativeMemory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace corvellane::owedsidecars {
namespace {

struct Program : test::FolderProgram
{
    Program(const QString& data, const QString& photos, bool folderWritable)
        : FolderProgram(data, photos)
    {
        setWritable(folderWritable);
        wire();
        notes = std::make_unique<QSignalSpy>(library.get(), &PhotoLibrary::ratingWritesRefused);
        QCoro::waitFor(library->start());
        judged = idOf(QStringLiteral("judged.jpg"));
        fresh = idOf(QStringLiteral("fresh.jpg"));
    }
    ~Program() { closeWindow(); }

    // Tests run as root, for whom no permission bit blocks a write: a folder
    // "not writable" is one the service is told it cannot write, as access(2) would say.
    void setWritable(bool writable)
    {
        service->folderWritable = [writable](const QString&) { return writable; };
    }

    std::optional<int> stored(const QString& id) const
    {
        auto found = context()->fetchWhere<Review>(Review::AssetID, id);
        if (found.objects.empty() || !found.objects.front()->isRated())
            return std::nullopt;
        return int(found.objects.front()->stars());
    }
    std::string lastNote() const
    {
        return notes->isEmpty() ? std::string() : notes->last().at(0).toString().toStdString();
    }

    QString judged; // rated before the disk filled: its sidecar holds that rating
    QString fresh; // never rated: no sidecar
    std::unique_ptr<QSignalSpy> notes;
};

// A small file system of its own for the library folder, so it can fill up.
class SmallDisk
{
public:
    explicit SmallDisk(const QString& at)
        : m_at(QFile::encodeName(at))
    {
        m_mounted = ::mount("tmpfs", m_at.constData(), "tmpfs", 0, "size=512k") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Writes a filler until no byte more fits.
    bool fill(const QString& filler)
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
        const bool full = errno == ENOSPC;
        ::close(fd);
        // The last partial page too.
        const int again = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (again >= 0) {
            while (::write(again, "x", 1) > 0) { }
            ::close(again);
        }
        return full;
    }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

// The file's time moves on, its content stays: a sync client, a copy without times.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QFileInfo(path).lastModified().addSecs(90), QFileDevice::FileModificationTime));
}

// A data folder, and a library folder of two photos, "judged" and "fresh".
struct TwoPhotos
{
    TwoPhotos()
    {
        ready = data.isValid() && photos.isValid() && QDir(photos.path()).mkpath(QStringLiteral("judged"));
        const QString judged = photos.filePath(QStringLiteral("judged/judged.jpg"));
        test::writeTestPhoto(judged, 32, 24);
        test::writeTestPhoto(photos.filePath(QStringLiteral("judged/fresh.jpg")), 32, 24);
        sidecar = XmpSidecar::pathFor(judged);
    }
    QTemporaryDir data, photos;
    QString sidecar; // the judged photo's
    bool ready = false;
};

enum class Cause { fullDisk, folderNotWritable };

class OwedSidecarWrite : public ::testing::TestWithParam<Cause>
{
};

TEST_P(OwedSidecarWrite, IsSentAgainAndNeverTakenBackAsAnotherProgramsChange)
{
    const Cause cause = GetParam();
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    std::unique_ptr<SmallDisk> disk;
    if (cause == Cause::fullDisk) {
        disk = std::make_unique<SmallDisk>(photos.path());
        if (!disk->mounted())
            GTEST_SKIP() << "no file system can be mounted here: " << qPrintable(qt_error_string(errno));
    }
    ASSERT_TRUE(QDir(photos.path()).mkpath(QStringLiteral("judged")));
    const QString judgedPhoto = photos.filePath(QStringLiteral("judged/judged.jpg"));
    const QString freshPhoto = photos.filePath(QStringLiteral("judged/fresh.jpg"));
    test::writeTestPhoto(judgedPhoto, 32, 24);
    test::writeTestPhoto(freshPhoto, 32, 24);
    const QString judgedSidecar = XmpSidecar::pathFor(judgedPhoto);
    const QString freshSidecar = XmpSidecar::pathFor(freshPhoto);
    const QString filler = photos.filePath(QStringLiteral("filler"));
    test::TestClock clock;
    const std::string owedNote = FolderPhotoService::owedSidecarNote(
                                     QStringLiteral("judged/judged.jpg.xmp"),
                                     cause == Cause::fullDisk ? QStringLiteral("cannot write: No space left on device")
                                                              : QStringLiteral("the folder can't be written"),
                                     2)
                                     .toStdString();

    {
        Program program(data.path(), photos.path(), true);
        ASSERT_FALSE(program.judged.isEmpty() || program.fresh.isEmpty());
        ASSERT_TRUE(program.judgements->rate(program.judged, 2));
        program.settle(clock);
        ASSERT_EQ(XmpSidecar::readRating(judgedSidecar), 2);

        if (cause == Cause::fullDisk)
            ASSERT_TRUE(disk->fill(filler));
        else
            program.setWritable(false);
        ASSERT_TRUE(program.judgements->rate(program.judged, 5));
        ASSERT_TRUE(program.judgements->rate(program.fresh, 1));
        program.settle(clock);
        EXPECT_EQ(XmpSidecar::readRating(judgedSidecar), 2) << "the disk took nothing";
        EXPECT_FALSE(QFileInfo::exists(freshSidecar));
        // The first owed: the photo rated first, not the first by name.
        EXPECT_EQ(program.lastNote(), owedNote);

        // The old sidecar touched: its stars are not another program's change.
        touch(judgedSidecar);
        test::passQuietTime(clock, *program.service);
        program.settle(clock);
        EXPECT_EQ(program.stored(program.judged), 5);
        EXPECT_EQ(program.stored(program.fresh), 1);
    }

    // The next start, the cause not over yet: still owed, still held, and
    // the note names the same first owed, though it asks for fewer stars.
    Program program(data.path(), photos.path(), cause != Cause::folderNotWritable);
    program.settle(clock);
    EXPECT_EQ(program.stored(program.judged), 5);
    EXPECT_EQ(program.stored(program.fresh), 1);
    EXPECT_EQ(XmpSidecar::readRating(judgedSidecar), 2);
    EXPECT_EQ(program.lastNote(), owedNote);

    // Room again; before the write goes again, a sync client touches one
    // sidecar and another program rates the other photo: a judgement newer
    // than the one owed, which the owed write must not undo.
    if (cause == Cause::fullDisk)
        ASSERT_TRUE(QFile::remove(filler));
    else
        program.setWritable(true);
    touch(judgedSidecar);
    ASSERT_TRUE(XmpSidecar::writeRating(freshSidecar, 4));
    test::passQuietTime(clock, *program.service);
    program.settle(clock);
    EXPECT_EQ(program.stored(program.judged), 5) << "the user's value";
    EXPECT_EQ(program.stored(program.fresh), 4) << "the other program's, newer";

    // Sent again a while later: it lands, and the note goes.
    clock.advance(6);
    program.settle(clock);
    clock.advance(12);
    program.settle(clock);
    EXPECT_EQ(XmpSidecar::readRating(judgedSidecar), 5);
    EXPECT_EQ(XmpSidecar::readRating(freshSidecar), 4) << "not written over";
    EXPECT_EQ(program.stored(program.judged), 5);
    EXPECT_EQ(program.stored(program.fresh), 4);
    EXPECT_EQ(program.lastNote(), "") << "nothing is owed any more";
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-ratings"))));

    // Once landed, another program's edit is a change like any other.
    ASSERT_TRUE(XmpSidecar::writeRating(judgedSidecar, 3));
    test::passQuietTime(clock, *program.service);
    program.settle(clock);
    EXPECT_EQ(program.stored(program.judged), 3);
}

// A rating owed when the program quits, and another program rates the photo
// while it is closed: those stars are newer than the judgement owed, and the
// next start takes them, whether the folder can be written again or not; the
// owed write never lands over them. A touch meanwhile keeps it owed.
TEST(OwedSidecarWriteWhileClosed, YieldsToStarsAnotherProgramGaveMeanwhile)
{
    struct Case
    {
        const char* name;
        bool rated; // else touched
        bool writableAtStart;
        int atEnd;
    };
    const Case cases[] = {
        {"rated, writable again", true, true, 2},
        {"rated, still not writable", true, false, 2},
        {"touched, writable again", false, true, 5},
    };
    ImagingLibraries::initialize("tests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPhotos folders;
        ASSERT_TRUE(folders.ready);
        const QTemporaryDir &data = folders.data, &photos = folders.photos;
        const QString& sidecar = folders.sidecar;
        test::TestClock clock;
        {
            Program program(data.path(), photos.path(), true);
            ASSERT_TRUE(program.judgements->rate(program.judged, 3));
            program.settle(clock);
            program.setWritable(false);
            ASSERT_TRUE(program.judgements->rate(program.judged, 5));
            program.settle(clock);
            ASSERT_EQ(XmpSidecar::readRating(sidecar), 3);
        }
        if (c.rated)
            ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 2));
        else
            touch(sidecar);

        Program program(data.path(), photos.path(), c.writableAtStart);
        program.settle(clock);
        for (int retry = 0; retry < 3; ++retry) {
            clock.advance(20);
            program.settle(clock);
        }
        EXPECT_EQ(program.stored(program.judged), c.atEnd);
        EXPECT_EQ(program.library->heldRating(program.judged), c.atEnd);
        EXPECT_EQ(XmpSidecar::readRating(sidecar), c.rated ? 2 : (c.writableAtStart ? 5 : 3));
        EXPECT_EQ(program.library->unfinishedRatingWrites().isEmpty(), c.rated || c.writableAtStart);
    }
}

// A judgement's write left to send again by a kill, at any moment from the
// instant the key is stored to the keeping of what its sidecar shows, and
// another program that rates the photo while the program is down: the next
// start sends the write again only over the stars it was judged over (or
// its own), so those newer stars stay, in the sidecar and the store. Without
// such an edit the judgement lands.
TEST(SentAgainAfterAKill, LandsOnlyOverTheStarsItWasJudgedOver)
{
    struct Case
    {
        const char* name;
        bool landed; // killed once the sidecar shows the key, else the instant it is stored
        bool writable; // else the folder cannot be written until the next start
        std::optional<int> editedWhileDown;
    };
    const Case cases[] = {
        {"killed the instant the key is stored", false, true, 2},
        {"killed once its sidecar shows it", true, true, 2},
        {"killed before its refusal comes back", false, false, 2},
        {"killed once its sidecar shows it, nothing edited", true, true, std::nullopt},
        {"killed the instant the key is stored, nothing edited", false, false, std::nullopt},
    };
    ImagingLibraries::initialize("tests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPhotos folders;
        ASSERT_TRUE(folders.ready);
        const QTemporaryDir &data = folders.data, &photos = folders.photos;
        const QString& sidecar = folders.sidecar;
        test::TestClock clock;
        std::map<QString, std::optional<QByteArray>> atKill;
        {
            Program program(data.path(), photos.path(), true);
            ASSERT_TRUE(program.judgements->rate(program.judged, 3));
            program.settle(clock);
            program.setWritable(c.writable);
            ASSERT_TRUE(program.judgements->rate(program.judged, 5));
            if (c.landed) {
                QCoro::waitFor(program.library->writesSettled());
                ASSERT_EQ(XmpSidecar::readRating(sidecar), 5);
            }
            atKill = test::notesAtKill(data.path());
        }
        test::putBackNotes(data.path(), atKill);
        if (c.editedWhileDown) {
            ASSERT_TRUE(XmpSidecar::writeRating(sidecar, *c.editedWhileDown));
        }

        Program program(data.path(), photos.path(), true);
        for (int retry = 0; retry < 3; ++retry) {
            program.settle(clock);
            clock.advance(20);
        }
        program.settle(clock);
        const int atEnd = c.editedWhileDown.value_or(5);
        EXPECT_EQ(program.stored(program.judged), atEnd);
        EXPECT_EQ(program.library->heldRating(program.judged), atEnd);
        EXPECT_EQ(XmpSidecar::readRating(sidecar), atEnd);
        EXPECT_TRUE(program.library->unfinishedRatingWrites().isEmpty());
    }
}

// Two keys owed while the folder cannot be written, and another program that
// gives the photo the stars of the first: no sidecar ever held them from us,
// so they are that program's, newer than both keys, in the run and after a
// quit.
TEST(OwedSidecarWrite, RefusedStarsOfOurOwnAreNoBasisForTheNextKey)
{
    ImagingLibraries::initialize("tests");
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "across a quit" : "in the run");
        TwoPhotos folders;
        ASSERT_TRUE(folders.ready);
        const QTemporaryDir &data = folders.data, &photos = folders.photos;
        const QString& sidecar = folders.sidecar;
        test::TestClock clock;
        auto program = std::make_unique<Program>(data.path(), photos.path(), true);
        ASSERT_TRUE(program->judgements->rate(program->judged, 3));
        program->settle(clock);
        program->setWritable(false);
        ASSERT_TRUE(program->judgements->rate(program->judged, 5));
        program->settle(clock);
        ASSERT_TRUE(program->judgements->rate(program->judged, 4));
        program->settle(clock);
        ASSERT_EQ(XmpSidecar::readRating(sidecar), 3);
        if (quit)
            program.reset();
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 5));
        if (quit)
            program = std::make_unique<Program>(data.path(), photos.path(), true);
        program->setWritable(true);
        for (int retry = 0; retry < 4; ++retry) {
            program->settle(clock);
            clock.advance(20);
        }
        program->settle(clock);
        EXPECT_EQ(program->stored(program->judged), 5);
        EXPECT_EQ(XmpSidecar::readRating(sidecar), 5);
        EXPECT_TRUE(program->library->unfinishedRatingWrites().isEmpty());
    }
}

// A RAW+JPEG pair whose JPEG's sidecar takes the rating and whose RAW's finds
// no room: the next start reads the newest sidecar, the JPEG's, and finds the
// photo's row at the store's stars, yet the RAW's sidecar is still owed.
TEST(OwedSidecarWriteOfAPair, StaysOwedAcrossAStartUntilTheRawsSidecarHoldsTheStars)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir data, photos;
    ASSERT_TRUE(data.isValid() && photos.isValid());
    SmallDisk disk(photos.path());
    if (!disk.mounted())
        GTEST_SKIP() << "no file system can be mounted here: " << qPrintable(qt_error_string(errno));
    const QString jpeg = photos.filePath(QStringLiteral("pair.jpg"));
    const QString raw = photos.filePath(QStringLiteral("pair.cr2"));
    test::writeTestPhoto(jpeg, 32, 24);
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("raw");
    }
    const QString filler = photos.filePath(QStringLiteral("filler"));
    const QString spare = photos.filePath(QStringLiteral("spare"));
    test::TestClock clock;
    QString pair;
    {
        Program program(data.path(), photos.path(), true);
        pair = program.idOf(QStringLiteral("pair.jpg"));
        ASSERT_FALSE(pair.isEmpty());
        ASSERT_NE(program.library->asset(pair)->rawPath, QString());
        // Room for one sidecar: the JPEG's, written first.
        {
            QFile file(spare);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        ASSERT_TRUE(disk.fill(filler));
        ASSERT_TRUE(QFile::remove(spare));
        ASSERT_TRUE(program.judgements->rate(pair, 5));
        program.settle(clock);
        ASSERT_EQ(XmpSidecar::readRating(XmpSidecar::pathFor(jpeg)), 5);
        ASSERT_FALSE(QFileInfo::exists(XmpSidecar::pathFor(raw)));
        EXPECT_TRUE(program.library->unfinishedRatingWrites().contains(pair));
    }

    // The next start: still no room, the row now shows the JPEG's 5.
    Program program(data.path(), photos.path(), true);
    program.settle(clock);
    clock.advance(6);
    program.settle(clock);
    EXPECT_TRUE(program.library->unfinishedRatingWrites().contains(pair)) << "the RAW's sidecar is owed";
    EXPECT_NE(program.lastNote(), "");

    ASSERT_TRUE(QFile::remove(filler));
    for (int retry = 0; retry < 4; ++retry) {
        clock.advance(20);
        program.settle(clock);
    }
    EXPECT_EQ(XmpSidecar::readRating(XmpSidecar::pathFor(raw)), 5);
    EXPECT_EQ(XmpSidecar::readRating(XmpSidecar::pathFor(jpeg)), 5);
    EXPECT_EQ(program.stored(pair), 5);
    EXPECT_TRUE(program.library->unfinishedRatingWrites().isEmpty());
    EXPECT_EQ(program.lastNote(), "") << "nothing is owed any more";
    EXPECT_FALSE(QFileInfo::exists(data.filePath(QStringLiteral("unfinished-ratings"))));
}

// A RAW+JPEG pair whose sidecars disagree, as a RAW developer leaves them: the
// JPEG's at 1 from a day ago, the RAW's at 3 from an hour ago. The photo
// shows the newer 3 and nothing is written. Rated 5 while that cannot land,
// each sidecar still holding what it held at the key is no change of another
// program's, whichever of them the photo shows: the user's 5 stands while
// owed, across the retry and a restart, and lands in both once it can.
struct SplitPair
{
    SplitPair(int jpegStars = 1, int rawStars = 3)
    {
        ready = data.isValid() && photos.isValid();
        test::writeTestPhoto(photos.filePath(QStringLiteral("pair.JPG")), 32, 24);
        QFile file(photos.filePath(QStringLiteral("pair.ARW")));
        ready = ready && file.open(QIODevice::WriteOnly) && file.write("raw") == 3;
        jpeg = photos.filePath(QStringLiteral("pair.JPG.xmp"));
        raw = photos.filePath(QStringLiteral("pair.ARW.xmp"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        ready = ready && XmpSidecar::writeRating(jpeg, jpegStars) && XmpSidecar::writeRating(raw, rawStars)
            && setAge(jpeg, now - 86400) && setAge(raw, now - 3600);
    }
    static bool setAge(const QString& path, qint64 time)
    {
        const struct utimbuf times
        {
            time, time
        };
        return ::utime(QFile::encodeName(path).constData(), &times) == 0;
    }
    static bool setReadOnly(const QString& path, bool readOnly)
    {
        return ::chmod(QFile::encodeName(path).constData(), readOnly ? 0444 : 0644) == 0;
    }
    QTemporaryDir data, photos;
    QString jpeg, raw; // the sidecars
    bool ready = false;
};

TEST(OwedSidecarWriteOfASplitPair, HoldsTheUsersStarsWhileOwedAndLandsThemInBoth)
{
    // What cannot be written: the folder, or one sidecar (made read-only).
    enum class Block { folder, jpegSidecar, rawSidecar };
    struct Case
    {
        const char* name;
        Block block;
        bool restart; // the program quits before the write lands, and starts again
    };
    const Case cases[] = {
        {"folder not writable", Block::folder, false},
        {"the JPEG's sidecar read-only", Block::jpegSidecar, false},
        {"the RAW's sidecar read-only", Block::rawSidecar, false},
        {"folder not writable, across a restart", Block::folder, true},
        {"the JPEG's sidecar read-only, across a restart", Block::jpegSidecar, true},
    };
    ImagingLibraries::initialize("tests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitPair pair;
        ASSERT_TRUE(pair.ready);
        const auto stamp = [](const QString& path) {
            struct stat info
            {
            };
            EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            return std::tuple{qint64(info.st_ino), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
        };
        const auto jpegBefore = stamp(pair.jpeg);
        test::TestClock clock;
        auto program = std::make_unique<Program>(pair.data.path(), pair.photos.path(), true);
        program->settle(clock);
        const QString id = program->idOf(QStringLiteral("pair.JPG"));
        ASSERT_FALSE(id.isEmpty());
        ASSERT_NE(program->library->asset(id)->rawPath, QString());
        ASSERT_EQ(program->library->heldRating(id), 3) << "the newer sidecar's";
        EXPECT_EQ(stamp(pair.jpeg), jpegBefore) << "stars read for the first time write nothing";

        const QString locked = c.block == Block::jpegSidecar ? pair.jpeg : pair.raw;
        if (c.block == Block::folder)
            program->setWritable(false);
        else
            ASSERT_TRUE(SplitPair::setReadOnly(locked, true));
        ASSERT_TRUE(program->judgements->rate(id, 5));
        program->settle(clock);
        if (c.restart) {
            program.reset();
            program = std::make_unique<Program>(pair.data.path(), pair.photos.path(), c.block != Block::folder);
        }
        // The retry, round after round, while the write cannot land.
        for (int retry = 0; retry < 3; ++retry) {
            clock.advance(20);
            test::passQuietTime(clock, *program->service);
            program->settle(clock);
        }
        EXPECT_EQ(program->stored(id), 5) << "the user's stars stand";
        EXPECT_TRUE(program->library->unfinishedRatingWrites().contains(id)) << "still owed";
        EXPECT_EQ(XmpSidecar::readRating(pair.jpeg), c.block == Block::rawSidecar ? 5 : 1);
        EXPECT_EQ(XmpSidecar::readRating(pair.raw), c.block == Block::jpegSidecar ? 5 : 3)
            << "the RAW developer's stars are not written over";
        // The sidecar the key could write holds its stars: left as it is from now on.
        const QString written = c.block == Block::jpegSidecar ? pair.raw : pair.jpeg;
        const auto writtenAtTheKey = stamp(written);

        // It may be written now: it lands, in both.
        if (c.block == Block::folder)
            program->setWritable(true);
        else
            ASSERT_TRUE(SplitPair::setReadOnly(locked, false));
        for (int retry = 0; retry < 4; ++retry) {
            clock.advance(60);
            test::passQuietTime(clock, *program->service);
            program->settle(clock);
        }
        EXPECT_EQ(XmpSidecar::readRating(pair.jpeg), 5);
        EXPECT_EQ(XmpSidecar::readRating(pair.raw), 5);
        EXPECT_EQ(program->stored(id), 5);
        EXPECT_EQ(program->library->heldRating(id), 5);
        EXPECT_TRUE(program->library->unfinishedRatingWrites().isEmpty());
        EXPECT_EQ(program->lastNote(), "") << "nothing is owed any more";
        if (c.block != Block::folder) {
            EXPECT_EQ(stamp(written), writtenAtTheKey) << "not written again with the same stars";
        }
    }
}

// The same pair owed 5 in a folder that cannot be written, and another
// program that changes one of its sidecars after the key (also to the stars
// the photo showed): a newer judgement than the one owed, in the store and
// the catalogue, and the other sidecar is brought to it once it can be.
TEST(OwedSidecarWriteOfASplitPair, YieldsToAnotherProgramsChangeOfEitherSidecar)
{
    struct Case
    {
        const char* name;
        bool jpeg; // else the RAW's sidecar
        int stars;
    };
    const Case cases[] = {
        {"the JPEG's", true, 2},
        {"the RAW's", false, 4},
        {"the JPEG's, to the RAW's stars", true, 3},
        {"the RAW's, to 0", false, 0},
    };
    ImagingLibraries::initialize("tests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitPair pair;
        ASSERT_TRUE(pair.ready);
        test::TestClock clock;
        Program program(pair.data.path(), pair.photos.path(), true);
        program.settle(clock);
        const QString id = program.idOf(QStringLiteral("pair.JPG"));
        ASSERT_FALSE(id.isEmpty());
        program.setWritable(false);
        ASSERT_TRUE(program.judgements->rate(id, 5));
        program.settle(clock);
        ASSERT_EQ(program.stored(id), 5);

        ASSERT_TRUE(XmpSidecar::writeRating(c.jpeg ? pair.jpeg : pair.raw, c.stars));
        test::passQuietTime(clock, *program.service);
        program.settle(clock);
        for (int retry = 0; retry < 3; ++retry) {
            clock.advance(20);
            test::passQuietTime(clock, *program.service);
            program.settle(clock);
        }
        EXPECT_EQ(program.stored(id).value_or(0), c.stars) << "the other program's, newer than the key";
        EXPECT_EQ(program.library->heldRating(id), c.stars);
        EXPECT_TRUE(program.library->unfinishedRatingWrites().isEmpty()) << "the owed write is dropped";

        // The pair's sidecar owed is written at the service's next try.
        program.setWritable(true);
        for (int retry = 0; retry < 4; ++retry) {
            clock.advance(60);
            test::passQuietTime(clock, *program.service);
            program.settle(clock);
        }
        EXPECT_EQ(XmpSidecar::readRating(pair.jpeg), c.stars);
        EXPECT_EQ(XmpSidecar::readRating(pair.raw), c.stars);
        EXPECT_EQ(program.stored(id).value_or(0), c.stars);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, OwedSidecarWrite, ::testing::Values(Cause::fullDisk, Cause::folderNotWritable),
                         [](const ::testing::TestParamInfo<Cause>& info) {
                             return info.param == Cause::fullDisk ? "FullDisk" : "FolderNotWritable";
                         });

} // namespace
} // namespace corvellane::owedsidecars
