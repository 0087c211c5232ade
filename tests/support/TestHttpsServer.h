#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

namespace corvellane::test {

// A certificate for 127.0.0.1 and its key, made with the openssl command.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    // Made once per test run; empty when the openssl command is missing or fails.
    static const std::optional<TestCertificate>& shared();
};

// A small HTTP server on 127.0.0.1, speaking TLS with a certificate of its
// own unless made plain. Each request's head goes to `answer`, whose bytes are
// sent back as the whole response before the connection closes; an empty
// answer leaves the client waiting.
class TestHttpsServer : public QTcpServer
{
public:
    using Answer = std::function<QByteArray(const QByteArray& head)>;

    // A null certificate makes a plain http server.
    TestHttpsServer(const TestCertificate* certificate, Answer answer);

    QUrl url(const QString& path) const;
    // The heads of the requests received so far.
    const QList<QByteArray>& requests() const { return m_requests; }

    // A response with the given status line, body and extra header lines.
    static QByteArray response(const QByteArray& status, const QByteArray& body, const QByteArray& headers = {});

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const TestCertificate* m_certificate;
    Answer m_answer;
    QList<QByteArray> m_requests;
};

} // namespace corvellane::test
