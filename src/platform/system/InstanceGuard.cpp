#include "platform/system/InstanceGuard.h"

#include "platform/system/Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace corvellane {

namespace {

constexpr int answerMs = 1000;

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

InstanceGuard::Outcome InstanceGuard::acquire()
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
                    if (socket->readAll().startsWith("show"))
                        emit activationRequested();
                    socket->disconnectFromServer();
                });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return Outcome::first;
    }
    QString host, application;
    m_lock.getLockInfo(&m_holder, &host, &application);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(answerMs)) {
        Log::error(QStringLiteral("app"), QStringLiteral("process %1 holds the lock but does not answer: %2")
                                              .arg(m_holder)
                                              .arg(socket.errorString()));
        return Outcome::blocked;
    }
    socket.write("show\n");
    // Written at once, or within the wait: either way the request is out.
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(answerMs) && socket.bytesToWrite() > 0)
        return Outcome::blocked;
    socket.disconnectFromServer();
    return Outcome::forwarded;
}

} // namespace corvellane
