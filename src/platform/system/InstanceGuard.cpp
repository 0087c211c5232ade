#include "platform/system/InstanceGuard.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSemaphore>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace corvellane {

namespace {

// The running instance acknowledges a request with this line, or says why the
// asking start should wait: it is still opening its window, or it is ending.
// A start reads any other line as one to wait on, as for "starting".
constexpr char acknowledgement[] = "shown\n";
constexpr char startingReply[] = "starting\n";
constexpr char endingReply[] = "ending\n";

enum class Reply { none, shown, starting, ending };

// Asks the holder of the lock to bring its window forward; `error` says why
// there was no answer within `withinMs`.
Reply ask(const QString& name, int withinMs, QString& error)
{
    QDeadlineTimer deadline(withinMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        error = socket.errorString();
        return Reply::none;
    }
    socket.write("show\n");
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(int(deadline.remainingTime())))
        reply += socket.readAll();
    reply += socket.readAll();
    if (!reply.contains('\n')) {
        error = socket.errorString();
        return Reply::none;
    }
    socket.disconnectFromServer();
    if (reply.startsWith(acknowledgement))
        return Reply::shown;
    return reply.startsWith(endingReply) ? Reply::ending : Reply::starting;
}

QString serverName(const QString& folder)
{
    // Short and free of slashes; one name per data folder, so per user.
    return QStringLiteral("corvellane-")
        + QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// When the process `pid` started, in seconds since 1970; none when it does not run.
std::optional<double> processStart(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it do not.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int startField = 19; // field 22 of the line, counted after the state (field 3)
    bool ok = false;
    const double ticks = fields.size() > startField ? fields[startField].toDouble(&ok) : 0;
    if (!ok)
        return std::nullopt;
    for (const QByteArray& entry : system.readAll().split('\n')) {
        if (entry.startsWith("btime ")) {
            const double boot = entry.mid(6).trimmed().toDouble(&ok);
            return ok ? std::optional<double>(boot + ticks / double(::sysconf(_SC_CLK_TCK))) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

bool InstanceGuard::holderRuns(const QString& lockPath, qint64 pid, const QString& host)
{
    // Another machine's process (a data folder shared over the network) cannot be looked at.
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return true;
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    // A running holder keeps the kernel's lock that QLockFile takes on the
    // file; the kernel lets go of it when the process ends, however it ends.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held)
        return true;
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    // A process under the same number that started after the lock was
    // written is another one (boot time is known to the second only).
    const std::optional<double> started = processStart(pid);
    const QDateTime written = QFileInfo(lockPath).lastModified();
    if (started && written.isValid() && *started > written.toMSecsSinceEpoch() / 1000.0 + 1.0)
        return false;
    return true;
}

// Answers later starts from a thread of its own, so they are answered while
// this process still opens its window, and while it tears down after the
// window closed, when its GUI thread serves no events any more.
class InstanceGuard::Listener final : public QThread
{
public:
    Listener(InstanceGuard& guard, QString name)
        : m_guard(guard)
        , m_name(std::move(name))
    {
        start();
        m_ready.acquire();
    }
    ~Listener() override
    {
        quit();
        wait();
    }

    QString error() const { return m_error; }

    // Starts that wait for the GUI thread, which is ending now, are told so.
    void answerWaitingAsEnding()
    {
        QMetaObject::invokeMethod(m_server, [this] {
            for (const QPointer<QLocalSocket>& socket : std::exchange(m_waiting, {}))
                if (socket)
                    answer(socket, endingReply);
        });
    }

protected:
    void run() override
    {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        // A server left by a crashed run would block the name.
        QLocalServer::removeServer(m_name);
        if (!server.listen(m_name))
            m_error = server.errorString();
        connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { request(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server = &server;
        m_ready.release();
        exec();
    }

private:
    static void answer(QLocalSocket* socket, const char* reply)
    {
        socket->write(reply);
        socket->flush();
        socket->disconnectFromServer();
    }

    void request(QLocalSocket* socket)
    {
        if (!socket->canReadLine())
            return;
        if (!socket->readLine().startsWith("show")) {
            socket->disconnectFromServer();
            return;
        }
        switch (m_guard.m_phase.load()) {
        case Phase::starting:
            answer(socket, startingReply);
            return;
        case Phase::ending:
            answer(socket, endingReply);
            return;
        case Phase::running:
            break;
        }
        // The GUI thread brings the window forward; that it answers at all
        // shows it is not hung.
        m_waiting.removeAll(nullptr);
        m_waiting.append(socket);
        QMetaObject::invokeMethod(&m_guard, [this, asking = QPointer<QLocalSocket>(socket)] {
            const bool ending = m_guard.m_phase.load() == Phase::ending;
            if (!ending)
                emit m_guard.activationRequested();
            QMetaObject::invokeMethod(m_server, [this, asking, ending] {
                if (asking && m_waiting.removeOne(asking))
                    answer(asking, ending ? endingReply : acknowledgement);
            });
        });
    }

    InstanceGuard& m_guard;
    const QString m_name;
    QSemaphore m_ready;
    QString m_error;
    // Lives in this thread from before m_ready is released until the thread ends.
    QLocalServer* m_server = nullptr;
    // Only touched in this thread.
    QList<QPointer<QLocalSocket>> m_waiting;
};

InstanceGuard::InstanceGuard(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_lock(folder + QStringLiteral("/corvellane.lock"))
{
    m_lock.setStaleLockTime(0);
}

InstanceGuard::~InstanceGuard()
{
    // Stops answering before the lock is let go, so no start hears from a run
    // that no longer holds it.
    m_listener.reset();
}

QString InstanceGuard::lockPath() const
{
    return m_folder + QStringLiteral("/corvellane.lock");
}

void InstanceGuard::setRunning()
{
    Phase starting = Phase::starting;
    m_phase.compare_exchange_strong(starting, Phase::running);
}

void InstanceGuard::setEnding()
{
    m_phase = Phase::ending;
    if (m_listener)
        m_listener->answerWaitingAsEnding();
}

bool InstanceGuard::takeOverEndedRunsLock()
{
    // As QLockFile does: one start at a time removes it, having looked again.
    QLockFile removing(lockPath() + QStringLiteral(".rmlock"));
    if (!removing.tryLock())
        return false;
    qint64 pid = 0;
    QString host, application;
    if (m_lock.getLockInfo(&pid, &host, &application) && !holderRuns(lockPath(), pid, host)
        && !QFile::remove(lockPath()))
        return false;
    return m_lock.tryLock(200);
}

InstanceGuard::Outcome InstanceGuard::becomeFirst(const QString& name)
{
    m_holder = QCoreApplication::applicationPid();
    m_listener = std::make_unique<Listener>(*this, name);
    if (!m_listener->error().isEmpty())
        Log::error(LogCategory::app, QStringLiteral("later starts cannot reach this one: %1").arg(m_listener->error()));
    return Outcome::first;
}

InstanceGuard::Outcome InstanceGuard::acquire(int answerWithinMs, int startingWithinMs)
{
    const QString name = serverName(m_folder);
    // Between two questions a start waits this long for the lock to come free.
    constexpr int lockWaitMs = 250;
    // The holder the patience is for, and whether it said it opens its window.
    qint64 asked = 0;
    bool starting = false;
    QDeadlineTimer patience;
    // A holder that said it is ending is waited for as long as it runs: it
    // stops answering before it lets go of the lock, and a large library can
    // keep its ending busy for long.
    qint64 ending = 0;
    for (int look = 0;; ++look) {
        if (m_lock.tryLock(look == 0 ? 200 : lockWaitMs))
            return becomeFirst(name);
        if (m_lock.error() != QLockFile::LockFailedError) {
            // No lock file could be made at all: that is no other instance.
            const QString reason = Paths::writeProblem(m_folder);
            m_problem = QStringLiteral("The data folder %1 cannot be written (%2).")
                            .arg(m_folder, reason.isEmpty() ? QStringLiteral("the lock file cannot be made") : reason);
            Log::error(LogCategory::app, m_problem);
            m_holder = 0;
            return Outcome::unwritable;
        }
        QString host, application;
        m_holder = 0;
        m_lock.getLockInfo(&m_holder, &host, &application);
        if (!holderRuns(lockPath(), m_holder, host)) {
            // Left by a run that ended. QLockFile removes such a file only where
            // it can write (and only when the number is not taken again), so
            // where it cannot, the folder cannot hold this run's lock either.
            const QString reason = Paths::writeProblem(m_folder);
            if (!reason.isEmpty()) {
                m_problem = QStringLiteral("The data folder %1 cannot be written (%2).").arg(m_folder, reason);
                Log::error(
                    LogCategory::app,
                    QStringLiteral("the lock of process %1, which has ended, stays: %2").arg(m_holder).arg(m_problem));
                m_holder = 0;
                return Outcome::unwritable;
            }
            if (takeOverEndedRunsLock())
                return becomeFirst(name);
            // Another start took it over meanwhile: that one is asked next.
            continue;
        }
        if (m_holder != asked) {
            asked = m_holder;
            starting = false;
            patience.setRemainingTime(answerWithinMs);
        }
        // A stopped or hung instance still has its socket accepted by the
        // kernel: only its answer shows it is there.
        QString error;
        const int withinMs = m_holder == ending ? answerWithinMs : int(qMax<qint64>(1, patience.remainingTime()));
        switch (ask(name, withinMs, error)) {
        case Reply::shown:
            return Outcome::forwarded;
        case Reply::starting:
            if (!starting) {
                // Another start that got the lock first: handed over to once its window is up.
                Log::info(LogCategory::app,
                          QStringLiteral("process %1 is opening its window; this start waits for it").arg(m_holder));
                patience.setRemainingTime(startingWithinMs);
                starting = true;
            }
            break;
        case Reply::ending:
            if (ending != m_holder)
                Log::info(LogCategory::app,
                          QStringLiteral("process %1 is ending; this start waits for it").arg(m_holder));
            ending = m_holder;
            break;
        case Reply::none:
            break;
        }
        if (m_holder != ending && patience.hasExpired()) {
            Log::error(LogCategory::app,
                       QStringLiteral("process %1 holds the lock but does not answer%2")
                           .arg(m_holder)
                           .arg(error.isEmpty() ? QString() : QStringLiteral(": ") + error));
            return Outcome::blocked;
        }
    }
}

} // namespace corvellane
