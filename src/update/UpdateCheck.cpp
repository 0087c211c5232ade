#include "update/UpdateCheck.h"

#include "platform/system/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#ifndef CORVELLANE_VERSION
#define CORVELLANE_VERSION ""
#endif
#ifndef CORVELLANE_UPDATE_URL
#define CORVELLANE_UPDATE_URL ""
#endif

namespace corvellane {

namespace {

// Only an absolute https address naming a host is fetched or opened: a
// manifest must not send the browser to a local file, a script or plain http.
bool isSecureAddress(const QUrl& url)
{
    return url.isValid() && !url.isRelative() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !url.host().isEmpty();
}

// One piece of a dotted version: an optionally signed decimal integer in the
// range of 64 bits, anything else (letters, spaces, "0b1") counting as 0.
std::int64_t versionNumber(const QString& piece)
{
    const QByteArray text = piece.toLatin1();
    if (piece.size() != text.size() || text.isEmpty())
        return 0;
    const char* first = text.constData();
    const char* last = first + text.size();
    if (*first == '+')
        ++first;
    // from_chars takes a minus sign itself but no plus; after a plus only digits may follow.
    if (first == last || (first != text.constData() && *first == '-'))
        return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

QList<std::int64_t> versionNumbers(const QString& version)
{
    QList<std::int64_t> numbers;
    for (const QString& piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        numbers.append(versionNumber(piece));
    return numbers;
}

// Aborts the request once the time-out has passed, unless it ended first.
// Free of the checker, so a checker destroyed meanwhile is never touched.
QCoro::Task<> expire(double seconds, QPointer<QNetworkReply> reply, Cancellation done)
{
    const bool elapsed = co_await Clock::sleep(seconds, done);
    if (elapsed && reply && reply->isRunning())
        reply->abort();
}

} // namespace

const QString UpdateCheck::failureMessage = QStringLiteral("Couldn't check. Network or server \u2014 try again later.");

UpdateCheck& UpdateCheck::shared()
{
    static UpdateCheck* instance = new UpdateCheck; // lives as long as the process
    return *instance;
}

UpdateCheck::UpdateCheck(QObject* parent)
    : QObject(parent)
    , m_manifest(QStringLiteral(CORVELLANE_UPDATE_URL))
    , m_ssl(QSslConfiguration::defaultConfiguration())
    , m_network(new QNetworkAccessManager(this))
{
}

UpdateCheck::~UpdateCheck()
{
    m_done.cancel();
}

void UpdateCheck::setPresenting(bool value)
{
    if (m_isPresenting == value)
        return;
    m_isPresenting = value;
    emit isPresentingChanged();
}

void UpdateCheck::publish(State state, const QString& version, const QUrl& page, const QString& message)
{
    if (m_state == state && m_version == version && m_page == page && m_message == message)
        return;
    m_state = state;
    m_version = version;
    m_page = page;
    m_message = message;
    emit stateChanged();
}

void UpdateCheck::check()
{
    if (m_state == State::checking)
        return;
    publish(State::checking, {}, {}, {});
    setPresenting(true);
    fetch();
}

QString UpdateCheck::installedVersion() const
{
    const QString version = m_buildVersion ? *m_buildVersion : QStringLiteral(CORVELLANE_VERSION);
    return version.isEmpty() ? QStringLiteral("?") : version;
}

bool UpdateCheck::isNewer(const QString& candidate, const QString& installed)
{
    const QList<std::int64_t> ours = versionNumbers(candidate);
    const QList<std::int64_t> theirs = versionNumbers(installed);
    for (qsizetype i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
        const std::int64_t a = i < ours.size() ? ours[i] : 0;
        const std::int64_t b = i < theirs.size() ? theirs[i] : 0;
        if (a != b)
            return a > b;
    }
    return false;
}

QString UpdateCheck::shownText(const QString& text, int limit)
{
    QString shown = text;
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        // Controls, line breaks and direction overrides could reshape the sheet's sentence.
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    if (shown.size() <= limit)
        return shown;
    qsizetype cut = std::max(limit - 1, 0);
    if (cut > 0 && shown.at(cut - 1).isHighSurrogate())
        --cut;
    return shown.left(cut) + QChar(0x2026);
}

void UpdateCheck::fetch()
{
    if (!isSecureAddress(m_manifest)) {
        fail();
        return;
    }
    QNetworkRequest request(m_manifest);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // An https manifest may move, but never to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration ssl = m_ssl;
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);

    m_body.clear();
    m_oversized = false;
    m_done = Cancellation();
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > bodyCap) {
            m_oversized = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    expire(m_timeout, reply, m_done);
}

void UpdateCheck::take(QNetworkReply* reply)
{
    if (m_oversized)
        return;
    m_body += reply->read(bodyCap + 1 - m_body.size());
    if (m_body.size() > bodyCap) {
        m_oversized = true;
        m_body.clear();
        reply->abort();
    }
}

void UpdateCheck::finish(QNetworkReply* reply)
{
    reply->deleteLater();
    m_done.cancel();
    if (!m_oversized && reply->error() == QNetworkReply::NoError)
        take(reply);
    const QByteArray body = std::exchange(m_body, QByteArray());
    if (m_oversized || reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        fail();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject manifest = document.object();
    const QJsonValue version = manifest.value(QLatin1String("version"));
    const QJsonValue pageText = manifest.value(QLatin1String("page"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !version.isString()
        || !pageText.isString()) {
        fail();
        return;
    }
    const QUrl page(pageText.toString(), QUrl::StrictMode);
    if (!isSecureAddress(page)) {
        fail();
        return;
    }
    if (isNewer(version.toString(), installedVersion()))
        publish(State::available, version.toString(), page, {});
    else
        publish(State::current, installedVersion(), {}, {});
}

} // namespace corvellane
