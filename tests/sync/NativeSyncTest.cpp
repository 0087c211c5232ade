#include "sync/NativeSync.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "photos/Judgements.h"
#include "platform/system/Clock.h"
#include "platform/system/Settings.h"
#include "support/CommitHold.h"
#include "support/StoreTestSupport.h"
#include "support/TestClock.h"
#include "support/WaitUntil.h"
#include "sync/NativeMemory.h"

#include <QFile>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace corvellane {
namespace {

using Snapshot = PhotoLibrary::NativeSnapshot;

// The next representable time after `t`.
double after(double t)
{
    return std::nextafter(t, std::numeric_limits<double>::infinity());
}

Snapshot snapshot(QHash<QString, int> ratings, QSet<QString> marks, bool isFull = true)
{
    Snapshot s;
    s.ratings = std::move(ratings);
    s.isFull = isFull;
    s.deletionMarks = std::move(marks);
    return s;
}

// The store and the remembered state as files in one folder; `relaunch()`
// makes new objects over the same files, as the next start of the program does.
class NativeSyncTest : public test::StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        memory = std::make_unique<NativeMemory>(statePath(), settings);
    }

    void TearDown() override
    {
        memory.reset();
        clock.settle();
    }

    QString statePath() const { return folder.filePath(NativeMemory::fileName); }

    void relaunch()
    {
        memory.reset();
        container.reset();
        clock.settle();
        container = open();
        ASSERT_TRUE(container);
        context = container->mainContext();
        memory = std::make_unique<NativeMemory>(statePath(), settings);
    }

    // The process dies: the files stay as they are now, the state waiting for
    // its write included (an ending program would write it).
    void killAndRestart()
    {
        NativeMemory::waitForWrites();
        std::map<QString, std::optional<QByteArray>> left;
        for (const QString& name :
             {NativeMemory::fileName, NativeMemory::takenRatingsName, NativeMemory::takenMarksName}) {
            QFile file(folder.filePath(name));
            left[name] = file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt;
        }
        memory.reset();
        for (const auto& [name, bytes] : left) {
            QFile::remove(folder.filePath(name));
            QFile file(folder.filePath(name));
            if (bytes) {
                ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size());
            }
        }
        relaunch();
    }

    void apply(const Snapshot& s) { NativeSync::apply(s, context, *memory); }

    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id).objects;
        return found.empty() ? nullptr : found.front();
    }

    Review* rated(const QString& id, double weight, double updatedAt = 1'700'000'000.0)
    {
        Review* made = Review::upsert(id, context, [&](Review& r) {
            r.set(weight);
            r.setUpdatedAt(updatedAt);
        });
        EXPECT_FALSE(context->save());
        return made;
    }

    std::optional<NativeMemory::State> stateOnDisk() const
    {
        NativeMemory::waitForWrites();
        QFile file(statePath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return NativeMemory::decode(file.readAll());
    }

    test::TestClock clock;
    Settings settings{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
    std::unique_ptr<NativeMemory> memory;
};

// A first start: the library's stars show for photos not rated here (other
// programs' ratings in the sidecars), ratings made here stay, both members
// of the deletion album are marked; the state is written two seconds later.
TEST_F(NativeSyncTest, FirstStartTakesStarsOnlyWhereNothingIsRatedAndMarksTheAlbum)
{
    rated(QStringLiteral("judged"), 5);
    Review* unrated
        = Review::upsert(QStringLiteral("seen"), context, [](Review& r) { r.setUpdatedAt(1'600'000'000.0); });
    ASSERT_FALSE(context->save());

    apply(snapshot({{QStringLiteral("judged"), 3},
                    {QStringLiteral("other"), 4},
                    {QStringLiteral("seen"), 2},
                    {QStringLiteral("plain"), 0}},
                   {QStringLiteral("m1"), QStringLiteral("m2")}));

    EXPECT_EQ(review(QStringLiteral("judged"))->stars(), 5);
    Review* other = review(QStringLiteral("other"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->stars(), 4);
    EXPECT_EQ(other->judgements(), 0);
    // A library-side change is stamped just above the Review's previous time
    // (a new Review's being the distant past): any judgement made on another
    // installation before it was seen still wins, the value it replaced does not.
    EXPECT_EQ(other->updatedAt(), after(Fingerprint::distantPast));
    EXPECT_EQ(unrated->stars(), 2);
    EXPECT_EQ(unrated->updatedAt(), after(1'600'000'000.0));
    EXPECT_EQ(review(QStringLiteral("plain")), nullptr);
    for (const QString& id : {QStringLiteral("m1"), QStringLiteral("m2")}) {
        ASSERT_TRUE(review(id)) << id.toStdString();
        EXPECT_TRUE(review(id)->markedForDeletion());
        EXPECT_FALSE(review(id)->isRated());
        EXPECT_EQ(review(id)->updatedAt(), Fingerprint::distantPast);
    }

    // Stored, not only in memory.
    relaunch();
    EXPECT_EQ(review(QStringLiteral("other"))->stars(), 4);
    EXPECT_TRUE(review(QStringLiteral("m2"))->markedForDeletion());
}

TEST_F(NativeSyncTest, TheStateIsWrittenTwoSecondsAfterTheLastChange)
{
    apply(snapshot({{QStringLiteral("a"), 3}, {QStringLiteral("b"), 0}}, {QStringLiteral("m")}));
    clock.advance(1.5);
    EXPECT_FALSE(stateOnDisk());
    apply(snapshot({{QStringLiteral("c"), 1}}, {QStringLiteral("m")}, false));
    clock.advance(1.9);
    EXPECT_FALSE(stateOnDisk()) << "each change restarts the wait";
    clock.advance(0.1);
    const auto written = stateOnDisk();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->ratings, (QHash<QString, int>{{QStringLiteral("a"), 3}, {QStringLiteral("c"), 1}}));
    EXPECT_EQ(written->marks, QSet<QString>{QStringLiteral("m")});
    QFile file(statePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml")) << "an XML property list";
}

TEST_F(NativeSyncTest, TheSameSnapshotTwiceTouchesNothing)
{
    const Snapshot s = snapshot({{QStringLiteral("a"), 3}}, {QStringLiteral("m")});
    apply(s);
    clock.advance(NativeMemory::writeDelay);
    ASSERT_TRUE(stateOnDisk());
    QSignalSpy saves(container.get(), &ModelContainer::didSave);
    apply(s);
    clock.settle();
    EXPECT_EQ(saves.count(), 0);
    EXPECT_FALSE(memory->hasPendingWrite());
    EXPECT_EQ(clock.pendingWakes(), 0);
}

// Once ratings are remembered, only what changed in the library since reaches the store.
TEST_F(NativeSyncTest, ChangesInTheLibraryReachTheStoreAndAreRemembered)
{
    rated(QStringLiteral("three"), 3);
    rated(QStringLiteral("judged"), 1);
    rated(QStringLiteral("kept"), 2);
    apply(snapshot({{QStringLiteral("three"), 3}, {QStringLiteral("judged"), 2}, {QStringLiteral("kept"), 2}},
                   {QStringLiteral("gone"), QStringLiteral("stays")}));
    ASSERT_EQ(review(QStringLiteral("judged"))->stars(), 1) << "a first look keeps the ratings made here";
    // The photo went to the trash here: its Review went with it.
    context->remove(review(QStringLiteral("gone")));
    ASSERT_FALSE(context->save());
    const qint64 judgements = review(QStringLiteral("three"))->judgements();
    const double stamp = review(QStringLiteral("three"))->updatedAt();

    // A partial snapshot: one photo set to 0, one new photo rated, one photo out of the album.
    apply(snapshot({{QStringLiteral("three"), 0}, {QStringLiteral("new"), 4}, {QStringLiteral("judged"), 5}},
                   {QStringLiteral("stays")}, false));
    Review* three = review(QStringLiteral("three"));
    EXPECT_FALSE(three->isRated());
    EXPECT_EQ(three->weight(), 3.0);
    EXPECT_EQ(three->judgements(), judgements);
    EXPECT_EQ(three->updatedAt(), after(stamp));
    Review* made = review(QStringLiteral("new"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->stars(), 4);
    EXPECT_EQ(made->updatedAt(), after(Fingerprint::distantPast));
    EXPECT_EQ(review(QStringLiteral("judged"))->stars(), 5);
    EXPECT_EQ(review(QStringLiteral("gone")), nullptr) << "no Review is made to unmark";
    EXPECT_TRUE(review(QStringLiteral("stays"))->markedForDeletion());

    clock.advance(NativeMemory::writeDelay);
    const auto written = stateOnDisk();
    ASSERT_TRUE(written);
    EXPECT_EQ(
        written->ratings,
        (QHash<QString, int>{{QStringLiteral("judged"), 5}, {QStringLiteral("kept"), 2}, {QStringLiteral("new"), 4}}))
        << "the photo the partial snapshot left out keeps its entry";
    EXPECT_EQ(written->marks, QSet<QString>{QStringLiteral("stays")});

    // The user rates "kept" 4 here; the library still shows 2 (unchanged): it stays 4.
    rated(QStringLiteral("kept"), 4);
    apply(snapshot({{QStringLiteral("kept"), 2}}, {QStringLiteral("stays")}, false));
    EXPECT_EQ(review(QStringLiteral("kept"))->stars(), 4);
}

// What was applied survives a relaunch: the next start applies only what
// changed in the library while the program was closed.
TEST_F(NativeSyncTest, TheRememberedStateSurvivesARelaunch)
{
    apply(snapshot({{QStringLiteral("a"), 2}, {QStringLiteral("b"), 3}}, {QStringLiteral("m")}));
    // Before its wait is over: the write is not lost at the end.
    relaunch();
    ASSERT_TRUE(stateOnDisk());
    rated(QStringLiteral("a"), 5); // judged here since
    clock.settle();
    QSignalSpy saves(container.get(), &ModelContainer::didSave);
    apply(snapshot({{QStringLiteral("a"), 2}, {QStringLiteral("b"), 1}}, {QStringLiteral("m")}));
    EXPECT_EQ(review(QStringLiteral("a"))->stars(), 5) << "an old library value must not override a judgement";
    EXPECT_EQ(review(QStringLiteral("b"))->stars(), 1);
    clock.settle();
    EXPECT_EQ(saves.count(), 1);
}

// The state is remembered only once the store kept the change: refused
// once, the same snapshot applies it when the store takes writes again.
TEST_F(NativeSyncTest, AChangeTheStoreRefusedIsAppliedAgainLater)
{
    apply(snapshot({{QStringLiteral("a"), 0}}, {}));
    clock.advance(NativeMemory::writeDelay);
    refuseReviewWrites();
    const Snapshot changed = snapshot({{QStringLiteral("a"), 4}}, {QStringLiteral("m")}, false);
    apply(changed);
    EXPECT_EQ(review(QStringLiteral("a")), nullptr) << "undone in memory too";
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(memory->hasPendingWrite());

    allowReviewWrites();
    apply(changed);
    ASSERT_TRUE(review(QStringLiteral("a")));
    EXPECT_EQ(review(QStringLiteral("a"))->stars(), 4);
    EXPECT_TRUE(review(QStringLiteral("m"))->markedForDeletion());
}

// Killed after the store took another program's change and before the state
// remembers it, the next start must not take the library's return to the
// remembered value for no change: store and library would disagree for good.
TEST_F(NativeSyncTest, AChangeTakenInAndNotRememberedIsComparedAfresh)
{
    const QString a = QStringLiteral("a"), m = QStringLiteral("m"), b = QStringLiteral("b");
    apply(snapshot({{a, 0}, {b, 2}}, {}));
    clock.advance(NativeMemory::writeDelay);
    ASSERT_TRUE(stateOnDisk());

    apply(snapshot({{a, 3}, {b, 4}}, {m}, false));
    ASSERT_EQ(review(a)->stars(), 3);
    ASSERT_TRUE(review(m)->markedForDeletion());
    killAndRestart();
    // While it was down, the other program put "a" and "m" back; "b" kept its change.
    apply(snapshot({{a, 0}, {b, 4}}, {}));
    EXPECT_FALSE(review(a)->isRated());
    EXPECT_FALSE(review(m)->markedForDeletion());
    EXPECT_EQ(review(b)->stars(), 4);

    // Remembered now: the notes go, and a later start compares as usual.
    rated(b, 1);
    clock.advance(NativeMemory::writeDelay);
    ASSERT_TRUE(stateOnDisk());
    clock.settle(); // the writer's report
    EXPECT_FALSE(QFile::exists(folder.filePath(NativeMemory::takenRatingsName)));
    EXPECT_FALSE(QFile::exists(folder.filePath(NativeMemory::takenMarksName)));
    killAndRestart();
    apply(snapshot({{a, 0}, {b, 4}}, {}));
    EXPECT_EQ(review(b)->stars(), 1) << "an unchanged library value must not override a judgement";
}

// Taken in while a merge batch of the sync holds the store, another program's
// change is owed: remembered once the owed save lands, and never should that
// save fail, so the next snapshot or start takes it in again. A failure of the
// library's own change is no judgement of the user's to be told of.
TEST_F(NativeSyncTest, AChangeTakenInWhileASaveIsOwedIsRememberedOnlyOnceStored)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    apply(snapshot({{a, 0}, {b, 0}}, {}));
    Judgements judging(context, nullptr);
    QSignalSpy told(&judging, &Judgements::saveFailed);
    const auto holdOwnWriter = [this](test::CommitHold& hold) {
        auto writer = std::make_unique<test::HeldWriter>(hold, [this, &hold] {
            std::unique_ptr<ModelContext> own = container->makeContext();
            own->insert(std::make_unique<Review>(QStringLiteral("merged")))->set(2);
            hold.holdThisThread();
            EXPECT_FALSE(own->save());
        });
        EXPECT_TRUE(hold.waitUntilHeld());
        return writer;
    };
    for (const bool lands : {true, false}) {
        SCOPED_TRACE(lands ? "the owed save lands" : "the owed save fails");
        const QString id = lands ? b : a;
        const quint64 version = memory->version();
        test::CommitHold hold;
        std::unique_ptr<test::HeldWriter> writer = holdOwnWriter(hold);
        apply(snapshot({{id, 4}}, {}, false));
        ASSERT_TRUE(context->isOwing());
        EXPECT_EQ(memory->version(), version) << "not remembered while owed";
        writer->join();
        if (!lands)
            refuseReviewWrites();
        ASSERT_TRUE(test::waitUntil([&] { return !context->isOwing(); }));
        if (!lands)
            allowReviewWrites();
        if (lands) {
            EXPECT_EQ(memory->version(), version + 1) << "remembered once stored";
            ASSERT_TRUE(review(id));
            EXPECT_EQ(review(id)->stars(), 4);
        } else {
            EXPECT_EQ(memory->version(), version);
            EXPECT_TRUE(!review(id) || !review(id)->isRated()) << "undone";
        }
    }
    EXPECT_EQ(told.size(), 0);

    // The library still shows what the failed save held: the next start takes
    // it in, once every note of what was remembered is settled too.
    clock.advance(NativeMemory::writeDelay);
    ASSERT_TRUE(stateOnDisk());
    clock.settle(); // the writer's report
    killAndRestart();
    apply(snapshot({{a, 4}, {b, 4}}, {}));
    ASSERT_TRUE(review(a));
    EXPECT_EQ(review(a)->stars(), 4);
    EXPECT_EQ(review(b)->stars(), 4);
}

TEST_F(NativeSyncTest, LegacySettingsAreTakenOverOnceAndRemoved)
{
    struct Case
    {
        const char* name;
        QVariantMap ratings;
        std::optional<QHash<QString, int>> expected;
    };
    const std::vector<Case> cases = {
        {"whole numbers",
         {{QStringLiteral("a"), 3}, {QStringLiteral("b"), 5}},
         QHash<QString, int>{{QStringLiteral("a"), 3}, {QStringLiteral("b"), 5}}},
        {"a fraction", {{QStringLiteral("a"), 3}, {QStringLiteral("b"), 2.5}}, std::nullopt},
        {"a text", {{QStringLiteral("a"), QStringLiteral("3")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings legacy{QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128)};
        legacy.setMap(NativeMemory::legacyRatingsKey, c.ratings);
        legacy.setStringList(NativeMemory::legacyMarksKey, {QStringLiteral("m")});
        QTemporaryDir dir;
        const QString path = dir.filePath(NativeMemory::fileName);
        {
            NativeMemory taken(path, legacy);
            EXPECT_EQ(taken.load().ratings, c.expected);
            EXPECT_EQ(taken.load().marks, QSet<QString>{QStringLiteral("m")});
            EXPECT_FALSE(legacy.contains(NativeMemory::legacyRatingsKey));
            EXPECT_FALSE(legacy.contains(NativeMemory::legacyMarksKey));
        }
        NativeMemory::waitForWrites();
        // Written, so the next start reads the file rather than the settings.
        legacy.setStringList(NativeMemory::legacyMarksKey, {QStringLiteral("other")});
        NativeMemory again(path, legacy);
        EXPECT_EQ(again.load().marks, QSet<QString>{QStringLiteral("m")});
    }
}

TEST_F(NativeSyncTest, FilesThatAreNoStateCountAsUnreadable)
{
    const NativeMemory::State state{QHash<QString, int>{{QStringLiteral("A/L0/001"), 4}, {QStringLiteral("é"), 1}},
                                    {QStringLiteral("x"), QStringLiteral("y")}};
    EXPECT_EQ(NativeMemory::decode(NativeMemory::encode(state)), state);
    const NativeMemory::State noRatings{std::nullopt, {}};
    EXPECT_EQ(NativeMemory::decode(NativeMemory::encode(noRatings)), noRatings);

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    const std::vector<std::pair<const char*, QByteArray>> bad = {
        {"empty", ""},
        {"not a property list", "hello"},
        {"cut short", NativeMemory::encode(state).left(60)},
        {"no marks", head + "<dict><key>ratings</key><dict/></dict></plist>"},
        {"marks not a list", head + "<dict><key>marks</key><string>x</string></dict></plist>"},
        {"a mark not text", head + "<dict><key>marks</key><array><integer>1</integer></array></dict></plist>"},
        {"a rating not a number",
         head
             + "<dict><key>marks</key><array/><key>ratings</key><dict><key>a</key><string>3</string></dict></dict></"
               "plist>"},
        {"a root that is a list", head + "<array/></plist>"},
    };
    for (const auto& [name, bytes] : bad)
        EXPECT_FALSE(NativeMemory::decode(bytes)) << name;

    // An unreadable file starts the state anew from the legacy settings (none here).
    QFile file(statePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage");
    file.close();
    EXPECT_EQ(memory->load(), NativeMemory::State{});
    apply(snapshot({{QStringLiteral("a"), 3}}, {}));
    clock.advance(NativeMemory::writeDelay);
    ASSERT_TRUE(stateOnDisk());
    EXPECT_EQ(stateOnDisk()->ratings, (QHash<QString, int>{{QStringLiteral("a"), 3}}));
}

} // namespace
} // namespace corvellane
