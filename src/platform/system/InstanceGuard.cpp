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
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace corvellane {

namespace {

// The running instance acknowledges a request with this line, or says it is ending.
constexpr char acknowledgement[] = "shown\n";
constexpr char endingReply[] = "ending\n";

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

InstanceGuard::InstanceGuard(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_lock(folder + QStringLiteral("/corvellane.lock"))
{
    m_lock.setStaleLockTime(0);
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::lockPath() const
{
    return m_folder + QStringLiteral("/corvellane.lock");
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
    // A server left by a crashed run would block the name.
    QLocalServer::removeServer(name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        Log::error(LogCategory::app,
                   QStringLiteral("later starts cannot reach this one: %1").arg(m_server->errorString()));
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("show")) {
                    if (!m_ending)
                        emit activationRequested();
                    socket->write(m_ending ? endingReply : acknowledgement);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return Outcome::first;
}

InstanceGuard::Outcome InstanceGuard::acquire(int answerWithinMs, int endingWithinMs)
{
    const QString name = serverName(m_folder);
    if (m_lock.tryLock(200))
        return becomeFirst(name);
    if (m_lock.error() != QLockFile::LockFailedError) {
        // No lock file could be made at all: that is no other instance.
        const QString reason = Paths::writeProblem(m_folder);
        m_problem = QStringLiteral("The data folder %1 cannot be written (%2).")
                        .arg(m_folder, reason.isEmpty() ? QStringLiteral("the lock file cannot be made") : reason);
        Log::error(LogCategory::app, m_problem);
        return Outcome::unwritable;
    }
    QString host, application;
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
        // Another start took it over meanwhile: that one is asked below.
        m_lock.getLockInfo(&m_holder, &host, &application);
    }
    // A stopped or hung instance still has its socket accepted by the
    // kernel: only its acknowledgement shows it is there.
    QDeadlineTimer deadline(answerWithinMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    bool answered = socket.waitForConnected(int(deadline.remainingTime()));
    if (answered) {
        socket.write("show\n");
        QByteArray reply;
        while (!reply.contains('\n') && socket.waitForReadyRead(int(deadline.remainingTime())))
            reply += socket.readAll();
        reply += socket.readAll();
        if (reply.startsWith(endingReply)) {
            socket.disconnectFromServer();
            Log::info(LogCategory::app, QStringLiteral("process %1 is ending; this start waits for it").arg(m_holder));
            if (m_lock.tryLock(endingWithinMs))
                return becomeFirst(name);
        }
        answered = reply.startsWith(acknowledgement);
    }
    if (!answered) {
        Log::error(LogCategory::app,
                   QStringLiteral("process %1 holds the lock but does not answer: %2")
                       .arg(m_holder)
                       .arg(socket.errorString()));
        return Outcome::blocked;
    }
    socket.disconnectFromServer();
    return Outcome::forwarded;
}

} // namespace corvellane
