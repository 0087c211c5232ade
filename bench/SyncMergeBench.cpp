// Reading another installation's file of 100,000 ratings and merging it into
// a store, the longest hold of the store's write lock meanwhile, what a
// judgement key on the GUI thread's context costs while such a merge runs,
// what the GUI thread does to mirror the merged stars into the library, and
// what the next start does when a run was killed before that ended.

#include "BenchSupport.h"
#include "LandingLibrary.h"
#include "PeerRatings.h"
#include "TurnProbe.h"

#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Settings.h"
#include "sync/MergedStars.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"
#include "sync/SyncFile.h"
#include "sync/SyncMerge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace corvellane;
using corvellane::bench::fail;
using corvellane::bench::LandingLibrary;
using corvellane::bench::TurnProbe;

namespace {

constexpr int kRatings = 100'000;

// The library's photo `i`, the oldest first.
Asset photo(int i)
{
    Asset asset;
    asset.localIdentifier = bench::peerLocalID(i);
    asset.creationDate = 1'600'000'000.0 + i;
    return asset;
}

// The file of another installation and the map of this library, made once.
struct Fixture
{
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    Fixture()
    {
        if (!folder.isValid())
            fail("no temporary folder");
        const bench::PeerRatings peer = bench::peerRatings(kRatings);
        toCloud = peer.toCloud;
        file = folder.filePath(QStringLiteral("pindlex-1a2b3c4d-ratings.pxsync"));
        if (SyncFile::write(peer.payload, file))
            fail("cannot write the shared file");
    }

    // A new store; with `existing`, every photo already has an older Review.
    std::unique_ptr<ModelContainer> store(int run, bool existing)
    {
        const QString path = folder.filePath(QStringLiteral("store-%1.store").arg(run));
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        auto container = bench::openStore(path);
        if (existing) {
            ModelContext* context = container->mainContext();
            for (int i = 0; i < kRatings; ++i) {
                auto* review = context->insert(std::make_unique<Review>(bench::peerLocalID(i)));
                review->setUpdatedAt(1'600'000'000.0);
            }
            if (context->save())
                fail("cannot fill the store");
        }
        return container;
    }

    QTemporaryDir folder;
    QString file;
    CloudIdentity::Map toCloud;
};

// Read and merge, on a context of the merge's own, as the exchange runs it.
void BM_ReadAndMerge100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    const bool existing = state.range(0) != 0;
    double longest = 0;
    int run = 0;
    for (auto _ : state) {
        std::unique_ptr<ModelContainer> container = fixture.store(run++, existing);
        std::unique_ptr<ModelContext> context = container->makeContext();
        const auto start = std::chrono::steady_clock::now();
        const std::optional<SyncFile::Payload> payload = SyncFile::read(fixture.file);
        if (!payload)
            fail("cannot read the shared file");
        const SyncMerge::Merged merged
            = SyncMerge::mergeIncoming({*payload}, fixture.toCloud, std::nullopt, context.get());
        const auto end = std::chrono::steady_clock::now();
        if (merged.error || merged.ratings != kRatings)
            fail("merge failed", merged.error.value_or(QString()));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        longest = std::max(longest, merged.longestSave);
        context.reset();
        QCoreApplication::processEvents();
    }
    state.counters["longestLockMs"] = longest * 1000.0;
}
BENCHMARK(BM_ReadAndMerge100k)
    ->ArgName("existing")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// After a merge of 100,000 new ratings, the GUI thread reads what the store
// holds for those photos, to mirror it into the library: the pause a large
// first merge leaves the window with at its end.
void BM_StarsReadForTheMirror100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    int run = 200;
    for (auto _ : state) {
        std::unique_ptr<ModelContainer> container = fixture.store(run++, false);
        const std::optional<SyncFile::Payload> payload = SyncFile::read(fixture.file);
        if (!payload)
            fail("cannot read the shared file");
        SyncMerge::Merged merged;
        {
            std::unique_ptr<ModelContext> context = container->makeContext();
            merged = SyncMerge::mergeIncoming({*payload}, fixture.toCloud, std::nullopt, context.get());
        }
        if (merged.error || merged.rated.size() != kRatings)
            fail("merge failed", merged.error.value_or(QString()));
        QCoreApplication::processEvents();
        ModelContext* main = container->mainContext();
        const auto start = std::chrono::steady_clock::now();
        const FetchResult<Review> found = main->fetchWhereIn<Review>(Review::AssetID, merged.rated);
        const auto end = std::chrono::steady_clock::now();
        if (!found.ok() || found.objects.size() != size_t(kRatings))
            fail("cannot read the merged reviews");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_StarsReadForTheMirror100k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// After a first merge of 100,000 ratings, what the GUI thread does to mirror
// them into the library: the store's stars read a slice at a time, the
// library's calls and the note of its unfinished writes, and each finished
// write seen back (the changes announced, the library's stars taken into the
// store). Timed from the first slice until every write has been seen back;
// longestTurnMs is the longest the GUI thread kept away from its event loop.
void BM_MirrorOnTheWindowThread100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    // Across repetitions too: a library's remembered stars must not meet the next run's store.
    static int run = 300;
    double longest = 0, handed = 0;
    int over100 = 0;
    for (auto _ : state) {
        std::unique_ptr<ModelContainer> container = fixture.store(run++, false);
        const std::optional<SyncFile::Payload> payload = SyncFile::read(fixture.file);
        if (!payload)
            fail("cannot read the shared file");
        // As the exchange runs it: the merge notes its photos, the mirror clears them.
        MergedStars stars;
        stars.open(fixture.folder.filePath(QStringLiteral("merged-ratings-%1").arg(run)));
        SyncMerge::Merged merged;
        {
            std::unique_ptr<ModelContext> context = container->makeContext();
            merged = SyncMerge::mergeIncoming({*payload}, fixture.toCloud, std::nullopt, context.get(), 0, nullptr,
                                              [&stars](const QStringList& ids) { stars.note(ids); });
        }
        if (merged.error || merged.rated.size() != kRatings)
            fail("merge failed", merged.error.value_or(QString()));
        QCoreApplication::processEvents();

        LandingLibrary service;
        for (int i = 0; i < kRatings; ++i)
            service.addAsset(photo(i));
        PhotoLibrary library(&service);
        library.setDelays(20, 500);
        const QString journal = fixture.folder.filePath(QStringLiteral("unfinished-ratings-%1").arg(run));
        library.setWriteJournal(journal);
        Settings settings(QStringLiteral("corvellane-bench-mirror-%1").arg(run));
        NativeMemory memory(fixture.folder.filePath(QStringLiteral("native-%1").arg(run)), settings);
        ModelContext* main = container->mainContext();
        library.onNativeSnapshot
            = [&](const PhotoLibrary::NativeSnapshot& snapshot) { NativeSync::apply(snapshot, main, memory); };
        QCoro::waitFor(library.start());
        if (library.assetCount() != kRatings)
            fail("the library did not load");
        service.fetched = library.sharedAssets();
        // The window's context has read the store before, as in the program:
        // its first read after another connection's writes is not the mirror's.
        if (!main->fetchWhereIn<Review>(Review::AssetID, QSet<QString>{bench::peerLocalID(0)}).ok())
            fail("cannot read the store");

        TurnProbe probe;
        probe.start();
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(stars.mirror(QStringList(merged.rated.cbegin(), merged.rated.cend()), main, &library, {}));
        handed = std::max(handed, bench::secondsSince(start) * 1000.0);
        QCoro::waitFor(library.writesSettled());
        if (!bench::waitUntil([&] { return library.intendedRatings().isEmpty(); }, 120'000))
            fail("the writes were not seen back");
        const auto end = std::chrono::steady_clock::now();
        probe.stop();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        longest = std::max(longest, probe.longest());
        over100 = std::max(over100, probe.over100());
        library.onNativeSnapshot = nullptr;
        memory.flush();
    }
    state.counters["longestTurnMs"] = longest;
    state.counters["turnsOver100ms"] = over100;
    state.counters["handedMs"] = handed;
}
BENCHMARK(BM_MirrorOnTheWindowThread100k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// The next start after a run was killed during a first merge of 100,000
// ratings: none of them reached the library, so all are its unfinished writes,
// sent again from a store opened anew. Timed from the call until every write
// has been seen back; longestTurnMs as above.
void BM_UnfinishedWritesAtStart100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    static int run = 400;
    double longest = 0;
    int over100 = 0;
    for (auto _ : state) {
        const int number = run++;
        const QString path = fixture.folder.filePath(QStringLiteral("store-%1.store").arg(number));
        QStringList rated;
        {
            std::unique_ptr<ModelContainer> container = fixture.store(number, false);
            const std::optional<SyncFile::Payload> payload = SyncFile::read(fixture.file);
            if (!payload)
                fail("cannot read the shared file");
            std::unique_ptr<ModelContext> context = container->makeContext();
            const SyncMerge::Merged merged
                = SyncMerge::mergeIncoming({*payload}, fixture.toCloud, std::nullopt, context.get());
            if (merged.error || merged.rated.size() != kRatings)
                fail("merge failed", merged.error.value_or(QString()));
            rated = QStringList(merged.rated.cbegin(), merged.rated.cend());
            context.reset();
            QCoreApplication::processEvents();
        }
        std::unique_ptr<ModelContainer> container = bench::openStore(path);

        LandingLibrary service;
        for (int i = 0; i < kRatings; ++i)
            service.addAsset(photo(i));
        PhotoLibrary library(&service);
        library.setDelays(20, 500);
        library.setWriteJournal(fixture.folder.filePath(QStringLiteral("unfinished-ratings-%1").arg(number)));
        Settings settings(QStringLiteral("corvellane-bench-catch-up-%1").arg(number));
        NativeMemory memory(fixture.folder.filePath(QStringLiteral("native-%1").arg(number)), settings);
        ModelContext* main = container->mainContext();
        library.onNativeSnapshot
            = [&](const PhotoLibrary::NativeSnapshot& snapshot) { NativeSync::apply(snapshot, main, memory); };
        QCoro::waitFor(library.start());
        if (library.assetCount() != kRatings)
            fail("the library did not load");
        service.fetched = library.sharedAssets();
        library.oweRatingWrites(rated);
        Judgements judgements(main, &library);

        TurnProbe probe;
        probe.start();
        const auto start = std::chrono::steady_clock::now();
        judgements.mirrorUnfinishedWrites();
        if (!bench::waitUntil(
                [&] { return library.unfinishedRatingWrites().isEmpty() && library.intendedRatings().isEmpty(); },
                120'000))
            fail("the writes were not seen back");
        const auto end = std::chrono::steady_clock::now();
        probe.stop();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        longest = std::max(longest, probe.longest());
        over100 = std::max(over100, probe.over100());
        library.onNativeSnapshot = nullptr;
        memory.flush();
    }
    state.counters["longestTurnMs"] = longest;
    state.counters["turnsOver100ms"] = over100;
}
BENCHMARK(BM_UnfinishedWritesAtStart100k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// The next start after a run was killed half-way through mirroring a first
// merge of 100,000 ratings. The store holds them all; the writes of the first
// 50,000 photos had landed in the library, the others had not. The remembered
// state is older than the merge (its write waits two seconds after the last
// change, so it remembers no stars at all), and the note of unfinished writes
// names every photo: those not landed, and those landed whose end stays noted
// until the state that saw them back is kept. Timed from the library's start,
// as the program makes it, until every noted photo has been seen to and every
// write has landed and been seen back; longestTurnMs and turnsOver100ms as
// above, firstApplyMs the hook's work on the first full snapshot.
void BM_KilledMirrorAtStart100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    constexpr int landed = kRatings / 2;
    static int run = 500;
    double longest = 0, firstApply = 0, journalOpen = 0, noteGone = 0, tailLongest = 0;
    int over100 = 0;
    for (auto _ : state) {
        const int number = run++;
        const QString path = fixture.folder.filePath(QStringLiteral("store-%1.store").arg(number));
        QHash<QString, int> shown;
        {
            std::unique_ptr<ModelContainer> container = fixture.store(number, false);
            const std::optional<SyncFile::Payload> payload = SyncFile::read(fixture.file);
            if (!payload)
                fail("cannot read the shared file");
            std::unique_ptr<ModelContext> context = container->makeContext();
            const SyncMerge::Merged merged
                = SyncMerge::mergeIncoming({*payload}, fixture.toCloud, std::nullopt, context.get());
            if (merged.error || merged.rated.size() != kRatings)
                fail("merge failed", merged.error.value_or(QString()));
            // The stars the landed writes left: what the store held when they were sent.
            QSet<QString> first;
            for (int i = 0; i < landed; ++i)
                first.insert(bench::peerLocalID(i));
            const FetchResult<Review> found = context->fetchWhereIn<Review>(Review::AssetID, first);
            if (!found.ok() || found.objects.size() != size_t(landed))
                fail("cannot read the merged reviews");
            for (const Review* review : found.objects)
                shown.insert(review->assetID(), int(review->stars()));
            context.reset();
            QCoreApplication::processEvents();
        }
        std::unique_ptr<ModelContainer> container = bench::openStore(path);

        // What the kill left beside the store: every photo noted, one a line,
        // and a remembered state that knows of no stars.
        const QString journal = fixture.folder.filePath(QStringLiteral("unfinished-ratings-%1").arg(number));
        const QString native = fixture.folder.filePath(QStringLiteral("native-%1").arg(number));
        {
            QByteArray lines;
            for (int i = 0; i < kRatings; ++i)
                lines += bench::peerLocalID(i).toUtf8() + '\n';
            QFile note(journal);
            QFile remembered(native);
            const QByteArray plist = NativeMemory::encode({QHash<QString, int>(), {}});
            if (!note.open(QIODevice::WriteOnly) || note.write(lines) != lines.size()
                || !remembered.open(QIODevice::WriteOnly) || remembered.write(plist) != plist.size())
                fail("cannot write what the killed run left");
        }

        LandingLibrary service;
        auto listed = std::make_shared<AssetList>();
        listed->reserve(kRatings);
        for (int i = 0; i < kRatings; ++i) {
            Asset asset = photo(i);
            asset.rating = shown.value(asset.localIdentifier, 0);
            service.addAsset(asset);
            listed->push_back(asset);
        }
        service.listed = std::move(listed);
        PhotoLibrary library(&service);
        library.setDelays(20, 500);
        const auto opening = std::chrono::steady_clock::now();
        library.setWriteJournal(journal);
        journalOpen = std::max(journalOpen, bench::secondsSince(opening) * 1000.0);
        if (library.unfinishedRatingWrites().size() != kRatings)
            fail("the note was not read");
        Settings settings(QStringLiteral("corvellane-bench-killed-mirror-%1").arg(number));
        NativeMemory memory(native, settings);
        ModelContext* main = container->mainContext();
        // As the window does, with the first full snapshot's part timed.
        NativeSync::attach(library, main, memory);
        double applyMs = -1;
        library.onNativeSnapshot
            = [&applyMs, hook = library.onNativeSnapshot](const PhotoLibrary::NativeSnapshot& snapshot) {
                  const auto started = std::chrono::steady_clock::now();
                  hook(snapshot);
                  if (snapshot.isFull && applyMs < 0)
                      applyMs = bench::secondsSince(started) * 1000.0;
              };
        Judgements judgements(main, &library);
        // Set before the mirror's handler: its first slice is sent while the
        // start publishes the list, and its changes must carry it.
        QObject::connect(&library, &PhotoLibrary::assetsChanged, &library,
                         [&] { service.fetched = library.sharedAssets(); });
        QObject::connect(&library, &PhotoLibrary::assetsChanged, &judgements,
                         [&] { judgements.mirrorUnfinishedWrites(); });

        TurnProbe probe;
        probe.start();
        const auto start = std::chrono::steady_clock::now();
        QCoro::Task<> starting = library.start();
        if (!bench::waitUntil(
                [&] {
                    return library.hasLoaded() && library.unfinishedRatingWrites().isEmpty()
                        && library.intendedRatings().isEmpty() && !library.hasPendingWrites();
                },
                120'000))
            fail("the writes were not seen back");
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        longest = std::max(longest, probe.longest());
        over100 = std::max(over100, probe.over100());
        if (library.assetCount() != kRatings)
            fail("the library did not load");
        firstApply = std::max(firstApply, applyMs);
        // Not timed: the note goes once what the library showed is kept.
        probe.start();
        if (!bench::waitUntil([&] { return !QFile::exists(journal); }, 60'000))
            fail("the note stayed");
        noteGone = std::max(noteGone, bench::secondsSince(start) * 1000.0);
        tailLongest = std::max(tailLongest, probe.longest());
        probe.stop();
        library.onNativeSnapshot = nullptr;
        memory.flush();
    }
    state.counters["longestTurnMs"] = longest;
    state.counters["turnsOver100ms"] = over100;
    state.counters["firstApplyMs"] = firstApply;
    state.counters["journalOpenMs"] = journalOpen;
    state.counters["noteGoneMs"] = noteGone;
    state.counters["tailLongestTurnMs"] = tailLongest;
}
BENCHMARK(BM_KilledMirrorAtStart100k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// Select All and a digit over 100,000 photos, as the grid makes it: from the
// key until the judgement is stored whole and its writes queued (a slice a
// turn), with the longest turn of the GUI thread meanwhile; and the notes
// before the save and their end alone.
void BM_SelectAllKey100k(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    static int run = 700;
    double keyMs = 0, callMs = 0, aheadMs = 0, longest = 0;
    int over100 = 0;
    TurnProbe probe;
    for (auto _ : state) {
        const int number = run++;
        std::unique_ptr<ModelContainer> container = fixture.store(number, true);
        LandingLibrary service;
        QStringList ids;
        ids.reserve(kRatings);
        for (int i = 0; i < kRatings; ++i) {
            service.addAsset(photo(i));
            ids.append(bench::peerLocalID(i));
        }
        PhotoLibrary library(&service);
        QCoro::waitFor(library.start());
        if (library.assetCount() != kRatings)
            fail("the library did not load");
        library.setWriteJournal(fixture.folder.filePath(QStringLiteral("unfinished-ratings-%1").arg(number)));
        Judgements judgements(container->mainContext(), &library);

        probe.start();
        const auto keyed = std::chrono::steady_clock::now();
        if (!judgements.rateMany(ids, 3.0))
            fail("the key was not stored");
        callMs = bench::secondsSince(keyed) * 1000.0;
        if (!bench::waitUntil([&] { return !judgements.isJudgingInBulk(); }, 600'000))
            fail("the judgement was not stored");
        keyMs = bench::secondsSince(keyed) * 1000.0;
        probe.stop();
        longest = probe.longest();
        over100 = probe.over100();
        state.SetIterationTime(keyMs / 1000.0);

        const auto noting = std::chrono::steady_clock::now();
        library.endJudging(library.beginJudging(ids, {}));
        aheadMs = bench::secondsSince(noting) * 1000.0;
        QCoro::waitFor(library.writesSettled());
    }
    state.counters["keyMs"] = keyMs;
    state.counters["callMs"] = callMs;
    state.counters["longestTurnMs"] = longest;
    state.counters["turnsOver100ms"] = over100;
    state.counters["notesAheadMs"] = aheadMs;
}
BENCHMARK(BM_SelectAllKey100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Judgement keys on the GUI thread's context while a merge of 100,000 ratings
// runs on another thread: the slowest key, and how many keys were refused.
void BM_JudgementKeyDuringMerge(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    double slowest = 0;
    int refused = 0, keys = 0, owed = 0;
    int run = 100;
    for (auto _ : state) {
        std::unique_ptr<ModelContainer> container = fixture.store(run++, true);
        const std::optional<SyncFile::Payload> payload = SyncFile::read(fixture.file);
        if (!payload)
            fail("cannot read the shared file");
        std::atomic<bool> done = false;
        std::thread merging([&] {
            std::unique_ptr<ModelContext> context = container->makeContext();
            const SyncMerge::Merged merged
                = SyncMerge::mergeIncoming({*payload}, fixture.toCloud, std::nullopt, context.get());
            if (merged.error)
                fail("merge failed", *merged.error);
            done = true;
        });
        ModelContext* main = container->mainContext();
        int i = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!done) {
            const auto before = std::chrono::steady_clock::now();
            Review* review = Review::upsert(QStringLiteral("KEY-%1").arg(i++ % 50), main, [](Review& r) { r.set(4); });
            const bool saved = review && !main->save();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            slowest = std::max(slowest, seconds);
            ++keys;
            if (saved && main->isOwing())
                ++owed;
            if (!saved) {
                ++refused;
                if (main->rollback())
                    fail("cannot undo a refused key");
            }
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        merging.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // A key owed to the merge's last batch is made on the next turn.
        while (main->isOwing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["slowestKeyMs"] = slowest * 1000.0;
    state.counters["keys"] = keys;
    state.counters["refused"] = refused;
    state.counters["owed"] = owed;
}
BENCHMARK(BM_JudgementKeyDuringMerge)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char** argv)
{
    // didSave travels through the event loop, so there must be one.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
