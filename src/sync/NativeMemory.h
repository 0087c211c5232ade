#pragma once

#include "photos/WriteJournal.h"
#include "platform/system/Lifetime.h"
#include "platform/system/PendingTask.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvellane {

class Settings;

// What the library itself showed when its ratings and deletion marks were last
// applied to the store, so the next snapshot applies only what changed since.
// Kept in memory and in "native-state.plist" (an XML property list) beside the
// store, written a while after the last change. GUI thread only; the file is
// written on a worker thread from a copy.
class NativeMemory
{
public:
    struct State
    {
        // Stars 1 to 5 by photo; none until ratings were first remembered.
        std::optional<QHash<QString, int>> ratings;
        QSet<QString> marks;
        bool operator==(const State&) const = default;
    };

    static const QString fileName; // "native-state.plist"
    // Beside it: the photos whose library value the store took in and the
    // file may not hold yet.
    static const QString takenRatingsName; // "unremembered-ratings"
    static const QString takenMarksName; // "unremembered-marks"
    static constexpr double writeDelay = 2.0;
    // Settings older versions kept the state in; read once, then removed.
    static const QString legacyRatingsKey; // "native.ratings"
    static const QString legacyMarksKey; // "native.deletionAlbum"

    // An empty path keeps the state in memory only (a store held in memory
    // must not leave a file saying what was applied to it).
    NativeMemory(QString path, Settings& settings);
    // Writes a state still waiting: what was applied must not be applied again.
    ~NativeMemory();
    NativeMemory(const NativeMemory&) = delete;
    NativeMemory& operator=(const NativeMemory&) = delete;

    QString path() const { return m_path; }
    // False once the object is gone, for what is told of it later.
    Lifetime::Guard lifetime() const { return m_lifetime.guard(); }

    // The remembered state: read from the file at the first call, else taken
    // over from the legacy settings.
    const State& load();
    // Starts reading the file on a worker, for the first load() to take:
    // 100,000 photos' stars took a third of a second to read and decode.
    void preload();
    // Takes a snapshot's stars into the state in place (below 1 forgets the
    // photo) and replaces the marks, so the work follows the snapshot, not
    // the whole library; written `writeDelay` seconds after the last change,
    // when anything changed.
    void rememberChanges(const QHash<QString, int>& ratings, const QSet<QString>& marks);
    // Writes a waiting state now and waits for a write under way.
    void flush();

    // The store is about to keep what it took in of these photos from the
    // library. They stay noted beside the file until it holds the state the
    // next rememberChanges() makes: a run killed before that would leave the
    // next start comparing the library with the older state, and another
    // program's return to that state would look like no change at all.
    void noteTaken(const QSet<QString>& ratings, const QSet<QString>& marks);
    // Photos an earlier run took in and may not have remembered: what the
    // library shows of them is a change, whatever the state says. Each goes
    // from here once noted again by noteTaken().
    const QSet<QString>& unsettledRatings() const { return m_unsettledRatings; }
    const QSet<QString>& unsettledMarks() const { return m_unsettledMarks; }
    // Counts the changes remembered; the file holds the state as of
    // `written()` (all of it when there is no file to write).
    quint64 version() const { return m_version; }
    quint64 written() const { return m_path.isEmpty() ? m_version : m_written; }
    // Told on the GUI thread when the file holds the state as of a version.
    std::function<void(quint64 version)> onWritten;
    bool hasPendingWrite() const { return m_waiting; }
    // Waits for the writes handed to the writer thread, of every instance.
    static void waitForWrites();

    // The file's content; none (with the reason) for one that is not such a state.
    static QByteArray encode(const State& state);
    static std::optional<State> decode(const QByteArray& bytes, QString* error = nullptr);

private:
    State migrateFromSettings();
    void scheduleWrite();
    void handToWriter();
    void wrote(quint64 version);
    // Ends the notes of taken photos the file holds the state of.
    void settleTaken();
    static bool write(const State& state, const QString& path);

    // What reading the file found: a state, or why there is none.
    struct Read
    {
        std::optional<State> state;
        QString problem;
    };
    static Read read(const QString& path);

    QString m_path;
    Settings& m_settings;
    std::optional<State> m_state;
    QFuture<Read> m_reading; // preload()'s
    // The state is scheduled, not yet handed to the writer. A flag, not a copy:
    // a copy would share the ratings and make the next change copy them all.
    bool m_waiting = false;
    PendingTask m_pendingWrite;
    quint64 m_version = 0;
    quint64 m_written = 0;
    // The version the file holds, set by the writer thread.
    std::shared_ptr<std::atomic<quint64>> m_fileVersion = std::make_shared<std::atomic<quint64>>(0);
    WriteJournal m_takenRatings{QStringLiteral("rating(s) taken in")};
    WriteJournal m_takenMarks{QStringLiteral("deletion mark(s) taken in")};
    QSet<QString> m_unsettledRatings;
    QSet<QString> m_unsettledMarks;
    // Noted taken photos, by the version whose writing ends their notes; the
    // last rows wait for a version until rememberChanges() names it.
    struct Taken
    {
        std::optional<quint64> version;
        QStringList ratings;
        QStringList marks;
    };
    std::deque<Taken> m_taken;
    // The writer's report may come after the object went.
    Lifetime m_lifetime;
};

} // namespace corvellane
