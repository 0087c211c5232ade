// The start of the whole main window over a library of 100,000 photos whose
// ratings a first sync merged: at rest, and after a run was killed half-way
// through mirroring them into the library. The window is the program's own
// (store, root view, grid, sidebar and its counts, inspector), offscreen, over
// a library held in memory whose writes land off the GUI thread; what it shows
// and when it waits is measured from the start until the catch-up is over.

#include "BenchSupport.h"
#include "LandingLibrary.h"
#include "PeerRatings.h"
#include "TurnProbe.h"

#include "app/CorvellaneApp.h"
#include "app/RootView.h"
#include "model/Review.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "sync/NativeMemory.h"
#include "sync/SyncFile.h"
#include "sync/SyncMerge.h"
#include "ui/common/Appearance.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using namespace corvellane;
using namespace corvellane::bench;

namespace {

constexpr int kRatings = 100'000;
constexpr QSize windowSize(1440, 900);
// The 30 s after the list arrives in which the real program's stalls are
// compared, at least: both starts are measured as long, so their sums of
// stalls cover the same time.
constexpr int windowMs = 30'000;

// Another installation's ratings of every photo, and this library's map, made once.
const PeerRatings& sharedPeer()
{
    static const PeerRatings ratings = peerRatings(kRatings);
    return ratings;
}

// On a desktop without a session bus (Xvfb), Qt starts dbus-launch once the
// window is up: a fork of the whole program before the photo list arrives.
// From then on the first write to each page filled before it faults, which on
// a virtual machine costs far more than the write: a catch-up that touched
// every Review object the window loaded at its start cost seconds there and
// nothing here. The same fork here, so the bench pays what the program pays.
void forkAsTheDesktopDoes()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child > 0)
        waitpid(child, nullptr, 0);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail("cannot write", path);
}

// From the window's start until `windowMs` after the list arrived, and at
// least until the catch-up is over and its note gone: the gaps of the GUI
// thread over 100 ms (what the program logs as stalls) added up, the longest
// turn, that of the turn that shows the list and the longest after it (the
// catch-up's, after a kill), and when the photos an earlier run left were all
// seen to.
void BM_StartWindow100k(benchmark::State& state)
{
    const bool killed = state.range(0) != 0;
    constexpr int landed = kRatings / 2;
    const PeerRatings& peer = sharedPeer();
    double stalled = 0, longest = 0, listTurn = 0, afterList = 0, caughtUp = 0, noteGone = 0;
    int over100 = 0;
    for (auto _ : state) {
        const QString data = Paths::dataDirectory();
        QDir(data).removeRecursively();
        if (!Paths::ensureDirectory(data))
            fail("cannot make the data folder", data);
        auto app = std::make_unique<CorvellaneApp>();
        ModelContainer* container = app->container();

        // The first sync's merge; the window's context has not read the store yet.
        QHash<QString, int> stars;
        {
            std::unique_ptr<ModelContext> context = container->makeContext();
            const SyncMerge::Merged merged
                = SyncMerge::mergeIncoming({peer.payload}, peer.toCloud, std::nullopt, context.get());
            if (merged.error || merged.rated.size() != kRatings)
                fail("merge failed", merged.error.value_or(QString()));
            const FetchResult<Review> found = context->fetchWhereIn<Review>(Review::AssetID, merged.rated);
            if (!found.ok() || found.objects.size() != size_t(kRatings))
                fail("cannot read the merged reviews");
            for (const Review* review : found.objects)
                stars.insert(review->assetID(), int(review->stars()));
        }
        QCoreApplication::processEvents();

        // At rest the library shows every merged star and the remembered state
        // knows them; killed, only the first half had landed, the state was
        // kept before the merge, and the note names every photo.
        auto listed = std::make_shared<AssetList>();
        listed->reserve(kRatings);
        QHash<QString, int> remembered;
        QByteArray note;
        for (int i = 0; i < kRatings; ++i) {
            Asset asset;
            asset.localIdentifier = peerLocalID(i);
            asset.creationDate = 1'600'000'000.0 + i;
            asset.rating = killed && i >= landed ? 0 : stars.value(asset.localIdentifier);
            if (!killed && asset.rating >= 1)
                remembered.insert(asset.localIdentifier, asset.rating);
            note += asset.localIdentifier.toUtf8() + '\n';
            listed->push_back(asset);
        }
        const QString journal = data + QStringLiteral("/unfinished-ratings");
        if (killed)
            writeFile(journal, note);
        writeFile(CorvellaneApp::nativeStatePath(CorvellaneApp::storeURL()),
                  NativeMemory::encode({std::move(remembered), {}}));

        LandingLibrary service;
        service.listed = listed;
        Settings& settings = Settings::shared();
        auto root = std::make_unique<RootView>(container, &service, settings);
        PhotoLibrary& library = root->library();
        // As main.cpp opens them.
        library.setWriteJournal(journal);
        library.setMarkJournal(data + QStringLiteral("/unfinished-marks"));
        root->sync().setMergedStarsJournal(data + QStringLiteral("/merged-ratings"));
        UpdateCheck updates;
        auto window = std::make_unique<MainWindow>(*root, updates);
        MainWindowViews::install(*window);
        window->resize(windowSize);
        window->show();
        turn(4);

        std::optional<std::chrono::steady_clock::time_point> arrived;
        TurnProbe probe(8);
        // Before the window's own handler, so the turn that shows the list is
        // measured whole; what the window did before is no part of the figures.
        QObject::connect(&library, &PhotoLibrary::assetsChanged, &library, [&] {
            service.fetched = library.sharedAssets();
            if (arrived)
                return;
            arrived = std::chrono::steady_clock::now();
            probe.start();
        });
        auto done = [&] {
            return library.hasLoaded() && library.unfinishedRatingWrites().isEmpty()
                && library.intendedRatings().isEmpty() && !library.hasPendingWrites();
        };
        forkAsTheDesktopDoes();
        root->start();
        if (!waitUntil([&] { return arrived && done(); }, 120'000))
            fail("the catch-up did not end");
        caughtUp = std::max(caughtUp, secondsSince(*arrived) * 1000.0);
        if (!waitUntil([&] { return !QFile::exists(journal); }, 60'000))
            fail("the note stayed");
        noteGone = std::max(noteGone, secondsSince(*arrived) * 1000.0);
        waitUntil([] { return false; }, std::max(0, windowMs - int(secondsSince(*arrived) * 1000.0)));
        probe.stop();
        state.SetIterationTime(secondsSince(*arrived));
        stalled = std::max(stalled, probe.stalledMs());
        longest = std::max(longest, probe.longest());
        listTurn = std::max(listTurn, probe.first());
        afterList = std::max(afterList, probe.longestAfterFirst());
        over100 = std::max(over100, probe.over100());
        if (library.assetCount() != kRatings)
            fail("the library did not load");

        // As the program ends.
        window.reset();
        QCoro::waitFor(root->finish());
        root.reset();
        app.reset();
    }
    state.counters["stallMs"] = stalled;
    state.counters["longestTurnMs"] = longest;
    state.counters["listTurnMs"] = listTurn;
    state.counters["afterListLongestMs"] = afterList;
    state.counters["turnsOver100ms"] = over100;
    if (killed) {
        state.counters["caughtUpMs"] = caughtUp;
        state.counters["noteGoneMs"] = noteGone;
    }
}
BENCHMARK(BM_StartWindow100k)
    ->ArgName("killed")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char** argv)
{
    WidgetHost host(argc, argv);
    Log::setSink(std::make_shared<QuietLog>());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(Appearance::darkPalette());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    sharedPeer();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
