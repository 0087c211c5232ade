#pragma once

#include "platform/photos/SidecarStarSets.h"

#include <QFile>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <initializer_list>
#include <utility>

namespace corvellane {

// A small file naming the photos whose writes into the library are queued or
// running, so a run killed before they landed can send them again at the next
// start. It also holds what an earlier run left.
//
// Each change is appended as lines of its own ("+id" a write queued, "-id" one
// ended), so a note costs what it names, not all that is pending. The file is
// rewritten whole, as one identifier a line, when it is opened and once the
// appended lines outgrow what they describe; it goes once nothing is pending.
// A line holding only an identifier counts as "+id": files of that form, as
// earlier versions wrote them, still name their photos. "!id" marks a photo
// noted as refused, "~id" takes that mark back; neither counts a write.
// "=XXid" (two hexadecimal digits) notes the stars a photo's write may land
// over, a bit a star count: what its files held when it was judged, and what
// our writes left there since. "=XX:YYid" notes them sidecar by sidecar for a
// RAW+JPEG pair whose two held other stars: XX the one beside the photo, YY
// the one beside its RAW alternate (an earlier version reads it as a photo
// ":YYid" that no write names, and passes it over). The last such line of a
// photo holds, for as long as the file names the photo, so a write sent again
// after a kill at any moment still tells another program's newer stars from
// those it was judged over. A line of no star (for either sidecar) says nothing.
//
// Notes may come from any thread.
class WriteJournal
{
public:
    explicit WriteJournal(QString category);
    ~WriteJournal();

    enum class Reading { now, inBackground };
    // Reads what an earlier run left at `path`; notes go there from now on.
    // An empty path notes nothing. Read in the background, the file of
    // 100,000 owed photos does not hold the window before it shows: every
    // call waits for the read to end.
    void open(const QString& path, Reading reading = Reading::now);
    bool isOpen() const;
    // Once the file opened is read (at once when it is already).
    QCoro::Task<> whenRead() const;

    // Photos whose write an earlier run queued and never finished.
    QSet<QString> unfinished() const;
    // The same in the order the file first named them, those noted owed since after.
    QStringList unfinishedInOrder() const;
    // These were seen to (written again, found in step, or gone): no longer noted.
    void forget(const QSet<QString>& ids);
    // These are owed to the library as if an earlier run had left them.
    void owe(const QStringList& ids);
    // These are owed because the library refused their writes: the next start
    // writes them again whatever the library shows. Forgetting a photo ends it.
    // `over`: the stars each one's write may land over, where known.
    void oweRefused(const QStringList& ids, const QHash<QString, SidecarStarSets>& over = {});
    // A write of these landed: owed still, if they are, but no longer refused.
    // What they may land over stays while the file names them.
    void refusalsOver(const QStringList& ids);
    // Of the photos an earlier run left, those noted as refused.
    QSet<QString> refused() const;
    // Of the photos an earlier run left, the stars each one's write may land
    // over, where noted.
    QHash<QString, SidecarStarSets> over() const;
    // A write of these photos was queued (+1) or ended, landed or refused (-1).
    // A photo noted as owed needs no line for its writes: the next start sends
    // it again all the same, so retries round after round add nothing to the
    // file. Its writes still under way are written out once it is owed no more.
    // `over`, with a write queued: the stars each one may land over, noted
    // before the write, so no kill leaves it named without them.
    void note(const QStringList& ids, int delta, const QHash<QString, SidecarStarSets>& over = {});
    // What the writes of these photos, named in the file, may land over now
    // (one landed: the stars it left). Photos the file does not name are passed over.
    void noteOver(const QHash<QString, SidecarStarSets>& over);

    // Appended lines before the file is rewritten whole: at least this many,
    // and more than `growth` times the photos it names.
    void setCompaction(int lines, int growth);

private:
    struct Read
    {
        QSet<QString> unfinished;
        QStringList order; // the unfinished, in the order the file first named them
        QSet<QString> refused;
        QHash<QString, SidecarStarSets> over;
    };
    // What the file at `path` leaves owed, written whole again from it.
    static Read readFile(const QString& path, const QString& category);
    // The unfinished in `order` first, the order the next start reads them in.
    static void writeWhole(const QString& path, const QString& category, const QStringList& order,
                           const QSet<QString>& unfinished, const QSet<QString>& refused,
                           const QHash<QString, SidecarStarSets>& over, const QHash<QString, int>& running);
    // Takes what the background read found; the mutex is held.
    void takeRead();
    // The photos the file names, with their counts as the file adds them up.
    qsizetype live() const { return m_unfinished.size() + m_running.size(); }
    void append(const QStringList& ids, char sign);
    // Several lines of one change, appended together or the file written whole.
    // `more`: whole lines of another form, appended after them; `first`, before.
    void append(std::initializer_list<std::pair<const QStringList*, char>> lines, const QByteArray& more = {},
                const QByteArray& first = {});
    // Lines for the stars of these photos where they differ from those held,
    // which they replace.
    QByteArray overLines(const QHash<QString, SidecarStarSets>& over);
    // The photo is no longer named: what it may land over goes with it.
    void dropOverIfGone(const QString& id);
    void rewrite();

    QString m_category; // what the file notes, for the log
    mutable QMutex m_mutex;
    QString m_path;
    QFile m_file; // open for appending while lines are owed
    QFuture<Read> m_reading; // the file opened, read in the background
    QHash<QString, int> m_running; // writes of this run under way, by photo
    QHash<QString, int> m_covered; // the same, of owed photos: not in the file
    QSet<QString> m_unfinished; // left under way by an earlier run
    QStringList m_order; // those in the order noted, some seen to since
    QSet<QString> m_refused; // of those, the ones owed for a refusal
    QHash<QString, SidecarStarSets> m_over; // of the photos named, what their writes may land over
    qsizetype m_appended = 0; // lines appended since the last rewrite
    int m_compactLines = 4096;
    int m_compactGrowth = 8;
};

} // namespace corvellane
