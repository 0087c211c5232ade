/*
 * Answers HTTP or HTTPS requests on the loopback address with whatever bytes a callback returns. A
 * certificate made once by the openssl command is held in memory and lent by pointer to servers,
 * so it must outlive them. Each accepted connection gets its own socket and buffer; once a request
 * head is complete, it is recorded and passed to the callback, and a non-empty reply is written
 * before the connection closes. Everything is driven by socket signals, so the server's thread
 * must run an event loop.
 */
#include "support/TestHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace corvellane::test {

namespace {

std::optional<TestCertificate> makeCertificate()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    QTemporaryDir dir;
    if (openssl.isEmpty() || !dir.isValid())
        return std::nullopt;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = dir.filePath(QStringLiteral("certificate.pem"));
    // The key is left without a passphrase (-nodes) so that QSslKey can read it, and the address
    // is also a subjectAltName because clients match an IP address against that.
    QProcess process;
    process.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate made{QSslCertificate(certificateFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec)};
    if (made.certificate.isNull() || made.key.isNull())
        return std::nullopt;
    return made;
}

} // namespace

const std::optional<TestCertificate>& TestCertificate::shared()
{
    // A failure is kept as well: openssl is not tried again in the same process.
    static const std::optional<TestCertificate> made = makeCertificate();
    return made;
}

TestHttpsServer::TestHttpsServer(const TestCertificate* certificate, Answer answer)
    : m_certificate(certificate)
    , m_answer(std::move(answer))
{
    // No port is given, so the system picks a free one, which `url` reads back.
    listen(QHostAddress::LocalHost);
}

QUrl TestHttpsServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_certificate ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(path));
}

// `headers` goes right before the blank line, so each extra line must end in CRLF. A body of `{}`
// gives Content-Length 2.
QByteArray TestHttpsServer::response(const QByteArray& status, const QByteArray& body, const QByteArray& headers)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

void TestHttpsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Shared by successive readyRead calls, since a head may arrive in pieces; freed with the
    // socket.
    auto* buffer = new QByteArray;
    connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        // Bytes after the blank line, such as a request body, are dropped too.
        buffer->clear();
        m_requests.append(head);
        const QByteArray reply = m_answer(head);
        if (reply.isEmpty())
            return;
        socket->write(reply);
        // Closes only after the pending reply has been written.
        socket->disconnectFromHost();
    });
    if (m_certificate) {
        socket->setLocalCertificate(m_certificate->certificate);
        socket->setPrivateKey(m_certificate->key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }
}

} // namespace corvellane::test
