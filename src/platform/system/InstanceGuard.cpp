#include "platform/system/InstanceGuard.h"

#include "platform/system/Log.h"
#include "platform/system/Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace corvellane {

namespace {

// The running instance acknowledges a request with this line.
constexpr char acknowledgement[] = "shown\n";

QString serverName(const QString& folder)
{
    // Short and free of slashes; one name per data folder, so per user.
    return QStringLiteral("corvellane-")
        + QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

InstanceGuard::InstanceGuard(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_lock(folder + QStringLiteral("/corvellane.lock"))
{
    m_lock.setStaleLockTime(0);
}

InstanceGuard::~InstanceGuard() = default;

InstanceGuard::Outcome InstanceGuard::acquire(int answerWithinMs)
{
    const QString name = serverName(m_folder);
    if (m_lock.tryLock(200)) {
        m_holder = QCoreApplication::applicationPid();
        // A server left by a crashed run would block the name.
        QLocalServer::removeServer(name);
        m_server = std::make_unique<QLocalServer>();
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server->listen(name)) {
            Log::error(QStringLiteral("app"), QStringLiteral("later starts cannot reach this one: %1")
                                                  .arg(m_server->errorString()));
        }
        connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    if (socket->readAll().startsWith("show")) {
                        emit activationRequested();
                        socket->write(acknowledgement);
                        socket->flush();
                    }
                    socket->disconnectFromServer();
                });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return Outcome::first;
    }
    if (m_lock.error() != QLockFile::LockFailedError) {
        // No lock file could be made at all: that is no other instance.
        const QString reason = Paths::writeProblem(m_folder);
        m_problem = QStringLiteral("The data folder %1 cannot be written (%2).")
                        .arg(m_folder, reason.isEmpty() ? QStringLiteral("the lock file cannot be made") : reason);
        Log::error(QStringLiteral("app"), m_problem);
        return Outcome::unwritable;
    }
    QString host, application;
    m_lock.getLockInfo(&m_holder, &host, &application);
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
        answered = reply.startsWith(acknowledgement);
    }
    if (!answered) {
        Log::error(QStringLiteral("app"), QStringLiteral("process %1 holds the lock but does not answer: %2")
                                              .arg(m_holder)
                                              .arg(socket.errorString()));
        return Outcome::blocked;
    }
    socket.disconnectFromServer();
    return Outcome::forwarded;
}

} // namespace corvellane
