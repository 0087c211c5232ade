#pragma once

#include "model/Series.h"

#include <QFile>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvellane {

// A small file holding the bulk judgements that are still being stored a
// slice at a time, so a run killed (or closed) part way through one keeps it:
// the next start stores the rest. Each judgement is written whole, with every
// photo it names, before its first slice is saved; the photos stored since
// are noted after each save, and the judgement is struck off once all are.
// The file goes once none is left. Flushed at once, not synced to the disk:
// it guards against the program ending. GUI thread.
class BulkJournal
{
public:
    // A duel's two weights with the review state of its burst, or a burst's
    // review state alone (a skip, a rejection): stored in one save, whole or
    // not at all, and only over the state it was made over.
    struct BurstChange
    {
        QString key; // Series::key of the burst's members; empty for a duel of no burst
        Series::ReviewState before;
        Series::ReviewState after;
        std::vector<std::pair<QString, double>> weights; // a duel's, by photo
    };

    // One bulk judgement: a rating (a value, none to unrate) or a deletion
    // mark; or one change of a burst, when `burst` is set.
    struct Entry
    {
        quint64 number = 0; // in the order asked
        bool rating = true;
        std::optional<double> value;
        bool deleted = false;
        double stamp = 0; // when it was asked (the program's clock)
        QStringList ids; // distinct, in the order asked; those not yet stored (a burst change's: its duel's photos)
        std::optional<BurstChange> burst;
        // What the library showed of each photo when it was asked, as the
        // library notes it (PhotoLibrary::ratingsJudgedOver), the same number
        // of bytes for each of `ids`, in their order; kept as it is. Empty
        // where nothing was noted (a file of an earlier version).
        QByteArray over;
    };

    BulkJournal();
    ~BulkJournal();
    BulkJournal(const BulkJournal&) = delete;
    BulkJournal& operator=(const BulkJournal&) = delete;

    // Reads what an earlier run left at `path` (see `left`); notes go there
    // from now on. An empty path notes nothing.
    void open(const QString& path);
    bool isOpen() const { return !m_path.isEmpty(); }
    // The judgements an earlier run did not finish storing, with only the
    // photos it had not stored, oldest first; handed over once.
    bool hasLeft() const { return !m_left.empty(); }
    std::vector<Entry> takeLeft() { return std::exchange(m_left, {}); }

    // The judgements a file holds unfinished, without opening it for notes.
    static std::vector<Entry> read(const QString& path);

    // A new judgement, written whole before any of it is stored; its number.
    quint64 begin(const Entry& entry);
    // The same, written on a worker thread: `written` runs on `context`'s
    // thread once it is on file. Meanwhile the other notes wait for it, so
    // none of the judgement may be stored before `written`.
    quint64 beginAside(const Entry& entry, QObject* context, std::function<void()> written);
    // A judgement begun aside is still being written.
    bool isNoting() const { return !m_noting.isFinished(); }
    // Waits until the judgement begun aside is on file.
    void waitForNotes();
    // Of judgement `number`, the first `upTo` photos are stored, and these
    // others (judged again meanwhile, so stored ahead of their turn).
    void stored(quint64 number, qsizetype upTo, const QStringList& outOfTurn = {});
    // Judgement `number` is stored whole (or given up): struck off.
    void finished(quint64 number);

private:
    void append(const QByteArray& bytes);
    void write(const QByteArray& bytes);
    // Empty again once every judgement it held is finished.
    void clearIfDone();

    QString m_path;
    QFile m_file;
    std::vector<Entry> m_left;
    quint64 m_next = 1;
    qsizetype m_open = 0; // judgements begun and not finished
    bool m_failed = false; // said once per run
    QFuture<void> m_noting; // the judgement begun aside
};

} // namespace corvellane
