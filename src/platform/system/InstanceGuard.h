#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace corvellane {

// One process per user over one store: the first start takes a lock file in
// the data folder and listens for later starts, which ask it to bring its
// window forward instead of opening a second one over the same store.
class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        first, // this process runs the program
        forwarded, // another one runs it and was asked to come forward
        blocked, // another one holds the lock but did not answer
        unwritable, // the lock file cannot be made: see problem()
    };

    // How long a later start waits for the running one to answer.
    static constexpr int answerMs = 2000;
    // How long a later start waits for one that is still opening its window.
    static constexpr int startingMs = 60000;

    // `folder` holds the lock file; the listening name is derived from it.
    explicit InstanceGuard(const QString& folder, QObject* parent = nullptr);
    ~InstanceGuard() override;

    // A later start waits for one that is ending as long as that one runs,
    // and then runs the program itself, or hands over to another start that
    // got there first.
    Outcome acquire(int answerWithinMs = answerMs, int startingWithinMs = startingMs);
    // The window is up: later starts bring it forward. Until then they are
    // told to wait.
    void setRunning();
    // The program is ending (its window closed, its last writes running): a
    // later start is told so rather than bringing the window back, and waits
    // for this one to end, then runs the program itself.
    void setEnding();
    // The process that holds the lock, when it could be read.
    qint64 holder() const { return m_holder; }
    // Why the lock file could not be made, for the user (Outcome::unwritable).
    QString problem() const { return m_problem; }

    // Whether the process that wrote the lock file at `lockPath` (as its lock
    // info names it) still runs; true where that cannot be told.
    static bool holderRuns(const QString& lockPath, qint64 pid, const QString& host);

signals:
    // A later start asked this one to bring its window forward.
    void activationRequested();

private:
    enum class Phase { starting, running, ending };
    class Listener;

    QString lockPath() const;
    Outcome becomeFirst(const QString& name);
    // Removes the lock file of a run that ended and takes the lock.
    [[nodiscard]] bool takeOverEndedRunsLock();

    QString m_folder;
    QLockFile m_lock;
    // Read by the listener's thread.
    std::atomic<Phase> m_phase = Phase::starting;
    std::unique_ptr<Listener> m_listener;
    qint64 m_holder = 0;
    QString m_problem;
};

} // namespace corvellane
