/*
 * Writes and reads star ratings in real XMP sidecars and checks that the rest of each file
 * survives. Results are compared through XmpSidecar itself, through exiv2's parser and, where it
 * is installed, through exiftool. Writes that must fail go through refusal(), which returns how
 * the failure was classed and its message: passing for a cause that can go away, refused for a
 * file that takes no rating. The last two tests need root's powers, to mount a file system and to
 * take another user's identity, and skip themselves where that is denied.
 */
#include <exiv2/exiv2.hpp>

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/XmpSidecar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvellane;

namespace {

// Written the way Lightroom and darktable write theirs: attributes, a language alternative, a
// structure, a date with its zone, and two namespaces exiv2 has never heard of (one URI without
// the usual trailing slash).
const QByteArray richSidecar = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"
    xmlns:cvtest="http://ns.example.org/cvtest/1.0/"
    xmlns:darkroom="urn:example:darkroom"
    xmp:Rating="2"
    xmp:CreateDate="2021-07-04T15:30:00.25+02:00"
    cvtest:Mood="calm"
    darkroom:History="exposure +0.7">
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">Harbour at dusk</rdf:li>
     <rdf:li xml:lang="de-DE">Hafen in der Dämmerung</rdf:li>
    </rdf:Alt>
   </dc:title>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>harbour</rdf:li>
     <rdf:li>boats</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <Iptc4xmpCore:CreatorContactInfo rdf:parseType="Resource">
    <Iptc4xmpCore:CiAdrCity>Lübeck</Iptc4xmpCore:CiAdrCity>
   </Iptc4xmpCore:CreatorContactInfo>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)";

// The text goes in as it stands, so callers can store values no rating should have, such as
// "three" or "-1". There is no xpacket wrapper around it, which a reader has to accept too.
QString sidecarWithRating(const QString& rating)
{
    return QStringLiteral(
               R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
               R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="%1"/>)"
               R"(</rdf:RDF></x:xmpmeta>)")
        .arg(rating);
}

// Gives each test a folder of its own, while the libraries are set up once for the whole suite.
class XmpSidecarTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so exiv2 is not used ahead of its set-up.
    static void SetUpTestSuite() { ImagingLibraries::initialize("test"); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Replaces what the file held before, which lets a test reuse one name for many cases, and
    // returns the full path. It uses EXPECT because a gtest ASSERT needs a function that returns
    // void.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // A file that cannot be opened gives the same empty array as an empty file.
    static QByteArray contents(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What an independent reader makes of the file; empty when exiftool is not installed.
    static QString exiftool(const QString& tag, const QString& file)
    {
        QProcess process;
        // Three times -s makes exiftool print the bare value without the tag's name.
        process.start(QStringLiteral("exiftool"),
                      {QStringLiteral("-s"), QStringLiteral("-s"), QStringLiteral("-s"), tag, file});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return {};
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // Has to be asked before exiftool() is relied on, since that returns an empty string both for
    // a missing program and for a missing tag.
    static bool haveExiftool() { return !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty(); }

    // Hides the system's chmod inside the fixture, hence the leading :: on the call. A failed
    // ASSERT leaves this helper only, not the test.
    static void chmod(const QString& file, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(file), mode), 0); }

    // A write that fails: how it is classed, and the error, which names the sidecar.
    struct Refusal
    {
        // Starts as none, so a write that fails without classing its failure shows up as neither
        // passing nor refused.
        XmpSidecar::Failure failure = XmpSidecar::Failure::none;
        QString error;
    };
    // Tries to write 4, which differs from the 1 or 2 that the callers' rated files hold, so a
    // write that landed after all would be seen.
    static Refusal refusal(const QString& sidecar)
    {
        Refusal refusal;
        EXPECT_FALSE(XmpSidecar::writeRating(sidecar, 4, &refusal.error, &refusal.failure)) << sidecar.toStdString();
        return refusal;
    }

    QTemporaryDir dir;
};

TEST_F(XmpSidecarTest, PathIsThePhotoPathWithXmpAppended)
{
    // The photo's own extension stays in the name, so a HEIC and a JPG that share a base name get
    // separate sidecars.
    EXPECT_EQ(XmpSidecar::pathFor(QStringLiteral("/photos/IMG_0001.HEIC")),
              QStringLiteral("/photos/IMG_0001.HEIC.xmp"));
}

TEST_F(XmpSidecarTest, CreatesAMissingSidecarAndReadsItBack)
{
    const QString sidecar = XmpSidecar::pathFor(path("IMG_0001.jpg"));
    QString error;
    // A missing sidecar is not an error: there is no rating, and the message stays empty.
    EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), std::nullopt);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // The 4 creates the file; 0 and 5 rewrite it. The 0 has to read back as a rating of 0, not as
    // no rating.
    for (int stars : {4, 0, 5}) {
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, stars, &error)) << error.toStdString();
        EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), stars);
        if (haveExiftool()) {
            EXPECT_EQ(exiftool(QStringLiteral("-XMP:Rating"), sidecar), QString::number(stars));
        }
    }
    // Nothing but the sidecar is left behind in the photo's folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("IMG_0001.jpg.xmp")});
}

TEST_F(XmpSidecarTest, KeepsEveryOtherPropertyOfAnExistingSidecar)
{
    const QString sidecar = write("IMG_0002.jpg.xmp", richSidecar);
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 2);
    QString error;
    // Twice, and into a second sidecar: exiv2 remembers the namespaces of the first one.
    const QString other = write("IMG_0003.jpg.xmp", richSidecar);
    for (const QString& file : {sidecar, sidecar, other})
        ASSERT_TRUE(XmpSidecar::writeRating(file, 4, &error)) << error.toStdString();
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
    // One file was written twice and the other once, from the same start and with the same rating.
    // Equal bytes mean that a repeated write adds nothing and that the namespaces exiv2 already
    // knew did not change the output.
    EXPECT_EQ(contents(other), contents(sidecar));

    const QByteArray written = contents(sidecar);
    // The unknown namespaces keep their exact URIs, so other programs still find their data.
    EXPECT_TRUE(written.contains("\"http://ns.example.org/cvtest/1.0/\"")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"urn:example:darkroom\"")) << written.toStdString();

    Exiv2::XmpData xmp;
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, written.toStdString()), 0);
    // Gives <missing> for an absent key instead of dereferencing end(), so a lost property is
    // reported as a plain mismatch.
    const auto value = [&](const char* key) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        return it == xmp.end() ? std::string("<missing>") : it->toString();
    };
    // exiv2 renders a language alternative as one string, with each text after its lang marker, so
    // both languages are checked at once.
    EXPECT_EQ(value("Xmp.dc.title"), "lang=\"x-default\" Harbour at dusk, lang=\"de-DE\" Hafen in der Dämmerung");
    EXPECT_EQ(value("Xmp.dc.subject"), "harbour, boats");
    EXPECT_EQ(value("Xmp.xmp.CreateDate"), "2021-07-04T15:30:00.25+02:00");
    // exiv2 calls this namespace iptc although the file declares it as Iptc4xmpCore; the field
    // inside the structure keeps the file's prefix.
    EXPECT_EQ(value("Xmp.iptc.CreatorContactInfo/Iptc4xmpCore:CiAdrCity"), "Lübeck");
    EXPECT_EQ(value("Xmp.cvtest.Mood"), "calm");

    // Placed after the exiv2 checks, so those have run even where the rest is skipped.
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed";
    EXPECT_EQ(exiftool(QStringLiteral("-XMP:Rating"), sidecar), QStringLiteral("4"));
    EXPECT_EQ(exiftool(QStringLiteral("-XMP-dc:Title"), sidecar), QStringLiteral("Harbour at dusk"));
    EXPECT_EQ(exiftool(QStringLiteral("-XMP:CreatorCity"), sidecar), QStringLiteral("Lübeck"));
    EXPECT_EQ(exiftool(QStringLiteral("-XMP-darkroom:History"), sidecar), QStringLiteral("exposure +0.7"));
}

// A write after a check starts from what the check read, where the file is as
// it was then; one another program replaced or edited since is read again, so
// what it holds now survives the write.
TEST_F(XmpSidecarTest, AWriteAfterACheckKeepsWhatTheSidecarHoldsAtTheWrite)
{
    const QString sidecar = write("IMG_0004.jpg.xmp", richSidecar);
    QString error;
    // The rounds build on each other: the first leaves a rating of 4 in the file, which is what
    // the check finds at the start of the second.
    for (const bool changedSince : {false, true}) {
        XmpSidecar::Read read;
        std::optional<int> held;
        ASSERT_EQ(XmpSidecar::check(sidecar, &error, &held, &read), XmpSidecar::Failure::none);
        if (changedSince) {
            EXPECT_EQ(held, 4);
            // Starts from the original text, so the replacement holds a rating of 2 and the mood
            // "stormy", while read still holds 4 and "calm".
            QByteArray edited = richSidecar;
            edited.replace("cvtest:Mood=\"calm\"", "cvtest:Mood=\"stormy\"");
            const QString replacement = write("replacement.xmp", edited);
            // The rename puts a different file at the path instead of changing the one that was
            // read, as a program does that saves through a temporary file.
            ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(sidecar).constData()), 0);
        } else {
            EXPECT_EQ(held, 2);
        }
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 4, &error, nullptr, &read)) << error.toStdString();
        const QByteArray written = contents(sidecar);
        EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
        // Had the second write started from the old read, "calm" would be back and the other
        // program's edit lost.
        EXPECT_TRUE(written.contains(changedSince ? "stormy" : "calm")) << written.toStdString();
        EXPECT_TRUE(written.contains("Harbour at dusk")) << written.toStdString();
    }
}

TEST_F(XmpSidecarTest, FileThatIsNotXmpIsNeitherReadNorReplaced)
{
    // The two opening tags of the third case take 101 bytes, so cutting at 120 ends inside the
    // rdf:Description tag, before the rating. The last case gives its length of 11 explicitly, as
    // its zero bytes would otherwise end the string early.
    const QByteArray cases[] = {
        "Shopping list:\n- milk\n",
        "<html><body><p>not metadata</p></body></html>",
        // XMP cut off mid-way: exiv2 alone would read it as empty and a write would drop it.
        sidecarWithRating(QStringLiteral("3")).toUtf8().left(120),
        QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11),
    };
    int n = 0;
    for (const QByteArray& bytes : cases) {
        const QString sidecar = write(QStringLiteral("odd%1.jpg.xmp").arg(n++), bytes);
        QString error;
        EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), std::nullopt) << bytes.toStdString();
        EXPECT_FALSE(error.isEmpty()) << bytes.toStdString();
        // Cleared so that the check after the write sees that call's message and not the one left
        // by the read.
        error.clear();
        EXPECT_FALSE(XmpSidecar::writeRating(sidecar, 3, &error)) << bytes.toStdString();
        EXPECT_FALSE(error.isEmpty()) << bytes.toStdString();
        EXPECT_EQ(contents(sidecar), bytes);
    }
}

TEST_F(XmpSidecarTest, RatingsReadClampedToZeroToFive)
{
    struct Case
    {
        const char* stored;
        std::optional<int> stars;
        bool error;
    };
    // Numbers outside the range are pulled to its nearest end, -1 to 0 and 9 to 5, without an
    // error, and "2.0" counts as 2. Text that is no number gives no rating and an error, unlike a
    // sidecar that merely lacks a rating.
    const Case cases[] = {
        {"-1", 0, false},
        {"0", 0, false},
        {"3", 3, false},
        {"5", 5, false},
        {"9", 5, false},
        {"2.0", 2, false},
        {"three", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const QString sidecar
            = write(QStringLiteral("rated.jpg.xmp"), sidecarWithRating(QString::fromLatin1(c.stored)).toUtf8());
        QString error;
        EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), c.stars) << c.stored;
        EXPECT_EQ(!error.isEmpty(), c.error) << c.stored;
    }
}

TEST_F(XmpSidecarTest, RejectedSidecarWithoutRatingAndOutOfRangeWrites)
{
    // Works on a copy, because replace changes the array in place and richSidecar is shared by
    // several tests.
    const QString sidecar = write("norating.jpg.xmp", QByteArray(richSidecar).replace("xmp:Rating=\"2\"", ""));
    QString error;
    EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), std::nullopt);
    EXPECT_TRUE(error.isEmpty());
    const QByteArray before = contents(sidecar);
    // The nearest values outside 0 to 5. Writing is stricter than reading: a stored -1 reads as 0,
    // but -1 may not be written.
    for (int stars : {-1, 6}) {
        EXPECT_FALSE(XmpSidecar::writeRating(sidecar, stars, &error)) << stars;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(contents(sidecar), before);
}

TEST_F(XmpSidecarTest, WritesThroughASymbolicLink)
{
    const QString real = write("real.xmp", sidecarWithRating(QStringLiteral("1")).toUtf8());
    const QString link = path("IMG_0003.jpg.xmp");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(XmpSidecar::writeRating(link, 5));
    // A new file renamed over the link's own path would have replaced the link and left real.xmp
    // with its old rating.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(XmpSidecar::readRating(real), 5);
}

// One rule for a write that cannot land: owed (sent again later) when the user
// can undo the cause, refused for good only for a file no rating is written
// into. Neither replaces the file. Root writes through permission bits, so a
// file with no write bit is what stands for one the user made read-only.
TEST_F(XmpSidecarTest, AWriteTheUserCanLetThroughIsOwedAndOtherFilesAreRefused)
{
    using Failure = XmpSidecar::Failure;
    // One kind of odd file. make creates it at the path it is given, and a null reason means that
    // only the class and the start of the message are compared, not its end.
    struct Case
    {
        const char* name;
        std::function<void(const QString& sidecar)> make;
        Failure failure;
        const char* reason; // the end of the error
    };
    const auto ours = [](const QString& sidecar) { ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 2)); };
    const Case cases[] = {
        {"read-only, written by us before",
         [&](const QString& sidecar) {
             ours(sidecar);
             chmod(sidecar, 0444);
         },
         Failure::passing, "the file is read-only"},
        {"no permission at all",
         [&](const QString& sidecar) {
             ours(sidecar);
             chmod(sidecar, 0);
         },
         Failure::passing, nullptr}, // unreadable or read-only, as the user running the test
        {"a link to a disk not mounted now",
         [](const QString& sidecar) { ASSERT_TRUE(QFile::link(QStringLiteral("/media/absent-disk/a.xmp"), sidecar)); },
         Failure::passing, "it links to a file that is not there now"},
        {"a link to a file of another name, gone",
         [this](const QString& sidecar) {
             const QString target = write("gone.xmp", sidecarWithRating(QStringLiteral("1")).toUtf8());
             ASSERT_TRUE(QFile::link(target, sidecar));
             // Removed after linking, so the folder is there and just the file is gone, unlike the
             // disk that is not mounted.
             ASSERT_TRUE(QFile::remove(target));
         },
         Failure::passing, "it links to a file that is not there now"},
        {"a loop of links",
         [this](const QString& sidecar) {
             // Each link names the other, so following them never reaches a file. That differs
             // from a dangling link, which works again once its target is back.
             ASSERT_TRUE(QFile::link(sidecar, path("loop.xmp")));
             ASSERT_TRUE(QFile::link(path("loop.xmp"), sidecar));
         },
         Failure::refused, nullptr},
        {"a folder", [](const QString& sidecar) { ASSERT_TRUE(QDir().mkpath(sidecar)); }, Failure::refused,
         "not a regular file"},
        {"a fifo", [](const QString& sidecar) { ASSERT_EQ(::mkfifo(QFile::encodeName(sidecar), 0644), 0); },
         Failure::refused, "not a regular file"},
        {"not XMP", [this](const QString& sidecar) { write(QFileInfo(sidecar).fileName(), "notes\n"); },
         Failure::refused, "not an XMP file"},
        {"too large to be a sidecar",
         [](const QString& sidecar) {
             QFile file(sidecar);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // The length is 65 * 1024 * 1024 = 68157440 bytes, more than a sidecar may have.
             ASSERT_TRUE(file.resize(qint64(65) * 1024 * 1024)); // sparse: no disk space taken
         },
         Failure::refused, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sidecar = path(QStringLiteral("case%1.jpg.xmp").arg(n++));
        c.make(sidecar);
        const QFileInfo before(sidecar);
        // Read only where reading cannot block (a fifo) or take much memory.
        const auto small = [](const QFileInfo& file) { return file.isFile() && file.size() < 1024 * 1024; };
        const QByteArray content = small(before) ? contents(sidecar) : QByteArray();
        const Refusal got = refusal(sidecar);
        // Compared as numbers so that a mismatch prints readable values.
        EXPECT_EQ(int(got.failure), int(c.failure));
        // The message has to name the sidecar as the caller passed it, also where the trouble lies
        // with a link's target.
        EXPECT_TRUE(got.error.startsWith(sidecar)) << got.error.toStdString();
        if (c.reason) {
            EXPECT_TRUE(got.error.endsWith(QString::fromUtf8(c.reason))) << got.error.toStdString();
        }
        const QFileInfo after(sidecar);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.permissions(), before.permissions());
        EXPECT_EQ(after.size(), before.size());
        // For the folder, the fifo and the oversized file both sides are empty arrays, so there
        // the type and size comparisons above have to show that nothing was replaced.
        EXPECT_EQ(small(after) ? contents(sidecar) : QByteArray(), content) << "never replaced";
    }
}

// A read-only file system (a card locked, a disk mounted read-only) takes no
// sidecar, new or old, until it is mounted writable again. A small file
// system of the test's own, remounted read-only; skipped where mounting is refused.
TEST_F(XmpSidecarTest, AReadOnlyFileSystemOwesTheWrite)
{
    const QByteArray at = QFile::encodeName(dir.path());
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    // Takes the mount away however the test ends, a failed ASSERT included, and before the fixture
    // deletes its folder, which could not be removed while something is mounted on it. MNT_DETACH
    // works even while a file in it is still open.
    struct Unmount
    {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{at};
    const QString existing = path("old.jpg.xmp");
    ASSERT_TRUE(XmpSidecar::writeRating(existing, 2));
    // A remount changes the flags of the file system already there, so old.jpg.xmp keeps its
    // content; a fresh mount would hide it.
    ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0)
        << std::strerror(errno);
    // Covers both ways to write: replacing a sidecar that exists and creating a first one.
    for (const QString& sidecar : {existing, path("new.jpg.xmp")}) {
        const Refusal got = refusal(sidecar);
        EXPECT_EQ(int(got.failure), int(XmpSidecar::Failure::passing)) << got.error.toStdString();
        EXPECT_TRUE(got.error.endsWith(QStringLiteral("the file system is read-only"))) << got.error.toStdString();
    }
    EXPECT_EQ(XmpSidecar::readRating(existing), 2);
    EXPECT_FALSE(QFileInfo::exists(path("new.jpg.xmp")));
}

// Another user's sidecar, which this user may read but not write, or not even
// read: owed, as its owner may yet let it be written. Tried by a child
// process that takes a user of no privilege; skipped where it cannot.
TEST_F(XmpSidecarTest, AnotherUsersSidecarIsOwed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can try the write as another user";
    const uid_t nobody = 65534;
    // QTemporaryDir gives its folder to the owner alone, so the child could not even reach the
    // sidecar. With 0777 it may also create and rename files there, which leaves the sidecar's own
    // owner and mode as the reason to hold back.
    chmod(dir.path(), 0777);
    struct Case
    {
        const char* name;
        mode_t mode;
    };
    // The sidecar belongs to root, so the last octal digit is what applies to the child: 4 lets it
    // read, 0 lets it do nothing.
    for (const Case& c : {Case{"readable", 0644}, Case{"unreadable", 0600}}) {
        SCOPED_TRACE(c.name);
        const QString sidecar = path(QStringLiteral("%1.jpg.xmp").arg(QString::fromLatin1(c.name)));
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, 2));
        chmod(sidecar, c.mode);
        // A gtest failure recorded in the child would stay in the child's memory. It therefore
        // sends the failure's number and message through this pipe and the outcome as its exit
        // code: 0 not written, 1 written, 2 could not change user, 3 could not report.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on each path, which skips destructors and exit handlers,
        // so it neither deletes the parent's temporary folder nor runs on into the other tests.
        if (child == 0) {
            ::close(pipe[0]);
            ::alarm(30); // never left hanging
            // The group goes first, because once setuid has given up root the process may no
            // longer change it.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            QString error;
            XmpSidecar::Failure failure = XmpSidecar::Failure::none;
            const bool written = XmpSidecar::writeRating(sidecar, 4, &error, &failure);
            // The space after the number makes the parent's prefix check exact: "1 " does not
            // match a report that starts with "10 ".
            const QByteArray report = QByteArray::number(int(failure)) + ' ' + error.toUtf8();
            if (::write(pipe[1], report.constData(), size_t(report.size())) < 0)
                ::_exit(3);
            ::_exit(written ? 1 : 0);
        }
        ::close(pipe[1]);
        QByteArray report;
        char buffer[512];
        // Ends when the last write end is closed, which is why the parent closed its own copy
        // first; otherwise read would wait for ever. Draining the pipe before waitpid also means
        // the child cannot get stuck on a full one.
        for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, got);
        ::close(pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child stopped by the alarm's signal has no exit code and fails here.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "cannot become another user here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not written";
        EXPECT_TRUE(report.startsWith(QByteArray::number(int(XmpSidecar::Failure::passing)) + ' '))
            << report.toStdString();
        // Read by the parent, still root, so the mode 0600 does not get in the way.
        EXPECT_EQ(XmpSidecar::readRating(sidecar), 2);
    }
}

} // namespace
