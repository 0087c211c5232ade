#include "sync/MergedStars.h"

#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/QueuedTurn.h"
#include "platform/system/Trace.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace corvellane {

MergedStars::MergedStars()
    : m_journal(std::make_shared<WriteJournal>(QStringLiteral("merged rating(s) not yet in the library")))
{
}

void MergedStars::open(const QString& path)
{
    m_journal->open(path);
}

void MergedStars::setSlice(qsizetype slice)
{
    m_slice = std::max<qsizetype>(1, slice);
}

QCoro::Task<> MergedStars::mirror(QStringList ids, ModelContext* context, PhotoLibrary* library,
                                  std::function<bool()> stopping) const
{
    // Held by the task: the owner may go while it waits for a turn.
    const std::shared_ptr<WriteJournal> journal = m_journal;
    const qsizetype slice = m_slice;
    QPointer<ModelContext> store(context);
    QPointer<PhotoLibrary> photos(library);
    qsizetype size = std::min(slice, firstSlice);
    for (qsizetype first = 0; first < ids.size(); first += size, size = std::min(slice, size * 2)) {
        if (first > 0) {
            QCoro::Task<> between = queuedTurn();
            co_await between;
        }
        if (!store || !photos)
            co_return;
        const bool rest = stopping && stopping();
        const QStringList part = rest ? ids.mid(first) : ids.mid(first, size);
        const auto started = std::chrono::steady_clock::now();
        if (!photos->hasLoaded()) {
            // Nothing to compare with yet: sent with the library's own
            // unfinished writes once it has loaded.
            photos->oweRatingWrites(part);
            journal->note(part, -1);
        } else {
            // The peer's stars are a judgement made over what the library
            // shows now: a write of ours still out or owed may land over that.
            const PhotoLibrary::Judging judging = photos->beginJudging(part, {});
            // A store that cannot be read now leaves them noted for the next start.
            if (Judgements::mirrorStars(store, photos, part))
                journal->note(part, -1);
            photos->endJudging(judging);
        }
        Trace::report("sync.mirror", started);
        if (rest)
            co_return;
    }
}

void MergedStars::handLeftTo(PhotoLibrary& library) const
{
    const QSet<QString> left = m_journal->unfinished();
    if (left.isEmpty())
        return;
    Log::info(LogCategory::sync,
              QStringLiteral("%1 merged rating(s) of an earlier run are sent to the library").arg(left.size()));
    library.oweRatingWrites(QStringList(left.cbegin(), left.cend()));
    m_journal->forget(left);
}

} // namespace corvellane
