// The mirror between the store and the photo library, run as a model: seeded
// random runs over more photos than every slice, of single and bulk keys
// (stars and deletion marks), the library's writes landing late (one at a
// time, in the order queued), at once inside the call that asks, or refused
// (late, or at once while its folder, and maybe its catalogue, is
// read-only), long spells of refusals of ratings and marks alike in which
// the retries come round after round, another program's edits, a peer's
// merges, stops, kills at any step, also the instant the store has kept a
// judgement (with the notes as a kill leaves them: unfinished writes, merged
// ratings, the remembered library state as last written, behind what was
// applied) and restarts. After every step each photo's store value is the
// user's last action, unless another program's edit came after it; after a
// long spell each round of the catch-up sent a photo once at most, and the
// notes of unfinished writes hold a few lines a photo owed; at rest after a
// restart the library agrees with the store. The pieces are wired as the
// main window wires them.
//
// CORVELLANE_MIRROR_SEED=N runs sequence N alone (in the first shard), with
// its steps printed.

#include "model/JudgementSchema.h"
#include "photos/BulkJournal.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Lifetime.h"
#include "platform/system/Settings.h"
#include "support/RawSqlite.h"
#include "support/TestClock.h"
#include "sync/MergedStars.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"
#include "sync/SyncFile.h"
#include "sync/SyncMerge.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QHashFunctions>
#include <QPromise>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>

// A namespace of its own: batched builds put several test files in one unit.
namespace corvellane::mirrormodel {
namespace {

// More photos than every slice, so a bulk key spans several.
constexpr int photoCount = 19;
// The catch-up's and the merge mirror's slices; their first is the smaller.
constexpr qsizetype sliceSize = 3;
constexpr int mergeBatch = 2;
constexpr int stepsPerSequence = 36;

QString photoID(int i)
{
    return QStringLiteral("P%1/L0/001").arg(i, 2, 10, QLatin1Char('0'));
}

int photoIndex(const QString& id)
{
    return id.mid(1, 2).toInt();
}

QString cloudID(int i)
{
    return QStringLiteral("cloud-%1").arg(i);
}

const QString albumID = QStringLiteral("deletion-album");

// What outlives a run of the program: the library's own state.
struct LibraryDisk
{
    std::array<int, photoCount> ratings{};
    bool albumExists = false;
    QSet<QString> album;
    // The library folder cannot be written for a while: every rating is
    // refused at once, with no file touched. The album, kept in the
    // catalogue, still changes, unless the catalogue is read-only too: then
    // every change of the album is refused at once as well.
    bool readOnly = false;
    bool catalogueReadOnly = false;
    // The catalogue is locked for a while: every write is refused a turn or
    // a few after it is asked, when the catch-up has moved on a slice or more.
    bool refusesLate = false;
    // Writes are answered inside the call that asks for them, before its
    // caller's next line, as a fast catalogue thread answers.
    bool answersAtOnce = false;

    void setMark(const QString& id, bool marked)
    {
        albumExists = true;
        if (marked)
            album.insert(id);
        else
            album.remove(id);
    }
};

// The library one run sees: every write waits until the test lets it land,
// changes are announced as the folder library announces them, and another
// program edits through it.
class ModelLibrary final : public PhotoService
{
public:
    explicit ModelLibrary(LibraryDisk& disk)
        : m_disk(disk)
    {
    }
    ~ModelLibrary() override { m_lifetime.end(); }

    PhotoAuthorization authorizationStatus() override { return PhotoAuthorization::authorized; }
    QCoro::Task<PhotoAuthorization> requestAuthorization() override { co_return PhotoAuthorization::authorized; }
    QCoro::Task<SharedAssetList> fetchAllImages() override { co_return assets(); }
    std::vector<PhotoAlbum> albumsTitled(const QString& title) override
    {
        if (!m_disk.albumExists || title != PhotoLibrary::deletionAlbumTitle)
            return {};
        return {{albumID, title}};
    }
    QSet<QString> albumMembers(const QString& id) override { return id == albumID ? m_disk.album : QSet<QString>{}; }

    QCoro::Task<PhotoChangeResult> performChanges(PhotoChangeRequest request) override
    {
        if (m_counting && m_counted)
            noteSends(request);
        if (m_disk.readOnly) {
            if (m_disk.catalogueReadOnly && !request.albums.empty())
                co_return PhotoChangeResult{QStringLiteral("Couldn't update the catalogue: it is read-only")};
            PhotoChangeResult result;
            result.superseded = overtaken(request);
            for (const auto& rating : request.ratings)
                result.refused.append(rating.localIdentifier);
            request.ratings.clear();
            apply(request, true);
            announce(result.superseded);
            co_return result;
        }
        if (m_disk.answersAtOnce) {
            PhotoChangeResult result;
            result.superseded = overtaken(request);
            apply(request, true);
            announce(result.superseded);
            co_return result;
        }
        auto alive = m_lifetime.guard();
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        QFuture<void> landed = gate->future();
        auto refusal = std::make_shared<std::optional<QString>>();
        auto notTaken = std::make_shared<QStringList>();
        m_queue.push_back({request, gate, refusal, notTaken});
        if (m_disk.refusesLate)
            refuseLater(gate, 1 + int(m_asked++ % 3));
        co_await landed;
        if (!*alive)
            co_return PhotoChangeResult{QStringLiteral("the run ended")};
        if (*refusal)
            co_return PhotoChangeResult{*refusal};
        // The owed writes look at their sidecars as they are written.
        PhotoChangeResult result{std::nullopt, *notTaken};
        result.superseded = overtaken(request);
        std::erase_if(request.ratings, [&](const auto& rating) { return notTaken->contains(rating.localIdentifier); });
        apply(request, true);
        announce(result.superseded);
        co_return result;
    }

    QCoro::Task<PhotoDeletion> deleteAssets(QStringList) override { co_return PhotoDeletion{}; }
    QCoro::Task<PhotoCreation> createAssets(std::vector<PhotoCreationItem>, QString) override
    {
        co_return PhotoCreation{{}, QStringLiteral("not here")};
    }
    QCoro::Task<std::optional<QSet<QString>>> existingAssets(QStringList ids) override
    {
        co_return QSet<QString>(ids.cbegin(), ids.cend());
    }
    QCoro::Task<QHash<QString, QString>> cloudIdentifiers(QStringList ids) override
    {
        QHash<QString, QString> map;
        for (const QString& id : ids)
            map.insert(id, cloudID(photoIndex(id)));
        co_return map;
    }

    bool writing() const { return !m_queue.empty(); }
    Lifetime::Guard alive() const { return m_lifetime.guard(); }

    // While counting, the sends of each photo's rating and of its mark since
    // the catch-up's round began; the most any had in one round. A round that
    // begins while writes wait (a load's, whose round starts a turn or more
    // after the load, or one begun while the last round's writes are still
    // queued) is not counted: a write asked in it may be the last round's.
    struct MostSent
    {
        int times = 0;
        int photo = 0;
        bool mark = false;
        int round = 0; // of those begun since the count began
    };
    void countSends(bool on)
    {
        m_counting = on;
        m_sent.clear();
        m_mostSent = {};
        m_rounds = 0;
        // What goes before the spell's first retry is no round of its own:
        // the writes of the judgements made as it began, refused, and what a
        // round begun before it (a load's) still sends.
        m_counted = false;
    }
    void roundBegins(bool counted)
    {
        m_sent.clear();
        ++m_rounds;
        m_counted = counted;
    }
    MostSent mostSent() const { return m_mostSent; }
    int rounds() const { return m_rounds; }
    // The write under way lands; the library resumes its queue a turn later.
    void land()
    {
        if (m_queue.empty())
            return;
        Pending front = m_queue.front();
        m_queue.pop_front();
        front.gate->finish();
    }
    // The write under way lands but for ratings the library could not take
    // this time (their sidecars found no room): those photos stay as they were.
    void landInPart(std::mt19937& random)
    {
        if (m_queue.empty())
            return;
        Pending front = m_queue.front();
        m_queue.pop_front();
        for (const auto& rating : front.request.ratings)
            if (random() % 2 == 0)
                front.notTaken->append(rating.localIdentifier);
        front.gate->finish();
    }
    // The write under way is refused (the catalogue locked, the disk full).
    // Some of its ratings may have reached their sidecars first: the library
    // shows them at its next look, unannounced.
    void refuse(std::mt19937& random)
    {
        if (m_queue.empty())
            return;
        Pending front = m_queue.front();
        m_queue.pop_front();
        if (random() % 2 == 0) {
            PhotoChangeRequest part = front.request;
            (void)overtaken(part);
            std::erase_if(part.ratings, [&](const auto&) { return random() % 2 == 0; });
            part.albums.clear();
            apply(part, false);
        }
        *front.refusal = QStringLiteral("Couldn't update the catalogue: database is locked");
        front.gate->finish();
    }
    // The run is killed while the write under way is landing: some of its
    // sidecars are written, the album change is made whole or not at all.
    void landPartly(std::mt19937& random)
    {
        if (m_queue.empty())
            return;
        PhotoChangeRequest part = m_queue.front().request;
        (void)overtaken(part);
        std::erase_if(part.ratings, [&](const auto&) { return random() % 2 == 0; });
        if (random() % 2 == 0)
            part.albums.clear();
        apply(part, false);
    }

    // Another program's changes, announced as a folder library would.
    void edit(int photo, int stars)
    {
        m_disk.ratings[size_t(photo)] = stars;
        PhotoChange change;
        change.fetchAfterChanges = assets();
        change.changed.push_back(asset(photo));
        emit libraryDidChange(change);
    }
    // A photo's sidecar touched, its content as it was (a sync client, a copy
    // without times): the library reads it again and announces what it holds.
    void touch(int photo)
    {
        PhotoChange change;
        change.fetchAfterChanges = assets();
        change.changed.push_back(asset(photo));
        emit libraryDidChange(change);
    }
    void editMark(int photo, bool marked)
    {
        m_disk.setMark(photoID(photo), marked);
        emit libraryDidChange(PhotoChange{});
    }

private:
    struct Pending
    {
        PhotoChangeRequest request;
        std::shared_ptr<QPromise<void>> gate;
        std::shared_ptr<std::optional<QString>> refusal;
        std::shared_ptr<QStringList> notTaken; // ratings left as they were
    };

    Asset asset(int i) const
    {
        Asset asset;
        asset.localIdentifier = photoID(i);
        asset.path = QStringLiteral("/library/%1.jpg").arg(i);
        asset.creationDate = 1'600'000'000.0 + 60.0 * i;
        asset.rating = m_disk.ratings[size_t(i)];
        return asset;
    }
    SharedAssetList assets() const
    {
        auto list = std::make_shared<AssetList>();
        for (int i = 0; i < photoCount; ++i)
            list->push_back(asset(i));
        return list;
    }

    // The owed ratings whose sidecars show stars another program gave since
    // their judgement: taken out of the request, which writes none of them.
    QHash<QString, int> overtaken(PhotoChangeRequest& request) const
    {
        QHash<QString, int> found;
        std::erase_if(request.ratings, [&](const PhotoChangeRequest::Rating& rating) {
            const int shown = m_disk.ratings[size_t(photoIndex(rating.localIdentifier))];
            if (!rating.landsOver || shown == rating.stars || rating.landsOver->photo.contains(shown))
                return false;
            found.insert(rating.localIdentifier, shown);
            return true;
        });
        return found;
    }
    void announce(const QHash<QString, int>& found)
    {
        if (found.isEmpty())
            return;
        PhotoChange change;
        change.fetchAfterChanges = assets();
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            change.changed.push_back(asset(photoIndex(it.key())));
        emit libraryDidChange(change);
    }

    void noteSends(const PhotoChangeRequest& request)
    {
        const auto sent = [this](const QString& id, bool mark) {
            const int times = ++m_sent[{photoIndex(id), mark}];
            if (times > m_mostSent.times)
                m_mostSent = {times, photoIndex(id), mark, m_rounds};
        };
        for (const auto& rating : request.ratings)
            sent(rating.localIdentifier, false);
        for (const auto& edit : request.albums)
            for (const QStringList* ids : {&edit.add, &edit.remove})
                for (const QString& id : *ids)
                    sent(id, true);
    }

    // The write asked is refused `turns` turns of the event loop from now,
    // unless something else answered it first.
    void refuseLater(std::shared_ptr<QPromise<void>> gate, int turns)
    {
        QMetaObject::invokeMethod(
            this,
            [this, gate, turns] {
                if (turns > 1) {
                    refuseLater(gate, turns - 1);
                    return;
                }
                const auto found
                    = std::find_if(m_queue.begin(), m_queue.end(), [&](const Pending& p) { return p.gate == gate; });
                if (found == m_queue.end())
                    return;
                Pending pending = *found;
                m_queue.erase(found);
                *pending.refusal = QStringLiteral("Couldn't update the catalogue: database is locked");
                pending.gate->finish();
            },
            Qt::QueuedConnection);
    }

    void apply(const PhotoChangeRequest& request, bool announce)
    {
        PhotoChange change;
        for (const auto& rating : request.ratings) {
            const int i = photoIndex(rating.localIdentifier);
            m_disk.ratings[size_t(i)] = rating.stars;
            change.changed.push_back(asset(i));
        }
        for (const auto& edit : request.albums) {
            for (const QString& id : edit.add)
                m_disk.setMark(id, true);
            for (const QString& id : edit.remove)
                m_disk.setMark(id, false);
        }
        if (!announce)
            return;
        if (!change.changed.empty()) {
            change.fetchAfterChanges = assets();
            emit libraryDidChange(change);
        }
        if (!request.albums.empty())
            emit libraryDidChange(PhotoChange{});
    }

    LibraryDisk& m_disk;
    std::deque<Pending> m_queue;
    unsigned m_asked = 0; // writes asked while refusing late
    bool m_counting = false;
    std::map<std::pair<int, bool>, int> m_sent; // (photo, mark) -> sends this round
    MostSent m_mostSent;
    int m_rounds = 0;
    bool m_counted = true; // the sends of the round under way
    Lifetime m_lifetime;
};

// The notes a run keeps in its data folder.
// Built at each call: a list built before main() may read the memory's file
// name before that name is made, in another unit.
QStringList noteFiles()
{
    return {QStringLiteral("unfinished-ratings"),
            QStringLiteral("unfinished-marks"),
            QStringLiteral("merged-ratings"),
            QStringLiteral("bulk-judgements"),
            NativeMemory::takenRatingsName,
            NativeMemory::takenMarksName,
            NativeMemory::fileName};
}

// The lines of each photo a note of unfinished writes holds, added up as a
// start reads them: one a write still counted, one more for a refusal noted.
std::map<QString, int> journalLines(const std::optional<QByteArray>& bytes)
{
    std::map<QString, int> counts;
    std::set<QString> refused;
    if (!bytes)
        return counts;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const char sign = line.front();
        const bool hasSign = sign == '+' || sign == '-' || sign == '!' || sign == '~';
        const QString id = QString::fromUtf8(hasSign ? line.mid(1) : line);
        if (sign == '!')
            refused.insert(id);
        else if (sign == '~')
            refused.erase(id);
        else
            counts[id] += sign == '-' ? -1 : 1;
    }
    std::map<QString, int> lines;
    for (const auto& [id, count] : counts)
        if (count > 0)
            lines[id] = count + int(refused.contains(id));
    return lines;
}

// One run of the program over the data folder, the store and the library.
// The store stays open from run to run: a kill leaves of it what was
// committed, which its connection shows already, and a new connection starts
// threads that the sanitizers make slow to end.
struct Run
{
    Run(const QString& folder, LibraryDisk& disk, Settings& settings, ModelContainer* store)
        : service(disk)
        , container(store)
    {
        library = std::make_unique<PhotoLibrary>(&service);
        // The catch-up begins a round on these; connected before Judgements
        // is, so the model hears of each before the round's first slice.
        QObject::connect(library.get(), &PhotoLibrary::refusedWritesDue, &service,
                         [this] { service.roundBegins(!service.writing() && !library->hasPendingWrites()); });
        QObject::connect(library.get(), &PhotoLibrary::assetsChanged, &service, [this] { service.roundBegins(false); });
        library->setWriteJournal(folder + QStringLiteral("/unfinished-ratings"));
        library->setMarkJournal(folder + QStringLiteral("/unfinished-marks"));
        merged.open(folder + QStringLiteral("/merged-ratings"));
        merged.setSlice(sliceSize);
        memory = std::make_unique<NativeMemory>(folder + QLatin1Char('/') + NativeMemory::fileName, settings);
        judgements = std::make_unique<Judgements>(container->mainContext(), library.get());
        judgements->setUnfinishedSlice(sliceSize);
        // Bulk keys over more photos than a slice go a slice a turn.
        judgements->setBulkSlice(sliceSize);
        // Noted on a worker, as a large library's are.
        judgements->setNoteAside(sliceSize);
        judgements->setBulkJournal(folder + QStringLiteral("/bulk-judgements"));
        merged.handLeftTo(*library);
        NativeSync::attach(*library, container->mainContext(), *memory);
        judgements->mirrorUnfinishedWritesAfterEachLoad();
        library->start();
    }

    // The objects go in the order the main window's end takes them.
    ~Run()
    {
        library->onNativeSnapshot = nullptr;
        judgements.reset();
        library.reset();
        memory.reset();
    }

    ModelContext* context() const { return container->mainContext(); }

    // A peer's file rates `rows` (photo, stars) newer than anything here; the
    // merge stops after `batches` saved batches when given. Its stars then
    // reach the library a slice a turn, as after an exchange.
    std::set<int> merge(const std::vector<std::pair<int, int>>& rows, double stamp, std::optional<int> batches)
    {
        SyncFile::Payload payload;
        payload.writtenAt = stamp;
        payload.deviceName = QStringLiteral("peer");
        for (const auto& [photo, stars] : rows)
            payload.ratings.push_back({cloudID(photo), double(stars), true, 1, stamp});
        CloudIdentity::Map toCloud;
        QSet<QString> present;
        for (int i = 0; i < photoCount; ++i) {
            toCloud.insert(photoID(i), cloudID(i));
            present.insert(photoID(i));
        }
        std::atomic<bool> stopped = false;
        int saved = 0;
        std::unique_ptr<ModelContext> own = container->makeContext();
        const SyncMerge::Merged result = SyncMerge::mergeIncoming({payload}, toCloud, present, own.get(), mergeBatch,
                                                                  &stopped, [&](const QStringList& ids) {
                                                                      merged.note(ids);
                                                                      if (batches && ++saved >= *batches)
                                                                          stopped = true;
                                                                  });
        own.reset();
        test::TestClock::settle(); // the main context hears of the save
        std::set<int> rated;
        for (const QString& id : result.rated)
            rated.insert(photoIndex(id));
        if (!result.rated.isEmpty())
            merged.mirror(QStringList(result.rated.cbegin(), result.rated.cend()), context(), library.get(),
                          [flag = stopping] { return flag->load(); });
        return rated;
    }

    // An exchange stops (the window closes): its mirror sends the rest at once.
    void stop()
    {
        stopping->store(true);
        stopping = std::make_shared<std::atomic<bool>>(false);
    }

    ModelLibrary service;
    ModelContainer* container;
    std::unique_ptr<PhotoLibrary> library;
    std::unique_ptr<NativeMemory> memory;
    std::unique_ptr<Judgements> judgements;
    MergedStars merged;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

// What one photo's store value may be now, and once everything has landed.
struct Expected
{
    std::set<int> stars{0};
    std::set<int> starsAtRest{0};
    std::set<bool> mark{false};
    std::set<bool> markAtRest{false};
    bool busy = false; // judged or merged since the last rest: writes of ours may be out
    // Another program's change the program has not been shown yet (the
    // library's quiet spell has not passed): a merge made meanwhile cannot
    // tell it from one made after the merge.
    std::optional<int> unseenEdit;
    // Every value the photo's rating has taken since the last rest, in the
    // store or the library: what a write of ours may have been made over.
    std::set<int> history;
    // What was due at rest before an edit made while the program was down
    // overrode it: due again once another program returns the photo to stars
    // it held, which a write still owed may have been judged over.
    std::set<int> overridden;
};

struct StoreValue
{
    int stars = 0;
    bool marked = false;
    bool rated = false;
};

class MirrorModel
{
public:
    MirrorModel(unsigned seed, Settings& settings)
        : m_seed(seed)
        , m_random(seed)
        , m_downRandom(seed ^ 0x5bd1e995u)
        , m_settings(settings)
        , m_clock(1'750'000'000.0)
    {
    }

    ~MirrorModel()
    {
        closeReader();
        m_run.reset();
        m_store.reset();
        NativeMemory::waitForWrites();
        test::TestClock::settle();
    }

    // The whole sequence; false (with the reason in `failure`) at the first
    // step that breaks the invariant.
    bool play()
    {
        if (!m_folder.isValid())
            return fail("no folder");
        for (int i = 0; i < photoCount; ++i)
            m_disk.ratings[size_t(i)] = int(m_random() % 6);
        for (int i = 0; i < photoCount; ++i) {
            m_expected[size_t(i)].stars = {0, m_disk.ratings[size_t(i)]};
            m_expected[size_t(i)].starsAtRest = {m_disk.ratings[size_t(i)]};
            m_expected[size_t(i)].history = {0, m_disk.ratings[size_t(i)]};
        }
        log("first start");
        startRun();
        // The first look at the library is taken in and remembered.
        m_clock.advance(2.5);
        NativeMemory::waitForWrites();
        if (!check())
            return false;
        for (auto& expected : m_expected)
            expected.stars = expected.starsAtRest;

        for (int step = 0; step < stepsPerSequence; ++step) {
            if (!m_run) {
                whileStopped();
                log("start");
                startRun();
            } else {
                oneStep();
            }
            if (!check())
                return false;
        }
        if (m_run) {
            if (m_random() % 2 == 0)
                kill();
            else
                quit();
            if (!check())
                return false;
        }
        log("start");
        startRun();
        if (!check())
            return false;
        return rest();
    }

    std::string failure;
    bool traced = false; // the store and the library after every step, in the steps
    std::string steps() const { return m_log.str(); }

private:
    int below(int n) { return int(m_random() % unsigned(n)); }
    bool chance(int percent) { return below(100) < percent; }
    int photo() { return below(photoCount); }
    QStringList somePhotos(std::set<int>* chosen)
    {
        const int count = 1 + below(photoCount);
        QStringList ids;
        while (int(chosen->size()) < count)
            chosen->insert(photo());
        for (int i : *chosen)
            ids.append(photoID(i));
        return ids;
    }
    void log(const std::string& what) { m_log << "  " << what << '\n'; }

    void judged(int i, std::optional<int> stars, std::optional<bool> mark)
    {
        Expected& expected = m_expected[size_t(i)];
        if (stars) {
            expected.stars = expected.starsAtRest = {*stars};
            expected.history.insert(*stars);
        }
        if (mark)
            expected.mark = expected.markAtRest = {*mark};
        expected.busy = true;
    }

    // One of the user's judgements, chosen by a roll below 33: a key, a bulk
    // key or unrating, a mark or toggle, a bulk mark.
    void judge(int roll)
    {
        Run& run = *m_run;
        if (roll < 14) {
            const int i = photo(), stars = below(6);
            log("key " + std::to_string(stars) + " on " + std::to_string(i));
            if (run.judgements->rate(photoID(i), stars))
                judged(i, stars, std::nullopt);
        } else if (roll < 22) {
            std::set<int> chosen;
            const QStringList ids = somePhotos(&chosen);
            const bool unrate = chance(20);
            const int stars = below(6);
            log((unrate ? std::string("unrate ") : "bulk key " + std::to_string(stars) + " on ")
                + std::to_string(chosen.size()) + " photos");
            // Unrating a photo that is not rated leaves the store as it was,
            // but the library is brought to no stars: another program's
            // rating the program has not taken yet may stay or go.
            std::set<int> rated;
            for (int i : chosen)
                if (!unrate || storeValue(i).rated)
                    rated.insert(i);
            const auto answer = run.judgements->rateMany(ids, unrate ? std::nullopt : std::optional<double>(stars));
            // Kept from the moment its note is on file, a few milliseconds
            // after the key: a kill in between may lose it, which the
            // model's steps do not stand for.
            run.judgements->waitForBulkNotes();
            if (answer)
                for (int i : chosen) {
                    if (rated.contains(i)) {
                        judged(i, unrate ? 0 : stars, std::nullopt);
                    } else {
                        m_expected[size_t(i)].stars.insert(0);
                        m_expected[size_t(i)].starsAtRest.insert(0);
                        m_expected[size_t(i)].history.insert(0);
                        m_expected[size_t(i)].busy = true; // its write of no stars is out
                    }
                }
        } else if (roll < 28) {
            const int i = photo();
            if (chance(50)) {
                const bool mark = chance(50);
                log(std::string(mark ? "mark " : "unmark ") + std::to_string(i));
                if (run.judgements->setMarked(photoID(i), mark))
                    judged(i, std::nullopt, mark);
            } else {
                log("toggle the mark of " + std::to_string(i));
                if (const std::optional<bool> mark = run.judgements->toggleDeletion(photoID(i)))
                    judged(i, std::nullopt, *mark);
            }
        } else if (roll < 33) {
            std::set<int> chosen;
            const QStringList ids = somePhotos(&chosen);
            const bool mark = chance(55);
            log(std::string(mark ? "bulk mark " : "bulk unmark ") + std::to_string(chosen.size()) + " photos");
            const auto answer = run.judgements->markMany(ids, mark);
            run.judgements->waitForBulkNotes();
            if (answer)
                for (int i : chosen)
                    judged(i, std::nullopt, mark);
        }
    }

    void oneStep()
    {
        Run& run = *m_run;
        const int roll = below(100);
        if (roll < 33) {
            killAtSave(chance(10));
            judge(roll);
        } else if (roll < 43) {
            log("a write lands");
            run.service.land();
            test::TestClock::settle();
        } else if (roll < 46) {
            longSpell();
        } else if (roll < 50) {
            log("a write lands but for ratings the library could not take this time");
            run.service.landInPart(m_random);
            test::TestClock::settle();
        } else if (roll < 55) {
            log("a write is refused");
            run.service.refuse(m_random);
            test::TestClock::settle();
        } else if (roll < 58) {
            m_disk.readOnly = !m_disk.readOnly;
            m_disk.catalogueReadOnly = m_disk.readOnly && chance(50);
            log(m_disk.catalogueReadOnly ? "the library folder and its catalogue turn read-only"
                    : m_disk.readOnly    ? "the library folder turns read-only"
                                         : "the library folder is writable again");
        } else if (roll < 60) {
            m_disk.answersAtOnce = !m_disk.answersAtOnce;
            log(m_disk.answersAtOnce ? "the library answers writes at once" : "the library's writes wait");
        } else if (roll < 69) {
            static const double spells[] = {0.05, 0.2, 0.35, 0.6, 1.0, 2.5};
            const double spell = spells[below(6)];
            log("time passes: " + std::to_string(spell) + " s");
            m_clock.advance(spell);
            if (spell >= 0.3)
                seen();
        } else if (roll < 73) {
            log("a turn");
            test::TestClock::settle();
        } else if (roll < 80) {
            otherEdit(&run.service);
        } else if (roll < 85) {
            std::vector<std::pair<int, int>> rows;
            std::set<int> chosen;
            somePhotos(&chosen);
            for (int i : chosen)
                rows.emplace_back(i, below(6));
            const std::optional<int> batches = chance(30) ? std::optional<int>(1 + below(3)) : std::nullopt;
            log("a peer's merge of " + std::to_string(rows.size()) + " ratings"
                + (batches ? ", stopped after " + std::to_string(*batches) + " batch(es)" : std::string()));
            const double stamp = Clock::now() + 1000 + ++m_merges;
            const std::set<int> rated = run.merge(rows, stamp, batches);
            for (const auto& [i, stars] : rows) {
                if (!rated.contains(i))
                    continue;
                judged(i, stars, std::nullopt);
                if (const std::optional<int> edit = m_expected[size_t(i)].unseenEdit) {
                    m_expected[size_t(i)].stars.insert(*edit);
                    m_expected[size_t(i)].starsAtRest.insert(*edit);
                }
            }
        } else if (roll < 87) {
            log("the exchange stops");
            run.stop();
        } else if (roll < 89) {
            log("the library is reloaded");
            run.library->reload();
            test::TestClock::settle();
        } else if (roll < 93) {
            kill();
        } else if (roll < 96) {
            quit();
        } else if (roll < 98) {
            owedOverEdited();
        } else {
            restWithoutRestart();
        }
        if (m_atSave) {
            log("killed the instant the store kept it");
            kill(std::exchange(m_atSave, std::nullopt));
        }
        QObject::disconnect(m_saving);
    }

    // The notes a kill leaves now.
    std::map<QString, std::optional<QByteArray>> notesLeft()
    {
        NativeMemory::waitForWrites();
        std::map<QString, std::optional<QByteArray>> left;
        for (const QString& name : noteFiles())
            left[name] = read(name);
        return left;
    }

    // When armed, the step's last judgement save is the last thing the run
    // does: what happens after it in the same turn is lost with the process.
    // The last, not the first: a key can store the slices of a bulk key still
    // under way for its photos before its own save, and a process that died
    // at the first would not have made the second.
    void killAtSave(bool armed)
    {
        m_atSave.reset();
        if (armed)
            m_saving
                = QObject::connect(m_run->judgements.get(), &Judgements::saved, [this] { m_atSave = notesLeft(); });
    }

    void otherEdit(ModelLibrary* service)
    {
        const int i = photo();
        Expected& expected = m_expected[size_t(i)];
        if (service && chance(20)) {
            // Nothing another program chose: whatever the library shows of
            // the photo, ours or not taken yet, changes no expectation.
            log("a sync client touches the sidecar of " + std::to_string(i));
            service->touch(i);
        } else if (chance(60)) {
            const int stars = below(6);
            log("another program rates " + std::to_string(i) + " " + std::to_string(stars));
            if (service)
                service->edit(i, stars);
            else
                m_disk.ratings[size_t(i)] = stars;
            expected.stars.insert(stars);
            if (expected.history.contains(stars))
                expected.starsAtRest.insert(expected.overridden.cbegin(), expected.overridden.cend());
            expected.history.insert(stars);
            expected.unseenEdit = stars;
            if (expected.busy)
                expected.starsAtRest.insert(stars);
            else
                expected.starsAtRest = {stars};
        } else {
            const bool mark = chance(50);
            log(std::string("another program ") + (mark ? "adds " : "takes ") + std::to_string(i)
                + (mark ? " to" : " out of") + " the deletion album");
            if (service)
                service->editMark(i, mark);
            else
                m_disk.setMark(photoID(i), mark);
            expected.mark.insert(mark);
            if (expected.busy)
                expected.markAtRest.insert(mark);
            else
                expected.markAtRest = {mark};
        }
    }

    void startRun()
    {
        if (!m_store)
            m_store = ModelContainer::open(JudgementSchema::schema(),
                                           {m_folder.filePath(QStringLiteral("corvellane.store")), false});
        m_run = std::make_unique<Run>(m_folder.path(), m_disk, m_settings, m_store.get());
        openReader();
        test::TestClock::settle();
        seen();
    }

    // The library's changes so far have been shown to the program.
    void seen()
    {
        for (Expected& expected : m_expected)
            expected.unseenEdit.reset();
    }

    // The process dies: what it wrote stays as it was, and a write under way
    // may have landed in part.
    void kill(std::optional<std::map<QString, std::optional<QByteArray>>> atSave = std::nullopt)
    {
        const bool partly = !atSave && chance(50);
        if (!atSave)
            log(partly ? "killed while a write lands" : "killed");
        if (partly)
            m_run->service.landPartly(m_random);
        const std::map<QString, std::optional<QByteArray>> left = atSave ? std::move(*atSave) : notesLeft();
        closeReader();
        m_run.reset();
        NativeMemory::waitForWrites();
        test::TestClock::settle();
        for (const auto& [name, bytes] : left)
            write(name, bytes);
    }

    // The window closes: the exchange stops, the library's queue is given a
    // bounded while, the remembered state is written, and the rest is given up.
    void quit()
    {
        const int landing = below(4);
        log("quit, " + std::to_string(landing) + " write(s) landing first");
        m_run->stop();
        test::TestClock::settle();
        for (int i = 0; i < landing; ++i) {
            m_run->service.land();
            test::TestClock::settle();
        }
        m_run->library->flushNativeNow();
        m_run->memory->flush();
        closeReader();
        m_run.reset();
        test::TestClock::settle();
    }

    // A long spell in which the library refuses every write, ratings and
    // deletion marks alike: at once (its folder and catalogue read-only), or
    // a turn or a few after each is asked (its catalogue locked), when the
    // catch-up has moved on a slice or more, so a round meets refusals of its
    // own writes. Retries fall due meanwhile, round after round. The user may
    // judge first; after that every write is the catch-up's: a round sends
    // each photo at most once, and however many go by, the notes of
    // unfinished writes gain no more for a photo than the lines saying it is
    // owed and why.
    void longSpell()
    {
        Run& run = *m_run;
        const bool atOnce = chance(50);
        const int passes = 12 + below(24);
        log(std::string("the library refuses every write, ") + (atOnce ? "at once" : "late") + ", for "
            + std::to_string(passes) + " spells of time");
        const bool answeredAtOnce = m_disk.answersAtOnce;
        m_disk.answersAtOnce = false;
        m_disk.readOnly = m_disk.catalogueReadOnly = atOnce;
        m_disk.refusesLate = !atOnce;
        // The write under way was asked before: it is refused now.
        run.service.refuse(m_random);
        test::TestClock::settle();
        for (int n = below(4); n > 0; --n)
            judge(below(33));
        // A merge's mirror sends the rest of its stars now; they, a bulk
        // key's slices and the user's writes are answered before the count.
        run.stop();
        std::map<QString, std::map<QString, int>> before;
        const QStringList journals{QStringLiteral("unfinished-ratings"), QStringLiteral("unfinished-marks")};
        bool held = quietDown();
        if (held) {
            for (const QString& journal : journals)
                before[journal] = journalLines(read(journal));
            run.service.countSends(true);
        }
        for (int pass = 0; held && pass < passes; ++pass) {
            // Shorter than the first wait for a retry, so at most one round
            // begins in a pass, after the last one's writes were answered.
            m_clock.advance(0.5 * (1 + below(8)));
            seen();
            held = quietDown();
        }
        const ModelLibrary::MostSent most = run.service.mostSent();
        if (held && most.times > 1)
            held = fail("photo " + std::to_string(most.photo) + "'s " + (most.mark ? "deletion mark" : "rating")
                        + " was sent " + std::to_string(most.times) + " times in round " + std::to_string(most.round)
                        + " of the catch-up (of " + std::to_string(run.service.rounds()) + " in the spell)");
        for (const QString& journal : journals) {
            for (const auto& [id, lines] : journalLines(read(journal))) {
                const auto earlier = before[journal].find(id);
                const int gained = lines - (earlier == before[journal].end() ? 0 : earlier->second);
                if (held && gained > 2)
                    held = fail(journal.toStdString() + " holds " + std::to_string(lines) + " lines of photo "
                                + std::to_string(photoIndex(id)) + " after " + std::to_string(run.service.rounds())
                                + " round(s) of refusals, " + std::to_string(gained) + " more than before them");
            }
        }
        run.service.countSends(false);
        m_disk.readOnly = m_disk.catalogueReadOnly = m_disk.refusesLate = false;
        m_disk.answersAtOnce = answeredAtOnce;
        log("the library takes writes again");
        if (!held)
            m_stepFailed = true;
    }

    // Turns go by until no write is out or queued, nor a bulk key's or a
    // merge's slice left, twice running: a round still under way queues more.
    bool quietDown()
    {
        Run& run = *m_run;
        for (int round = 0, quiet = 0; round < 200; ++round) {
            test::TestClock::settle();
            const bool busy = run.service.writing() || run.library->hasPendingWrites()
                || run.judgements->isJudgingInBulk() || read(QStringLiteral("merged-ratings"));
            quiet = busy ? 0 : quiet + 1;
            if (quiet == 2)
                return true;
        }
        return fail("the refused writes never stopped");
    }

    void whileStopped()
    {
        if (chance(40))
            otherEdit(nullptr);
        // Drawn apart, so the sequences play the steps they always played.
        if (m_downRandom() % 2 == 0)
            editWhileDown();
    }

    // Another program rates a photo while the program is down, after a kill
    // at any moment of a landing or a quit, with stars the photo never held
    // since the last rest: whatever write of ours is left to send again was
    // made over other stars, so the edit is newer than every judgement it
    // could carry and is what the store and the library hold at rest. So is
    // one of a photo a bulk key a kill left part way had still to store: the
    // rest is the judgement made at the key, older than the edit. A peer's
    // merge still to be handed on is a judgement the next start makes anew.
    void editWhileDown()
    {
        const int i = int(m_downRandom() % photoCount);
        const QString id = photoID(i);
        if (const std::optional<QByteArray> merged = read(QStringLiteral("merged-ratings"));
            merged && merged->contains(id.toUtf8()))
            return;
        Expected& expected = m_expected[size_t(i)];
        std::vector<int> fresh;
        for (int stars = 0; stars <= 5; ++stars)
            if (!expected.history.contains(stars))
                fresh.push_back(stars);
        if (fresh.empty())
            return;
        const int stars = fresh[size_t(m_downRandom() % fresh.size())];
        log("while the program is down another program rates " + std::to_string(i) + " " + std::to_string(stars)
            + ", never held since the last rest");
        m_disk.ratings[size_t(i)] = stars;
        expected.stars.insert(stars);
        expected.history.insert(stars);
        expected.overridden.insert(expected.starsAtRest.cbegin(), expected.starsAtRest.cend());
        expected.starsAtRest = {stars};
    }

    // Everything lands and the quiet spells end.
    bool settleFully()
    {
        for (int round = 0; round < 400; ++round) {
            Run& run = *m_run;
            const bool busy = run.service.writing() || run.library->hasPendingWrites()
                || !run.library->unfinishedRatingWrites().isEmpty() || !run.library->unfinishedMarkWrites().isEmpty()
                || read(QStringLiteral("merged-ratings"));
            if (!busy) {
                m_clock.advance(3);
                NativeMemory::waitForWrites();
                test::TestClock::settle();
                if (!run.service.writing() && !run.library->hasPendingWrites())
                    return true;
            }
            run.service.land();
            m_clock.advance(0.4);
        }
        return fail("the writes never came to rest");
    }

    // At rest the library agrees with the store, and the store holds what is
    // due once every write has landed.
    bool rest()
    {
        log("at rest");
        // Writable again: what was owed meanwhile lands with the retries.
        m_disk.readOnly = m_disk.catalogueReadOnly = false;
        if (!settleFully() || !check())
            return false;
        // Everything seen back is remembered: nothing is left noted.
        const QStringList notes = noteFiles();
        for (const QString& note : notes.first(notes.size() - 1))
            if (read(note))
                return fail(note.toStdString() + " is left at rest");
        for (int i = 0; i < photoCount; ++i) {
            const StoreValue stored = storeValue(i);
            if (m_unreadable)
                return false;
            Expected& expected = m_expected[size_t(i)];
            std::ostringstream out;
            if (!expected.starsAtRest.contains(stored.stars))
                out << "photo " << i << " holds " << stored.stars << " stars at rest, not "
                    << describe(expected.starsAtRest);
            else if (!expected.markAtRest.contains(stored.marked))
                out << "photo " << i << (stored.marked ? " is" : " is not") << " marked at rest";
            else if (m_disk.ratings[size_t(i)] != stored.stars)
                out << "photo " << i << ": the library holds " << m_disk.ratings[size_t(i)] << " stars, the store "
                    << stored.stars;
            else if (m_disk.album.contains(photoID(i)) != stored.marked)
                out << "photo " << i << ": the library's album and the store disagree on its mark";
            if (!out.str().empty())
                return fail(out.str());
            expected = {{stored.stars}, {stored.stars}, {stored.marked}, {stored.marked},
                        false,          std::nullopt,   {stored.stars},  {}};
        }
        return true;
    }

    // A rating owed while the folder cannot be written, then another program
    // rates the photo otherwise: between the key and its refusal, while the
    // program is closed (quit or killed), or while the retry that lands it is
    // under way. That rating is newer than the judgement owed: it is what the
    // store and the library hold at rest. A touch changes nothing.
    void owedOverEdited()
    {
        if (!rest()) {
            m_stepFailed = true;
            return;
        }
        const int i = photo();
        const int before = m_disk.ratings[size_t(i)];
        int stars = below(6), edited = below(6);
        while (stars == before)
            stars = below(6);
        while (edited == before || edited == stars)
            edited = below(6);
        const int when = below(4);
        static const char* const moments[] = {"between the key and its refusal", "while the program is closed (quit)",
                                              "while the program is closed (killed)", "while its retry lands"};
        log("owed " + std::to_string(stars) + " on " + std::to_string(i) + " over " + std::to_string(before)
            + ", another program rates it " + std::to_string(edited) + " " + moments[when]);
        m_disk.answersAtOnce = false;
        // Refused late when the edit comes before the refusal, else at once.
        m_disk.refusesLate = when == 0;
        m_disk.readOnly = m_disk.catalogueReadOnly = when != 0;
        if (!m_run->judgements->rate(photoID(i), stars))
            return;
        judged(i, stars, std::nullopt);
        Expected& expected = m_expected[size_t(i)];
        expected.stars = {before, stars, edited};
        if (when == 0) {
            m_run->service.edit(i, edited);
            if (chance(50))
                m_run->service.touch(i);
        }
        if (!quietDown()) {
            m_stepFailed = true;
            return;
        }
        m_clock.advance(0.5);
        if (when == 1 || when == 2) {
            if (when == 1)
                quit();
            else
                kill();
            m_disk.ratings[size_t(i)] = edited;
            if (chance(50))
                m_disk.readOnly = m_disk.catalogueReadOnly = false;
            log("start");
            startRun();
        }
        m_disk.refusesLate = false;
        if (when == 3) {
            // The retry's write waits in the library's queue while the edit comes.
            m_disk.readOnly = m_disk.catalogueReadOnly = false;
            for (int round = 0; round < 20 && !m_run->service.writing(); ++round) {
                m_clock.advance(1.0);
                test::TestClock::settle();
            }
            m_run->service.edit(i, edited);
        }
        expected.starsAtRest = {edited};
        expected.busy = false;
        if (!rest())
            m_stepFailed = true;
    }

    void restWithoutRestart()
    {
        if (!rest())
            m_stepFailed = true;
    }

    template<class T>
    static std::string describe(const std::set<T>& values)
    {
        std::ostringstream out;
        for (const T& value : values)
            out << (out.str().empty() ? "" : " or ") << value;
        return out.str();
    }

    bool check()
    {
        if (m_stepFailed || m_unreadable)
            return false;
        if (!m_reader)
            return true;
        if (traced) {
            std::ostringstream line;
            line << "    store";
            for (int i = 0; i < photoCount; ++i) {
                const StoreValue stored = storeValue(i);
                line << ' ' << stored.stars << (stored.marked ? "x" : "");
            }
            line << "\n    library";
            for (int i = 0; i < photoCount; ++i)
                line << ' ' << m_disk.ratings[size_t(i)] << (m_disk.album.contains(photoID(i)) ? "x" : "");
            m_log << line.str() << '\n';
        }
        for (int i = 0; i < photoCount; ++i) {
            const StoreValue stored = storeValue(i);
            if (m_unreadable)
                return false;
            const Expected& expected = m_expected[size_t(i)];
            if (!expected.stars.contains(stored.stars))
                return fail("photo " + std::to_string(i) + " holds " + std::to_string(stored.stars) + " stars, not "
                            + describe(expected.stars));
            if (!expected.mark.contains(stored.marked))
                return fail("photo " + std::to_string(i) + (stored.marked ? " is marked" : " is not marked")
                            + " for deletion");
        }
        return true;
    }

    bool fail(const std::string& why)
    {
        if (failure.empty())
            failure = why;
        return false;
    }

    // The store as another program reads it: a lock of the program's is
    // waited out, and a read that fails fails the sequence, never passing for
    // a photo without stars or mark.
    void openReader()
    {
        closeReader();
        m_reader = std::make_unique<test::RawSqlite>(m_folder.filePath(QStringLiteral("corvellane.store")),
                                                     test::RawSqlite::Mode::readOnly);
        if (!m_reader->isOpen())
            unreadable("cannot open the store: " + m_reader->message());
    }
    void closeReader() { m_reader.reset(); }
    void unreadable(const std::string& why)
    {
        fail(why);
        m_unreadable = true;
    }
    StoreValue storeValue(int i)
    {
        StoreValue value;
        if (!m_reader || !m_reader->isOpen()) {
            unreadable("the store is read with no connection");
            return value;
        }
        sqlite3* db = m_reader->handle();
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT isRated, weight, markedForDeletion FROM Review WHERE assetID = ?1", -1,
                               &statement, nullptr)
            != SQLITE_OK) {
            unreadable("cannot read the store: " + m_reader->message());
            return value;
        }
        const QByteArray id = photoID(i).toUtf8();
        sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        // No row: a photo never judged.
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            value.stars
                = sqlite3_column_int(statement, 0) != 0 ? int(std::lround(sqlite3_column_double(statement, 1))) : 0;
            value.marked = sqlite3_column_int(statement, 2) != 0;
            value.rated = sqlite3_column_int(statement, 0) != 0;
        } else if (rc != SQLITE_DONE) {
            unreadable("cannot read photo " + std::to_string(i) + " from the store: " + m_reader->message());
        }
        sqlite3_finalize(statement);
        // A bulk key is kept whole from its key on: the photos it has not
        // stored yet are in its journal, stored by this run or the next.
        for (const BulkJournal::Entry& entry :
             BulkJournal::read(m_folder.filePath(QStringLiteral("bulk-judgements")))) {
            if (!entry.ids.contains(photoID(i)))
                continue;
            if (!entry.rating) {
                value.marked = entry.deleted;
            } else if (entry.value) {
                value.stars = int(std::lround(std::clamp(*entry.value, 0.0, 5.0)));
                value.rated = true;
            } else if (value.rated) {
                value.stars = 0;
                value.rated = false;
            }
        }
        return value;
    }

    std::optional<QByteArray> read(const QString& name) const
    {
        QFile file(QDir(m_folder.path()).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    void write(const QString& name, const std::optional<QByteArray>& bytes) const
    {
        const QString path = QDir(m_folder.path()).filePath(name);
        QFile::remove(path);
        if (!bytes)
            return;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(*bytes);
    }

    unsigned m_seed;
    std::mt19937 m_random;
    std::mt19937 m_downRandom; // edits made while the program is down
    Settings& m_settings;
    test::TestClock m_clock;
    QTemporaryDir m_folder;
    LibraryDisk m_disk;
    std::array<Expected, photoCount> m_expected;
    std::unique_ptr<ModelContainer> m_store;
    std::unique_ptr<Run> m_run;
    std::unique_ptr<test::RawSqlite> m_reader;
    int m_merges = 0;
    bool m_stepFailed = false; // a rest's or a spell's own checks failed
    bool m_unreadable = false;
    QMetaObject::Connection m_saving;
    std::optional<std::map<QString, std::optional<QByteArray>>> m_atSave;
    std::ostringstream m_log;
};

// Shards, each its own test, run side by side: 2,000 sequences in a release
// build, 25 a shard, so a shard stays well inside the tests' time on two cores
// of a machine under a load of twenty (50 a shard took over two minutes
// there); under the sanitizers, where a sequence costs over ten times as much
// and shards run side by side slow each other further, 20, one a shard: the
// release build plays the thousands, this build looks for memory faults.
// CORVELLANE_MIRROR_SEQUENCES=N runs N a shard; CORVELLANE_MIRROR_FIRST=N
// starts at sequence N instead of 0, so each run can try sequences never
// tried before.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned shardCount = 20;
constexpr unsigned defaultSequencesPerShard = 1;
#else
constexpr unsigned shardCount = 80;
constexpr unsigned defaultSequencesPerShard = 25;
#endif

unsigned sequencesPerShard()
{
    bool given = false;
    const int count = qEnvironmentVariableIntValue("CORVELLANE_MIRROR_SEQUENCES", &given);
    return given && count > 0 ? unsigned(count) : defaultSequencesPerShard;
}

std::optional<unsigned> sequenceVariable(const char* name)
{
    bool given = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&given);
    return given ? std::optional<unsigned>(value) : std::nullopt;
}

class LibraryMirrorModel : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(LibraryMirrorModel, EveryJudgementOutlivesTheWritesStopsKillsAndRestarts)
{
    // The same order of every set and map in each process: a sequence plays
    // alike whenever it is run.
    QHashSeed::setDeterministicGlobalSeed();
    Settings settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128));
    unsigned count = sequencesPerShard();
    unsigned first = sequenceVariable("CORVELLANE_MIRROR_FIRST").value_or(0) + GetParam() * count;
    const std::optional<unsigned> chosen = sequenceVariable("CORVELLANE_MIRROR_SEED");
    if (chosen) {
        if (GetParam() != 0)
            GTEST_SKIP() << "sequence " << *chosen << " runs in the first shard";
        first = *chosen;
        count = 1;
    }
    int failed = 0;
    for (unsigned n = 0; n < count; ++n) {
        const unsigned seed = first + n;
        MirrorModel model(seed, settings);
        model.traced = chosen.has_value();
        const bool held = model.play();
        if (chosen)
            std::printf("sequence %u:\n%s", seed, model.steps().c_str());
        if (held)
            continue;
        // The first few failures in full; the count says how common they are.
        if (++failed <= 2)
            ADD_FAILURE() << "sequence " << seed << " (CORVELLANE_MIRROR_SEED=" << seed
                          << " plays it again): " << model.failure << "\nsteps:\n"
                          << model.steps();
    }
    EXPECT_EQ(failed, 0) << "of " << count << " sequences from " << first;
}

INSTANTIATE_TEST_SUITE_P(Shards, LibraryMirrorModel, ::testing::Range(0u, shardCount));

} // namespace
} // namespace corvellane::mirrormodel
