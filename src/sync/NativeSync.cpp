#include "sync/NativeSync.h"

#include "model/Fingerprint.h"
#include "model/Review.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "sync/NativeMemory.h"
#include "sync/SyncLog.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace corvellane {

void NativeSync::apply(const PhotoLibrary::NativeSnapshot& snapshot, ModelContext* context, NativeMemory& memory,
                       const std::function<void()>& dealt)
{
    if (!context) {
        if (dealt)
            dealt();
        return;
    }
    // A reference, not a copy: a copy would share the remembered ratings and
    // make taking in this snapshot copy them all.
    const NativeMemory::State& remembered = memory.load();
    // Nothing remembered yet (a first start): stars found in the library are
    // taken for photos not rated here, so ratings other programs left in the
    // sidecars show; a rating made here is kept, as nothing tells which is newer.
    const bool firstLook = !remembered.ratings.has_value();

    // Photos an earlier run took in and may have been killed before it
    // remembered: what the library shows now is compared with nothing, as
    // another program may have returned them to the state remembered. Each
    // stays noted, in the store's and the memory's turn, until remembered.
    QSet<QString> takenRatings;
    QSet<QString> takenMarks;
    auto overwritten = [&](const QString& id) {
        return snapshot.overwritten.contains(id) || memory.unsettledRatings().contains(id);
    };

    // A full snapshot settles them all: one it leaves out is gone from the
    // library or waits for a write of the store's value.
    if (snapshot.isFull)
        takenRatings = memory.unsettledRatings();

    QHash<QString, int> changedRatings;
    for (auto it = snapshot.ratings.cbegin(); it != snapshot.ratings.cend(); ++it) {
        if (memory.unsettledRatings().contains(it.key()))
            takenRatings.insert(it.key());
        // Our own write seen back tells the store nothing: it was the store's
        // value when sent, and a value the store took since (a merge, a key)
        // is newer; taken as a change it would be stamped above that value.
        if (snapshot.echoes.contains(it.key()))
            continue;
        if (overwritten(it.key())) {
            changedRatings.insert(it.key(), it.value());
        } else if (firstLook) {
            if (it.value() >= 1)
                changedRatings.insert(it.key(), it.value());
        } else if (it.value() != remembered.ratings->value(it.key(), 0)) {
            changedRatings.insert(it.key(), it.value());
        }
    }
    // A mark held back (this program's writes of it not landed yet) is neither
    // taken nor remembered; one that is this program's own seen back is
    // remembered, not taken.
    QSet<QString> added = snapshot.deletionMarks - remembered.marks;
    QSet<QString> removed = remembered.marks - snapshot.deletionMarks;
    for (QSet<QString>* marks : {&added, &removed}) {
        marks->subtract(snapshot.heldMarks);
        marks->subtract(snapshot.markEchoes);
    }
    for (const QString& id : snapshot.marksOverwritten)
        (snapshot.deletionMarks.contains(id) ? added : removed).insert(id);
    takenMarks = memory.unsettledMarks() - snapshot.heldMarks;
    for (const QString& id : takenMarks - snapshot.markEchoes)
        (snapshot.deletionMarks.contains(id) ? added : removed).insert(id);

    QSet<QString> touched = added + removed;
    for (auto it = changedRatings.cbegin(); it != changedRatings.cend(); ++it)
        touched.insert(it.key());

    if (!touched.isEmpty()) {
        const FetchResult<Review> found = context->fetchWhereIn<Review>(Review::AssetID, touched);
        if (!found.ok()) {
            // Read as none, new Reviews would stand beside the unseen ones.
            Log::error(LogCategory::sync,
                       QStringLiteral("the library's ratings and marks wait: the reviews could not be read: %1")
                           .arg(found.error->message));
            if (dealt)
                dealt();
            return;
        }
        QHash<QString, Review*> index = Review::mapByAssetID(found.objects);
        auto reviewFor = [&](const QString& id) {
            Review*& review = index[id];
            if (!review) {
                auto made = std::make_unique<Review>(id);
                // Older than any judgement: a rating made on another device wins.
                made->setUpdatedAt(Fingerprint::distantPast);
                review = context->insert(std::move(made));
            }
            return review;
        };

        for (auto it = changedRatings.cbegin(); it != changedRatings.cend(); ++it) {
            if (it.value() >= 1) {
                if (firstLook && !overwritten(it.key())) {
                    if (Review* existing = index.value(it.key()); existing && existing->isRated())
                        continue;
                }
                reviewFor(it.key())->adoptNativeStars(it.value());
            } else if (Review* existing = index.value(it.key())) {
                existing->adoptNativeStars(it.value());
            } else {
                continue;
            }
            takenRatings.insert(it.key());
        }
        for (const QString& id : added) {
            Review* existing = index.value(id);
            if (existing && existing->markedForDeletion())
                continue;
            reviewFor(id)->setMarkedForDeletion(true);
            takenMarks.insert(id);
        }
        for (const QString& id : removed) {
            if (Review* existing = index.value(id)) {
                existing->setMarkedForDeletion(false);
                takenMarks.insert(id);
            }
        }
    }
    // Noted before the store keeps them: a kill between the two must not
    // leave a change kept and neither remembered nor noted.
    memory.noteTaken(takenRatings, takenMarks);

    if (!touched.isEmpty()) {
        if (context->hasChanges()) {
            if (const std::optional<StoreError> error = context->save()) {
                Log::error(
                    LogCategory::sync,
                    QStringLiteral("the library's ratings and marks could not be stored: %1").arg(error->message));
                // Undone, the views show what the store holds, and the state
                // stays unremembered so the change is applied again later.
                if (const std::optional<StoreError> unread = context->rollback())
                    Log::error(
                        LogCategory::sync,
                        QStringLiteral("the library's ratings and marks could not be undone: %1").arg(unread->message));
                if (dealt)
                    dealt();
                return;
            }
        }
    }

    QSet<QString> marks = snapshot.deletionMarks;
    for (const QString& id : snapshot.heldMarks) {
        if (remembered.marks.contains(id))
            marks.insert(id);
        else
            marks.remove(id);
    }
    if (!context->isOwing()) {
        memory.rememberChanges(snapshot.ratings, marks);
        if (dealt)
            dealt();
        return;
    }
    // The save is owed to the store's own writer: remembered once it lands,
    // never should it fail, so the next snapshot or start takes the change
    // in again. Snapshots applied meanwhile wait behind it, in their order.
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    const auto ended = [connections, alive = memory.lifetime(), dealt](const std::function<void()>& then) {
        QObject::disconnect(connections->first);
        QObject::disconnect(connections->second);
        if (!*alive)
            return;
        if (then)
            then();
        if (dealt)
            dealt();
    };
    connections->first = QObject::connect(context, &ModelContext::owedSaved, context,
                                          [ended, &memory, ratings = snapshot.ratings, marks] {
                                              ended([&] { memory.rememberChanges(ratings, marks); });
                                          });
    connections->second = QObject::connect(
        context, &ModelContext::owedFailed, context, [ended, changed = !touched.isEmpty()](const StoreError& error) {
            ended([&] {
                if (changed)
                    Log::error(
                        LogCategory::sync,
                        QStringLiteral("the library's ratings and marks could not be stored: %1").arg(error.message));
            });
        });
}

void NativeSync::attach(PhotoLibrary& library, ModelContext* context, NativeMemory& memory, std::function<bool()> alive)
{
    // Snapshots applied whose state waits for the file, in order.
    struct Waiting
    {
        quint64 version;
        quint64 generation;
    };
    auto waiting = std::make_shared<std::deque<Waiting>>();
    QPointer<PhotoLibrary> photos(&library);
    library.onNativeSnapshot
        = [photos, context, &memory, waiting, alive = std::move(alive)](const PhotoLibrary::NativeSnapshot& snapshot) {
              if ((alive && !alive()) || !photos)
                  return;
              // The library's notes of the writes this snapshot saw back go
              // once the state that holds it is on file (or it was given up).
              const quint64 generation = photos->snapshotGeneration();
              apply(snapshot, context, memory, [photos, &memory, waiting, generation] {
                  if (!photos)
                      return;
                  if (memory.written() >= memory.version())
                      photos->rememberedThrough(generation);
                  else
                      waiting->push_back({memory.version(), generation});
              });
          };
    memory.onWritten = [photos, waiting](quint64 version) {
        std::optional<quint64> through;
        while (!waiting->empty() && waiting->front().version <= version) {
            through = waiting->front().generation;
            waiting->pop_front();
        }
        if (through && photos)
            photos->rememberedThrough(*through);
    };
}

} // namespace corvellane
