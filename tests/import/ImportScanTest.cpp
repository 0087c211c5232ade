// The imaging headers before Qt's.
#include "ImportFixture.h"
#include "ImportPhotos.h"
#include "support/TestClock.h"

#include "import/HEICConversion.h"
#include "import/ImportFacts.h"
#include "import/ImportScan.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvellane::test {
namespace {

// Each test lays real files into a folder of its own and runs the scan over them, either through
// the static functions of ImportScan or through a whole ImportSession, so what is checked is the
// result of actual reads from disk.
class ImportScanTest : public ImportFixture
{
protected:
    // googletest calls this once, before the first test of the suite, so the image libraries are
    // ready before any test writes or reads a picture.
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    // The root that is scanned. Item ids are paths relative to it, while the url and raw of an
    // item are full paths, which is why expectations use bare names for the one and at() for the
    // other.
    QString folder;

    void SetUp() override
    {
        // This override replaces the base SetUp, so the base has to be called by hand, and it
        // comes first because folderOnVolume belongs to that fixture.
        ImportFixture::SetUp();
        folder = folderOnVolume(QStringLiteral("card"));
    }

    QString at(const QString& relative) const { return folder + u'/' + relative; }

    // The relative paths of the listing, with their RAW flags as "*".
    QStringList listed(const ImportScan::Listing& listing) const
    {
        // Cuts the folder and the slash after it: with the folder "/v/card", the path
        // "/v/card/sub/b.jpg" becomes "sub/b.jpg". This holds as long as the listing gives paths
        // that begin with the folder exactly as it was passed in.
        QStringList names;
        for (const ImportScan::File& file : listing.files)
            names << file.path.mid(folder.size() + 1) + (file.isRaw ? QStringLiteral("*") : QString());
        return names;
    }

    static std::vector<ImportItem> scanned(ImportSession& session)
    {
        // The scan goes on after scan() returns, so the loop lets pending work run until the
        // session says it has ended. Reading the items sooner could give a partial list, and a
        // session that never cleared isScanning would hang the test here.
        session.scan();
        while (session.isScanning())
            TestClock::settle();
        // Returned by value, so the list a test holds stays as it was when the scan ended,
        // whatever is decided in the session afterwards.
        return session.items();
    }
};

TEST_F(ImportScanTest, FilesAreTypedByContentAndNameAndLinksAreNotFollowed)
{
    writeJpeg(at(QStringLiteral("a.jpg")), 40, 30);
    writeJpeg(at(QStringLiteral("no extension")), 40, 30); // a JPEG by its content
    writeJpeg(at(QStringLiteral("sub/deeper/b.JPG")), 40, 30);
    // The same bytes as a.jpg under a RAW extension. The listing below expects it flagged as RAW,
    // so for this flag the name outweighs the JPEG content.
    ASSERT_TRUE(QFile::copy(at(QStringLiteral("a.jpg")), at(QStringLiteral("a.NEF"))));
    writeJpeg(at(QStringLiteral(".hidden/c.jpg")), 40, 30);
    writeJpeg(at(QStringLiteral(".d.jpg")), 40, 30);
    writeAll(at(QStringLiteral("notes.txt")), "hello");
    // The link points from sub back to the scanned folder itself. A walk that followed it would
    // meet the same files again and again under ever longer paths.
    ASSERT_EQ(::symlink("..", QFile::encodeName(at(QStringLiteral("sub/loop"))).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(at(QStringLiteral("a.jpg"))).constData(),
                        QFile::encodeName(at(QStringLiteral("link.jpg"))).constData()),
              0);
    // A name that is not UTF-8 cannot be a key of the decisions: skipped and logged.
    const QByteArray badName = QFile::encodeName(folder) + "/bad\xff\xfe.jpg";
    // The bad name can't be given to QFile::copy, because a QString can't carry those two bytes.
    // The file is therefore made under a plain name and then renamed with the system call, which
    // takes raw bytes.
    ASSERT_TRUE(QFile::copy(at(QStringLiteral("a.jpg")), QStringLiteral("%1/tmp.jpg").arg(folder)));
    ASSERT_EQ(::rename(QFile::encodeName(at(QStringLiteral("tmp.jpg"))).constData(), badName.constData()), 0);

    const ImportScan::Listing listing = ImportScan::imageFiles(folder);
    // The order is part of the check: a.NEF comes before a.jpg because a capital N sorts before a
    // small j. The hidden files, the text file and both links are missing here, and none of them
    // turns up in leftOut either.
    EXPECT_EQ(listed(listing),
              (QStringList{QStringLiteral("a.NEF*"), QStringLiteral("a.jpg"), QStringLiteral("no extension"),
                           QStringLiteral("sub/deeper/b.JPG")}));
    EXPECT_EQ(listing.skippedNames, 1);
    // Each of the two invalid bytes shows as one replacement character, so the name stays
    // recognisable to a reader though it can't be used to open the file.
    EXPECT_EQ(listing.leftOut, QStringList{QStringLiteral("bad\uFFFD\uFFFD.jpg (a name that is not valid UTF-8)")});
    EXPECT_TRUE(log->lines(u"import").join(u'\n').contains(QStringLiteral("not valid UTF-8")));
    // The session counts it and names it on request: no silent skip.
    auto session = ImportSession::open(folder, *settings);
    const std::vector<ImportItem> items = scanned(*session);
    EXPECT_EQ(session->leftOut(), listing.leftOut);
    EXPECT_TRUE(ImportFacts::counts(*session).endsWith(QStringLiteral(" · 1 not shown")))
        << ImportFacts::counts(*session).toStdString();
    ::unlink(badName.constData()); // no QString can name it, so the clean-up could not
}

// Lists `folder` as an unprivileged user when run as root, to whom every folder is readable.
ImportScan::Listing listWithoutPrivileges(const QString& folder)
{
    // Permission bits already bind an ordinary user, so the listing can be made in this process.
    // Root passes them by, and for root the work goes to a child that gives up its rights, since
    // the test process could not take them back afterwards.
    if (::geteuid() != 0)
        return ImportScan::imageFiles(folder);
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group has to change first: once the user id is no longer root, the process has no
        // right to change its group. A failure ends the child with status 3, which the parent's
        // check of the exit status reports.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const ImportScan::Listing listing = ImportScan::imageFiles(folder);
        // The listing crosses the pipe as text: first the count of unreadable folders, then one
        // line for each path, then the entries left out, each marked with "!". Absolute paths
        // begin with "/", so the two kinds can't be confused.
        QByteArray out = QByteArray::number(listing.unreadableFolders) + '\n';
        for (const ImportScan::File& file : listing.files)
            out += file.path.toUtf8() + '\n';
        for (const QString& left : listing.leftOut)
            out += '!' + left.toUtf8() + '\n';
        // A short or failed write gives exit status 4. The child leaves through _exit so that it
        // runs neither the exit handlers nor the rest of the test program it was forked from.
        const ssize_t written = ::write(channel[1], out.constData(), size_t(out.size()));
        ::_exit(written == out.size() ? 0 : 4);
    }
    ::close(channel[1]);
    // The pipe is read to its end before the child is waited for. The other way round, a child
    // with more output than the pipe holds would block in write while the parent blocked in
    // waitpid. The end is seen only once every write end is closed, hence the parent closes its
    // own first.
    QByteArray in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        in.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ImportScan::Listing listing;
    // The text ends with a newline, so the last part of the split is empty and is skipped below.
    // With no output at all, value(0) is an empty array and the count becomes 0.
    QList<QByteArray> lines = in.split('\n');
    listing.unreadableFolders = lines.value(0).toInt();
    // The RAW flag isn't sent through the pipe, so files rebuilt here carry false. A test that
    // uses this helper can compare paths but not flags.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i].startsWith('!'))
            listing.leftOut.append(QString::fromUtf8(lines[i].mid(1)));
        else if (!lines[i].isEmpty())
            listing.files.push_back({QString::fromUtf8(lines[i]), false});
    return listing;
}

TEST_F(ImportScanTest, AnUnreadableSubfolderIsSkipped)
{
    writeJpeg(at(QStringLiteral("a.jpg")), 40, 30);
    writeJpeg(at(QStringLiteral("locked/b.jpg")), 40, 30);
    writeJpeg(at(QStringLiteral("open/c.jpg")), 40, 30);
    // The unprivileged lister must reach the folder itself.
    for (QString path = folder; path.startsWith(home.path()) && path.size() >= home.path().size();
         path = QFileInfo(path).path())
        ::chmod(QFile::encodeName(path).constData(), 0755);
    // Mode 0 takes away reading and entering. The mode is put back straight after the listing,
    // ahead of the assertion that could end the test early, so that the folder can be removed in
    // the clean-up.
    ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("locked"))).constData(), 0), 0);
    const ImportScan::Listing listing = listWithoutPrivileges(folder);
    ::chmod(QFile::encodeName(at(QStringLiteral("locked"))).constData(), 0755);
    EXPECT_EQ(listing.unreadableFolders, 1);
    EXPECT_EQ(listing.leftOut, QStringList{QStringLiteral("locked (a folder that can't be read)")})
        << "named, not silently skipped";
    ASSERT_EQ(listing.files.size(), 2u);
    EXPECT_EQ(listing.files[0].path, at(QStringLiteral("a.jpg")));
    EXPECT_EQ(listing.files[1].path, at(QStringLiteral("open/c.jpg")));
}

TEST_F(ImportScanTest, RawFilesPairWithinTheirFolderIgnoringLetterCase)
{
    using File = ImportScan::File;
    using Frame = ImportScan::Frame;
    // IMG_1.dng and img_1.JPG make one frame led by the JPEG, though the RAW file is met first.
    // Two JPEGs and two RAW files share the name img_2 when case is ignored: the first of each
    // kind pair up and the second ones stand alone. The JPEG in sub gets no RAW file, because its
    // namesake lies in another folder.
    const std::vector<File> files{{"/f/IMG_1.dng", true},      {"/f/img_1.JPG", false}, {"/f/IMG_2.jpg", false},
                                  {"/f/img_2.jpg", false},     {"/f/IMG_2.CR2", true},  {"/f/img_2.cr2", true},
                                  {"/f/sub/IMG_1.jpg", false}, {"/f/lone.nef", true}};
    EXPECT_EQ(ImportScan::frames(files),
              (std::vector<Frame>{{"/f/img_1.JPG", QStringLiteral("/f/IMG_1.dng")},
                                  {"/f/IMG_2.jpg", QStringLiteral("/f/IMG_2.CR2")},
                                  {"/f/img_2.jpg", std::nullopt},
                                  {"/f/img_2.cr2", std::nullopt},
                                  {"/f/sub/IMG_1.jpg", std::nullopt},
                                  {"/f/lone.nef", std::nullopt}}));

    // A file standing alone under its own name never takes the place of another
    // file's pairing entry, whatever the order the files are met in.
    const std::vector<File> clash{
        {"/f/a.jpg.png", false}, {"/f/A.jpg", false}, {"/f/a.jpg", false}, {"/f/a.jpg.dng", true}};
    // Without its extension a.jpg.png is called "a.jpg", which is also the full name of the third
    // file. That file stands alone because A.jpg already holds the name "a". If it were then filed
    // under its full name, it would push out the PNG's entry, and a.jpg.dng would lose its
    // partner.
    EXPECT_EQ(ImportScan::frames(clash),
              (std::vector<Frame>{{"/f/a.jpg.png", QStringLiteral("/f/a.jpg.dng")},
                                  {"/f/A.jpg", std::nullopt},
                                  {"/f/a.jpg", std::nullopt}}));
}

TEST_F(ImportScanTest, CaptureDatesTakeTheirOffsetElseTheLocalZone)
{
    // 10:00 at two hours ahead of UTC is 08:00 UTC. The other date is built in the local zone of
    // the machine, so the cases without a usable offset hold wherever the test runs.
    const QDateTime utc8(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    const QDateTime local10(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime);
    struct Case
    {
        const char* original;
        const char* digitized;
        const char* tiff;
        const char* offset;
        // An empty value means that no date may come back, as for a thirteenth month, dashes in
        // place of colons or blank digits. A malformed offset such as "+2" doesn't lose the date:
        // it falls back to the local zone.
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2024:05:01 10:00:00", "", "", "+02:00", utc8},
        {"2024:05:01 10:00:00", "", "", "", local10},
        {"", "2024:05:01 10:00:00", "", "+02:00", utc8}, // the original's offset, whichever text gave the date
        {"", "", "2024:05:01 10:00:00", "", local10},
        {"2024:05:01 03:00:00", "", "", "-05:00", utc8.addSecs(0).addSecs(0)},
        {"2024-05-01 10:00:00", "", "", "", std::nullopt},
        {"2024:13:01 10:00:00", "", "", "", std::nullopt},
        {"    :  :     :  :  ", "", "", "", std::nullopt},
        {"2024:05:01 10:00:00", "", "", "+2", local10},
        {"", "", "", "+02:00", std::nullopt},
    };
    // 03:00 at five hours behind UTC is 08:00 UTC. The index counts rows from zero, so a row
    // inserted above the fifth one means this number has to move too.
    cases[4].expected = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    for (const Case& c : cases) {
        const std::optional<QDateTime> date
            = ImportScan::captureDate(QString::fromLatin1(c.original), QString::fromLatin1(c.digitized),
                                      QString::fromLatin1(c.tiff), QString::fromLatin1(c.offset));
        EXPECT_EQ(date.has_value(), c.expected.has_value()) << c.original << c.digitized << c.tiff;
        if (date && c.expected) {
            // Compares instants, so it makes no difference whether the date is held in UTC, in
            // local time or with an offset.
            EXPECT_EQ(date->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch())
                << c.original << c.digitized << c.tiff;
        }
    }
}

// A HEIC file and a JPEG with the same EXIF get the same capture date: one
// reader of dates for both (the offset of the original for any text, the TIFF
// DateTime, no dashed dates).
TEST_F(ImportScanTest, HeicAndJpegWithTheSameExifGetTheSameCaptureDate)
{
    using Tags = test::ExifTags;
    // The HEIC files are made from the JPEGs below, so each pair starts from the same tags. The
    // last case, 10:00 at three hours behind, is 13:00 UTC, and is checked only by comparing the
    // two formats with each other.
    const std::vector<std::pair<QString, Tags>> cases{
        {QStringLiteral("digitized"),
         {{"Exif.Photo.DateTimeDigitized", "2024:05:01 10:00:00"}, {"Exif.Photo.OffsetTimeOriginal", "+02:00"}}},
        {QStringLiteral("tiff"),
         {{"Exif.Image.DateTime", "2024:05:01 10:00:00"}, {"Exif.Photo.OffsetTimeOriginal", "+02:00"}}},
        {QStringLiteral("dashed"), {{"Exif.Photo.DateTimeOriginal", "2024-05-01 10:00:00"}}},
        {QStringLiteral("original"),
         {{"Exif.Photo.DateTimeOriginal", "2024:05:01 10:00:00"}, {"Exif.Photo.OffsetTimeOriginal", "-03:00"}}},
    };
    QTemporaryDir converted;
    ASSERT_TRUE(converted.isValid());
    for (const auto& [name, tags] : cases) {
        const QString jpeg = at(name + QStringLiteral(".jpg"));
        writeJpeg(jpeg, 32, 24, tags);
        QString error;
        // The conversion writes into a separate temporary folder, and its result is moved into the
        // scanned one under a name that can be derived from the case, which is how the last loop
        // finds both files of a pair.
        const std::optional<QString> heic = HEICConversion::recompress(jpeg, converted.path(), nullptr, &error);
        ASSERT_TRUE(heic) << error.toStdString();
        ASSERT_TRUE(QFile::rename(*heic, at(name + QStringLiteral("-heic.heic"))));
    }
    auto session = ImportSession::open(folder, *settings);
    const std::vector<ImportItem> items = scanned(*session);
    // Four cases with two files each give eight items. This matters for dateOf, which gives the
    // same empty answer for an item that is missing as for one without a date.
    ASSERT_EQ(items.size(), 2 * cases.size());
    auto dateOf = [&](const QString& id) -> std::optional<qint64> {
        for (const ImportItem& item : items)
            if (item.id == id && item.date)
                return item.date->toMSecsSinceEpoch();
        return std::nullopt;
    };
    const qint64 eightUtc = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(dateOf(QStringLiteral("digitized.jpg")), eightUtc);
    EXPECT_EQ(dateOf(QStringLiteral("tiff.jpg")), eightUtc);
    EXPECT_EQ(dateOf(QStringLiteral("dashed.jpg")), std::nullopt);
    for (const auto& [name, tags] : cases)
        EXPECT_EQ(dateOf(name + QStringLiteral("-heic.heic")), dateOf(name + QStringLiteral(".jpg")))
            << name.toStdString();
}

TEST_F(ImportScanTest, SubSecondsOfTheDateTakenKeepFramesOfOneSecondInOrder)
{
    // The instant of 10:00:00 at +02:00, without a fraction. The milliseconds of each case are
    // counted from it.
    const QDateTime second(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    struct Case
    {
        const char* original;
        const char* digitized;
        const char* subOriginal;
        const char* subDigitized;
        const char* subTiff;
        // The text is read as the digits after a decimal point: "5" is 500 ms, "05" is 50 ms, and
        // "123456" is cut to 123. Text that isn't made of digits alone counts as zero and leaves
        // the date itself standing.
        int milliseconds;
    } cases[] = {
        {"2024:05:01 10:00:00", "", "5", "", "", 500},
        {"2024:05:01 10:00:00", "", "05", "", "", 50},
        {"2024:05:01 10:00:00", "", "123456", "", "", 123},
        {"2024:05:01 10:00:00", "", "999", "", "", 999},
        {"2024:05:01 10:00:00", "", "", "", "", 0},
        {"2024:05:01 10:00:00", "", "  ", "", "", 0},
        {"2024:05:01 10:00:00", "", "1.5", "", "", 0},
        {"2024:05:01 10:00:00", "", "-3", "", "", 0},
        {"2024:05:01 10:00:00", "2024:05:01 10:00:00", "", "7", "4", 0}, // the original's fraction, which it lacks
        {"", "2024:05:01 10:00:00", "9", "25", "4", 250},
        {"", "", "9", "25", "4", 400}, // the TIFF date's own
    };
    for (const Case& c : cases) {
        // The rows have no column for the TIFF date, so it is filled in just where both other
        // dates are empty. That makes the last row the one that tests the TIFF fraction.
        const bool tiff = !*c.original && !*c.digitized;
        const std::optional<QDateTime> date = ImportScan::captureDate(
            QString::fromLatin1(c.original), QString::fromLatin1(c.digitized),
            tiff ? QStringLiteral("2024:05:01 10:00:00") : QString(), QStringLiteral("+02:00"),
            QString::fromLatin1(c.subOriginal), QString::fromLatin1(c.subDigitized), QString::fromLatin1(c.subTiff));
        ASSERT_TRUE(date) << c.subOriginal << c.subDigitized << c.subTiff;
        EXPECT_EQ(date->toMSecsSinceEpoch() - second.toMSecsSinceEpoch(), c.milliseconds)
            << c.original << "|" << c.subOriginal << "|" << c.subDigitized << "|" << c.subTiff;
    }

    // Read from the files: a burst's frames sort by their fraction, not their names.
    const char* stamp = "2024:05:01 10:00:00";
    // By name a.jpg would come first, by fraction b.jpg does. Neither file has an offset, so both
    // are read in the local zone and the difference between them doesn't depend on the machine.
    writeJpeg(at(QStringLiteral("a.jpg")), 32, 32,
              {{"Exif.Photo.DateTimeOriginal", stamp}, {"Exif.Photo.SubSecTimeOriginal", "80"}});
    writeJpeg(at(QStringLiteral("b.jpg")), 32, 32,
              {{"Exif.Photo.DateTimeOriginal", stamp}, {"Exif.Photo.SubSecTimeOriginal", "20"}});
    std::vector<ImportItem> items;
    // Goes through the steps by hand, without a session: pair the files of the folder, read each
    // frame, then sort. A frame that gives no item is passed over.
    for (const ImportScan::Frame& frame : ImportScan::frames(folder))
        if (std::optional<ImportItem> item = ImportScan::item(frame, folder))
            items.push_back(*item);
    ImportScan::sort(items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, QStringLiteral("b.jpg"));
    // Counted from a.jpg at 800 ms to b.jpg at 200 ms, hence 200 - 800 = -600. This proves the
    // fractions came from the files with their right scale, which the order alone would not.
    EXPECT_EQ(items[1].date->msecsTo(*items[0].date), -600);
}

TEST_F(ImportScanTest, TheScanPairsSizesDatesAndOrdersTheFolder)
{
    writeJpeg(at(QStringLiteral("IMG_10.jpg")), 64, 48,
              {{"Exif.Photo.DateTimeOriginal", "2024:05:01 10:00:00"}, {"Exif.Photo.OffsetTimeOriginal", "+02:00"}});
    // A copy of the JPEG under a RAW name in other letter case is enough for pairing, which goes
    // by name.
    ASSERT_TRUE(QFile::copy(at(QStringLiteral("IMG_10.jpg")), at(QStringLiteral("img_10.DNG"))));
    writeJpeg(at(QStringLiteral("IMG_9.jpg")), 64, 48,
              {{"Exif.Photo.DateTimeOriginal", "2024:05:01 09:30:00"}, {"Exif.Photo.OffsetTimeOriginal", "+00:00"}});
    writeJpeg(at(QStringLiteral("turned.jpg")), 64, 48,
              {{"Exif.Image.Orientation", "6"},
               {"Exif.Image.DateTime", "2024:05:01 08:00:00"},
               {"Exif.Photo.OffsetTimeOriginal", "+00:00"}});
    writeJpeg(at(QStringLiteral("b/x10.jpg")), 32, 32);
    writeJpeg(at(QStringLiteral("b/x9.jpg")), 32, 32);
    writeJpeg(at(QStringLiteral("A/x9.jpg")), 32, 32);
    writeAll(at(QStringLiteral("broken.jpg")), "not really a JPEG");

    TestClock clock;
    auto session = ImportSession::open(folder, *settings);
    // The spy has to be connected before the scan starts, or it would miss the signal counted
    // below.
    QSignalSpy scannedSpy(session.get(), &ImportSession::scannedChanged);
    const std::vector<ImportItem> items = scanned(*session);
    QStringList ids;
    for (const ImportItem& item : items)
        ids << item.id;
    // Dated by instant (08:00, 08:00 UTC, 09:30 UTC), then names in natural order.
    EXPECT_EQ(ids,
              (QStringList{QStringLiteral("IMG_10.jpg"), QStringLiteral("turned.jpg"), QStringLiteral("IMG_9.jpg"),
                           QStringLiteral("A/x9.jpg"), QStringLiteral("b/x9.jpg"), QStringLiteral("b/x10.jpg")}));
    // Eight files were written, but the count is of frames: the JPEG and its RAW partner are one,
    // which leaves seven.
    EXPECT_EQ(session->scanned(), 7); // the broken file is counted, not listed
    // Seven frames are fewer than one chunk of progress, so the only signal is the one for the
    // final count.
    EXPECT_EQ(scannedSpy.count(), 1);

    const ImportItem& pair = items[0];
    EXPECT_EQ(pair.url, at(QStringLiteral("IMG_10.jpg")));
    EXPECT_EQ(pair.raw, at(QStringLiteral("img_10.DNG")));
    // The size is that of the JPEG alone. As the RAW partner is an exact copy, a sum of both would
    // be twice this number.
    EXPECT_EQ(pair.bytes, QFileInfo(at(QStringLiteral("IMG_10.jpg"))).size());
    EXPECT_FALSE(pair.isRaw());
    EXPECT_EQ(pair.date->toMSecsSinceEpoch(), QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch());
    // Orientation 6 is a quarter turn, so the stored 64 by 48 is reported as it is seen, 48 by 64.
    EXPECT_EQ(QSize(items[1].pixelWidth, items[1].pixelHeight), QSize(48, 64));
    EXPECT_EQ(QSize(items[3].pixelWidth, items[3].pixelHeight), QSize(32, 32));
    EXPECT_FALSE(session->isScanning());
}

TEST_F(ImportScanTest, ALoneRawFileIsItsOwnPhoto)
{
    // 23:30 on the last day of 2023 at one hour behind UTC is 00:30 UTC on the first day of 2024,
    // so the offset has to carry over the day, the month and the year.
    writeDng(at(QStringLiteral("DSC_1.DNG")), 64, 48, QSize(320, 240), Qt::blue,
             {{"Exif.Photo.DateTimeOriginal", "2023:12:31 23:30:00"}, {"Exif.Photo.OffsetTimeOriginal", "-01:00"}});
    writeDng(at(QStringLiteral("DSC_2.dng")), 64, 48, QSize(320, 240), Qt::blue);
    writeJpeg(at(QStringLiteral("dsc_2.jpeg")), 40, 30);
    TestClock clock;
    auto session = ImportSession::open(folder, *settings);
    const std::vector<ImportItem> items = scanned(*session);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, QStringLiteral("DSC_1.DNG"));
    EXPECT_TRUE(items[0].isRaw());
    // The RAW file is the photo itself here. The raw field is for a partner beside a JPEG, so it
    // stays empty, while isRaw() is true; for the pair below it is the other way round.
    EXPECT_FALSE(items[0].raw);
    // The size of the RAW body, not of the 320 by 240 preview embedded in it.
    EXPECT_EQ(QSize(items[0].pixelWidth, items[0].pixelHeight), QSize(64, 48));
    EXPECT_EQ(items[0].date->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 1, 1), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(items[1].id, QStringLiteral("dsc_2.jpeg"));
    EXPECT_EQ(items[1].raw, at(QStringLiteral("DSC_2.dng")));
    EXPECT_FALSE(items[1].isRaw());
}

TEST_F(ImportScanTest, ProgressComesPerChunkAndCountsFollowTheDecisions)
{
    // Seventy is chosen to give two full chunks of 32 and a rest of 6, which is the progress
    // expected below. The files have no dates, so natural order of names decides: f69 is last,
    // where plain text order would end with f9.
    for (int i = 0; i < 70; ++i)
        writeJpeg(at(QStringLiteral("f%1.jpg").arg(i)), 16, 16);
    TestClock clock;
    auto session = ImportSession::open(folder, *settings);
    std::vector<int> progress;
    QObject::connect(session.get(), &ImportSession::scannedChanged, [&] { progress.push_back(session->scanned()); });
    const std::vector<ImportItem> items = scanned(*session);
    ASSERT_EQ(items.size(), 70u);
    EXPECT_EQ(progress, (std::vector<int>{32, 64, 70}));
    EXPECT_EQ(items[0].id, QStringLiteral("f0.jpg"));
    EXPECT_EQ(items[69].id, QStringLiteral("f69.jpg"));

    session->toggleRejected(items[0]);
    session->setDecision(items[1].id, ImportDecision{3, false, QStringLiteral("I/L0/001")});
    session->setDecision(items[2].id, ImportDecision{0, true, QStringLiteral("J/L0/001")});
    // No photo of the folder has this id, so the decision takes nothing away from the pending
    // ones.
    session->setDecision(QStringLiteral("gone.jpg"), ImportDecision{0, true, std::nullopt});
    EXPECT_EQ(session->rejectedCount(), 2);
    EXPECT_EQ(session->importedCount(), 2);
    // 70 less the rejected f0 and the two with an asset id, f1 and f2, leaves 67, and f3 is the
    // first of them.
    ASSERT_EQ(session->pending().size(), 67u);
    EXPECT_EQ(session->pending().front().id, QStringLiteral("f3.jpg"));
}

TEST_F(ImportScanTest, AnEmptyOrMissingFolderEndsWithNothing)
{
    TestClock clock;
    // A folder that doesn't exist has to end like an empty one. The helper waits for isScanning to
    // clear, so a scan that gave up without clearing it would hang here instead of failing.
    for (const QString& path : {folder, home.filePath(QStringLiteral("missing"))}) {
        auto session = ImportSession::open(path, *settings);
        EXPECT_TRUE(scanned(*session).empty());
        EXPECT_EQ(session->scanned(), 0);
        EXPECT_FALSE(session->isScanning());
    }
}

} // namespace
} // namespace corvellane::test
