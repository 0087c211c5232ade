// Every photo of a library rated 3 and then, while those sidecars are still
// being written, rated 4; the run then ends before the 4s are all written:
// killed part way through them, or quit with them still queued behind the 3s.
// The next start must send every unfinished write again, and never take the
// program's own earlier 3, still in a sidecar, for another program's edit.
// More photos than the start sends at once, so the ones it sends later count.
// The writes are held at a chosen photo, so the run ends at the same point
// however fast the disk and however busy the machine.

#include "app/RootView.h"

#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Settings.h"
#include "support/FolderProgram.h"
#include "support/TestClock.h"
#include "support/TestPhotos.h"
#include "support/WaitUntil.h"
#include "sync/LibrarySync.h"
#include "sync/NativeMemory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A namespace of its own: batched builds put several test files in one unit.
namespace corvellane::bulkrerate {
namespace {

const char* const rerateDataVariable = "CORVELLANE_TEST_RERATE_DATA";
const char* const reratePhotosVariable = "CORVELLANE_TEST_RERATE_PHOTOS";
const char* const rerateCountVariable = "CORVELLANE_TEST_RERATE_COUNT";
const char* const rerateEndingVariable = "CORVELLANE_TEST_RERATE_ENDING";

// Well over the first slice the start sends of the unfinished writes.
constexpr int reratePhotoCount = 600;
// Where the first run holds the writes of the 3s and of the 4s (the photo
// whose sidecar waits, counted from 1): the 4 key comes while the 3s are
// under way, and the ending while the 3s (quit) or the 4s (killed) are.
constexpr int threesHeldAt = reratePhotoCount / 4;
constexpr int foursHeldAt = reratePhotoCount / 2;

// The 4-key's time of every photo, as the first run stored it.
const QString keyStampsFile = QStringLiteral("key-stamps");

enum class FirstRunEnding { killed, quit };

// Each photo in a folder of its own (see SidecarGate).
const QString photoFolderPrefix = QStringLiteral("folder-");

QString reratePhotoName(int i)
{
    return QStringLiteral("%1%2/p%2.jpg").arg(photoFolderPrefix).arg(i, 5, 10, QLatin1Char('0'));
}

QString sidecarOf(const QString& folder, int i)
{
    return XmpSidecar::pathFor(QDir(folder).filePath(reratePhotoName(i)));
}

// The program's pieces over a data folder and a photo folder, as main() puts
// them together; the notes of unfinished writes beside the store.
struct RerateProgram : test::FolderProgram
{
    using FolderProgram::FolderProgram;

    void keepNotes(RootView& root) const
    {
        root.library().setWriteJournal(data + QStringLiteral("/unfinished-ratings"));
        root.library().setMarkJournal(data + QStringLiteral("/unfinished-marks"));
        root.sync().setMergedStarsJournal(data + QStringLiteral("/merged-ratings"));
    }
};

// Holds the library's sidecar writes before a chosen one. Before it writes a
// photo's sidecar, the library asks whether the photo's folder can be written;
// each photo has a folder of its own, so the n-th question comes right before
// the n-th sidecar. The question is asked on the catalogue's thread, which
// waits here while the rest of the program runs on.
class SidecarGate
{
public:
    explicit SidecarGate(FolderPhotoService& service)
        : m_state(std::make_shared<State>())
    {
        service.folderWritable = [state = m_state, writable = service.folderWritable](const QString& folder) {
            if (QFileInfo(folder).fileName().startsWith(photoFolderPrefix))
                state->asked();
            return writable(folder);
        };
    }
    // The rest go through: the program can end.
    ~SidecarGate()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->holdAt = 0;
        m_state->held = false;
        m_state->changed.notify_all();
    }
    SidecarGate(const SidecarGate&) = delete;
    SidecarGate& operator=(const SidecarGate&) = delete;

    // The `write`-th sidecar write from now on waits (counted from 1).
    void holdAt(int write)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->holdAt = m_state->count + write;
    }
    bool held() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->held;
    }
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->held = false;
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        void asked()
        {
            std::unique_lock lock(mutex);
            if (++count != holdAt)
                return;
            held = true;
            changed.wait(lock, [this] { return !held; });
        }

        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        int holdAt = 0;
        bool held = false;
    };
    std::shared_ptr<State> m_state;
};

// The sidecars while a batch writes them. Each write puts a new file in
// place, so a sidecar is read again only once its file changed: a look at all
// of them then stays far shorter than the batch it watches.
class SidecarWatch
{
public:
    SidecarWatch(const QString& folder, int count)
        : m_seen(size_t(count))
    {
        for (int i = 0; i < count; ++i)
            m_paths.push_back(QFile::encodeName(sidecarOf(folder, i)));
    }

    // By their files alone, nothing read.
    int written() const
    {
        int count = 0;
        for (const QByteArray& path : m_paths) {
            struct stat info;
            count += ::stat(path.constData(), &info) == 0;
        }
        return count;
    }

    int holding(int stars)
    {
        look();
        return int(
            std::count_if(m_seen.begin(), m_seen.end(), [stars](const Seen& seen) { return seen.stars == stars; }));
    }

private:
    struct Seen
    {
        bool exists = false;
        ino_t inode = 0;
        timespec modified{};
        std::optional<int> stars;
    };

    void look()
    {
        for (size_t i = 0; i < m_paths.size(); ++i) {
            struct stat info;
            Seen& seen = m_seen[i];
            if (::stat(m_paths[i].constData(), &info) != 0) {
                seen = {};
                continue;
            }
            if (seen.exists && seen.inode == info.st_ino && seen.modified.tv_sec == info.st_mtim.tv_sec
                && seen.modified.tv_nsec == info.st_mtim.tv_nsec)
                continue;
            seen = {true, info.st_ino, info.st_mtim, XmpSidecar::readRating(QFile::decodeName(m_paths[i]))};
        }
    }

    std::vector<QByteArray> m_paths;
    std::vector<Seen> m_seen;
};

// How many photos hold each number of stars, as "4: 288, 3: 312".
std::string starSpread(const std::map<int, int>& counts)
{
    std::ostringstream text;
    for (auto it = counts.rbegin(); it != counts.rend(); ++it)
        text << (it == counts.rbegin() ? "" : ", ") << it->first << ": " << it->second;
    return text.str();
}

// The time each photo's 4-key was stored, for the next run to compare.
void recordKeyStamps(RootView& root, const QStringList& ids, const QString& data)
{
    const auto keyed = root.context()->fetchWhereIn<Review>(Review::AssetID, QSet<QString>(ids.cbegin(), ids.cend()));
    ASSERT_TRUE(keyed.ok());
    QByteArray stamps;
    for (const Review* review : keyed.objects) {
        ASSERT_EQ(review->stars(), 4);
        const Asset* asset = root.library().asset(review->assetID());
        ASSERT_NE(asset, nullptr);
        stamps += QFileInfo(asset->path).fileName().toUtf8() + ' ' + QByteArray::number(review->updatedAt(), 'g', 17)
            + '\n';
    }
    QFile file(data + QLatin1Char('/') + keyStampsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stamps) == stamps.size());
}

// The first run, in a process of its own: the user selects every photo,
// presses 3 and then 4 while the 3s are being written, and the run ends as
// the environment says.
TEST(BulkRerateAtStartChild, RatesEveryPhotoTwiceAndEnds)
{
    const QString data = qEnvironmentVariable(rerateDataVariable);
    const QString photos = qEnvironmentVariable(reratePhotosVariable);
    if (data.isEmpty())
        GTEST_SKIP() << "runs only as the first run of another test";
    const int count = qEnvironmentVariableIntValue(rerateCountVariable);
    const bool quits = qEnvironmentVariable(rerateEndingVariable) == QLatin1String("quit");
    ImagingLibraries::initialize("tests");
    RerateProgram program(data, photos);
    ASSERT_TRUE(program.container);
    RootView root(program.container.get(), program.service.get(), program.settings);
    program.keepNotes(root);
    root.start();
    ASSERT_TRUE(test::waitUntil(
        [&] { return root.library().hasLoaded() && root.nativeMemory().load().ratings.has_value(); }, 60000))
        << "the library loaded " << root.library().assetCount() << " photos";
    ASSERT_EQ(root.library().assetCount(), count);
    // The user looks at the library a moment before selecting it all: by then
    // what it showed (no stars) is remembered on disk.
    root.nativeMemory().flush();
    ASSERT_TRUE(QFileInfo::exists(data + QLatin1Char('/') + NativeMemory::fileName));

    Judgements* judgements = root.judgements();
    ASSERT_NE(judgements, nullptr);
    QStringList all;
    for (const Asset& asset : root.library().assets())
        all.append(asset.localIdentifier);
    SidecarWatch sidecars(photos, count);
    // Opened as the run ends, before the program's objects go, so they can end.
    SidecarGate gate(*program.service);
    gate.holdAt(threesHeldAt);
    ASSERT_TRUE(judgements->rateMany(all, 3.0));
    ASSERT_TRUE(test::waitUntil([&] { return gate.held(); }, 60000)) << "the 3s never reached a sidecar";
    ASSERT_EQ(sidecars.holding(3), threesHeldAt - 1);
    ASSERT_TRUE(judgements->rateMany(all, 4.0));

    if (quits) {
        // Ctrl+Q as main() has it, with a bound the writes outlast (as they
        // outlast the usual one on a slow disk): they are given up.
        QCoro::waitFor(root.finish(0.01));
        // The 3s still being written, the 4s cannot have begun: they wait
        // behind them and go with the library, as the objects go below.
        ASSERT_EQ(sidecars.written(), threesHeldAt - 1);
    } else {
        // The rest of the 3s land, and the 4s are killed part way.
        gate.holdAt(count - threesHeldAt + foursHeldAt);
        gate.release();
        ASSERT_TRUE(test::waitUntil([&] { return gate.held(); }, 60000)) << "the 4s never reached a sidecar";
        ASSERT_EQ(sidecars.holding(4), foursHeldAt - 1);
    }
    // A selection larger than a slice is stored a slice a turn: all of it
    // before the kill (the quit stores the rest itself).
    ASSERT_TRUE(test::waitUntil([&] { return !judgements->isJudgingInBulk(); }, 60000));
    // Last, so the ending comes as soon after the key as it can.
    ASSERT_NO_FATAL_FAILURE(recordKeyStamps(root, all, data));
    if (quits)
        return;
    ::kill(::getpid(), SIGKILL);
}

// A library of `count` new photos, and what its first run left and said.
struct FirstRun
{
    explicit FirstRun(int count)
        : count(count)
    {
    }

    QTemporaryDir data, photos;
    int count;
    QByteArray output;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = 0;
};

void runFirst(FirstRun& run, FirstRunEnding ending)
{
    ASSERT_TRUE(run.data.isValid() && run.photos.isValid());
    for (int i = 0; i < run.count; ++i) {
        const QString path = run.photos.filePath(reratePhotoName(i));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        test::writeTestPhoto(path, 16, 12, QColor::fromHsv(i % 360, 120, 160));
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(rerateDataVariable), run.data.path());
    environment.insert(QString::fromLatin1(reratePhotosVariable), run.photos.path());
    environment.insert(QString::fromLatin1(rerateCountVariable), QString::number(run.count));
    environment.insert(QString::fromLatin1(rerateEndingVariable),
                       ending == FirstRunEnding::quit ? QStringLiteral("quit") : QStringLiteral("killed"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BulkRerateAtStartChild.RatesEveryPhotoTwiceAndEnds")});
    ASSERT_TRUE(child.waitForFinished(90000));
    run.output = child.readAll();
    run.exitStatus = child.exitStatus();
    run.exitCode = child.exitCode();
}

class BulkRerateAtStartTest : public ::testing::TestWithParam<FirstRunEnding>
{
};

TEST_P(BulkRerateAtStartTest, EveryPhotoKeepsTheLastKeyInTheStoreAndTheSidecars)
{
    ImagingLibraries::initialize("tests");
    auto run = std::make_unique<FirstRun>(reratePhotoCount);
    ASSERT_NO_FATAL_FAILURE(runFirst(*run, GetParam()));
    if (GetParam() == FirstRunEnding::killed)
        ASSERT_EQ(run->exitStatus, QProcess::CrashExit) << run->output.toStdString();
    else
        ASSERT_TRUE(run->exitStatus == QProcess::NormalExit && run->exitCode == 0) << run->output.toStdString();
    const int count = run->count;
    const QString photos = run->photos.path();

    QHash<QString, double> keyedAt; // by file name
    QFile stampFile(run->data.filePath(keyStampsFile));
    ASSERT_TRUE(stampFile.open(QIODevice::ReadOnly));
    for (const QByteArray& line : stampFile.readAll().split('\n'))
        if (const QList<QByteArray> parts = line.split(' '); parts.size() == 2)
            keyedAt.insert(QString::fromUtf8(parts[0]), parts[1].toDouble());
    ASSERT_EQ(keyedAt.size(), count);
    // The ending left most of the 4s unwritten: the next start has them to send.
    int behind = 0;
    for (int i = 0; i < count; ++i)
        behind += XmpSidecar::readRating(sidecarOf(photos, i)) != 4;
    ASSERT_GE(behind, count / 2) << "only " << behind << " sidecars were left without their 4";

    // The next start, later than the first run.
    test::TestClock clock(double(QDateTime::currentSecsSinceEpoch() + 60));
    RerateProgram program(run->data.path(), photos);
    ASSERT_TRUE(program.container);
    RootView root(program.container.get(), program.service.get(), program.settings);
    program.keepNotes(root);
    root.start();
    // Time passes (the library's quiet spells end) until the start's work is
    // over: every write landed and seen back, nothing left noted. The clock
    // stands still while the library loads or writes, as if that took no
    // time; it moves in steps shorter than the folder watcher's quiet spell,
    // so that spell never ends part way through a write (and has the photos'
    // folders scanned again).
    PhotoLibrary& library = root.library();
    QDeadlineTimer deadline(60000);
    constexpr double step = 0.1;
    int quiet = 0;
    while (quiet < 8 && !deadline.hasExpired()) {
        if (!test::waitUntil([&] { return library.hasLoaded() && !library.hasPendingWrites(); },
                             int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        clock.advance(step);
        const bool busy = library.hasPendingWrites() || !library.intendedRatings().isEmpty()
            || !library.unfinishedRatingWrites().isEmpty();
        quiet = busy ? 0 : quiet + 1;
    }
    ASSERT_FALSE(deadline.hasExpired()) << "the start's work never settled";
    ASSERT_EQ(library.assetCount(), count);

    QHash<QString, QString> paths; // by local identifier
    for (const Asset& asset : library.assets())
        paths.insert(asset.localIdentifier, asset.path);
    const QList<QString> ids = paths.keys();
    const auto found = program.container->mainContext()->fetchWhereIn<Review>(Review::AssetID,
                                                                              QSet<QString>(ids.cbegin(), ids.cend()));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.objects.size(), size_t(count));
    std::map<int, int> stored, mirrored;
    int storeOff = 0, sidecarOff = 0, restamped = 0;
    for (const Review* review : found.objects) {
        const QString path = paths.value(review->assetID());
        const QString name = QFileInfo(path).fileName();
        const int stars = review->isRated() ? int(review->stars()) : 0;
        ++stored[stars];
        storeOff += stars != 4;
        const int sidecar = XmpSidecar::readRating(XmpSidecar::pathFor(path)).value_or(-1);
        ++mirrored[sidecar];
        sidecarOff += sidecar != 4;
        restamped += review->updatedAt() != keyedAt.value(name);
    }
    EXPECT_EQ(storeOff, 0) << storeOff << " of " << count << " photos lost their 4 in the store (" << starSpread(stored)
                           << ")";
    EXPECT_EQ(sidecarOff, 0) << sidecarOff << " of " << count << " sidecars do not hold 4 (" << starSpread(mirrored)
                             << ")";
    EXPECT_EQ(restamped, 0) << restamped << " of " << count
                            << " photos were stamped anew, as if another program had changed them";
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, BulkRerateAtStartTest,
                         ::testing::Values(FirstRunEnding::killed, FirstRunEnding::quit),
                         [](const ::testing::TestParamInfo<FirstRunEnding>& info) {
                             return info.param == FirstRunEnding::killed ? "Killed" : "Quit";
                         });

} // namespace
} // namespace corvellane::bulkrerate
