#pragma once

#include "photos/WriteJournal.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace corvellane {

class ModelContext;
class PhotoLibrary;

// The stars a merge took from other installations, on their way into the
// library (the sidecars, for other programs). The photos are noted in a file
// before each batch of the merge commits and dropped from it as their stars
// are handed to the library, so what a run ends before handing on (killed, or
// the window closed) is handed on at the next start. A copy shares the file.
class MergedStars
{
public:
    // Photos handed to the library per turn of the event loop: about 10 ms
    // of reading the store on the GUI thread.
    static constexpr qsizetype defaultSlice = 5000;
    // The first slice, doubled each turn up to the slice: a connection's first
    // read after a large merge loads a page for nearly every photo it asks
    // for, spread over the whole table and index, until they are cached.
    static constexpr qsizetype firstSlice = 250;

    MergedStars();

    // Notes go to this file; what an earlier run left there is read now. An
    // empty path notes nothing.
    void open(const QString& path);
    void setSlice(qsizetype slice);

    // The photos a batch of a merge rated, noted before the batch commits. Any thread.
    void note(const QStringList& ids) const { m_journal->note(ids, 1); }

    // Hands the stars the store holds now for `ids` to the library, a slice a
    // turn of the event loop apart so the window never waits on all of them
    // (a photo judged between two slices is read as judged), and drops each
    // slice from the file once handed. Once `stopping` says so the rest go at
    // once: the store holds those ratings, and a sidecar left behind would
    // hold older stars. Ends early when the library or the context goes; the
    // file keeps the rest.
    QCoro::Task<> mirror(QStringList ids, ModelContext* context, PhotoLibrary* library,
                         std::function<bool()> stopping) const;
    // What an earlier run left becomes the library's unfinished rating writes,
    // sent with those once the library has loaded. Noted there before it
    // leaves this file.
    void handLeftTo(PhotoLibrary& library) const;

private:
    std::shared_ptr<WriteJournal> m_journal;
    qsizetype m_slice = defaultSlice;
};

} // namespace corvellane
