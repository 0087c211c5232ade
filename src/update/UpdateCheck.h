#pragma once

#include "platform/system/Cancellation.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvellane {

// The shared update checker behind "Check for Updates…": on request it fetches
// the version manifest from the product's web server, compares its version
// with the installed one and publishes the outcome; it also says whether the
// update sheet is shown. There is no check at launch or in the background.
// GUI thread only.
class UpdateCheck : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isPresenting READ isPresenting WRITE setPresenting NOTIFY isPresentingChanged)

public:
    // available carries the manifest's version and page, current the installed
    // version, failed the message shown.
    enum class State { idle, checking, available, current, failed };
    Q_ENUM(State)

    // The one message every failed check shows.
    static const QString failureMessage;
    // What the server may send at most; a longer answer fails the check.
    static constexpr qint64 bodyCap = 64 * 1024;
    // How long a check may take before it counts as failed.
    static constexpr double defaultTimeout = 15.0;

    static UpdateCheck& shared();

    explicit UpdateCheck(QObject* parent = nullptr);
    ~UpdateCheck() override;

    State state() const { return m_state; }
    // The manifest's version (available) or the installed version (current).
    QString version() const { return m_version; }
    // The download page (available only): always an absolute https address.
    QUrl page() const { return m_page; }
    // The failure message (failed only).
    QString message() const { return m_message; }

    bool isPresenting() const { return m_isPresenting; }
    // The sheet's two-way binding: dismissing it sets this back to false.
    void setPresenting(bool value);

    // Shows the sheet and asks for the manifest, unless a check already runs.
    void check();

    // The version this build carries, or "?" when it carries none.
    QString installedVersion() const;

    // Whether `candidate` is strictly newer than `installed`, comparing dotted
    // numbers position by position (1.10 is newer than 1.9, 1.2 equals 1.2.0).
    static bool isNewer(const QString& candidate, const QString& installed);

    // Server text made safe to show: control characters become spaces and a
    // text longer than `limit` characters is cut with an ellipsis.
    static QString shownText(const QString& text, int limit = 40);

    // The build's settings, replaceable so tests can talk to a local server.
    QUrl manifest() const { return m_manifest; }
    void setManifest(const QUrl& manifest) { m_manifest = manifest; }
    // Null restores the build's own version; an empty text stands for a build without one.
    void setBuildVersion(std::optional<QString> version) { m_buildVersion = std::move(version); }
    void setTimeout(double seconds) { m_timeout = seconds; }
    // The TLS settings of the request; peers are always verified against them.
    QSslConfiguration sslConfiguration() const { return m_ssl; }
    void setSslConfiguration(const QSslConfiguration& configuration) { m_ssl = configuration; }

signals:
    void stateChanged();
    void isPresentingChanged();

private:
    void fetch();
    void take(QNetworkReply* reply);
    void finish(QNetworkReply* reply);
    void publish(State state, const QString& version, const QUrl& page, const QString& message);
    void fail() { publish(State::failed, {}, {}, failureMessage); }

    State m_state = State::idle;
    QString m_version;
    QUrl m_page;
    QString m_message;
    bool m_isPresenting = false;

    QUrl m_manifest;
    std::optional<QString> m_buildVersion;
    double m_timeout = defaultTimeout;
    QSslConfiguration m_ssl;
    QNetworkAccessManager* m_network;

    // The running request's answer so far, whether it outgrew the cap, and
    // the flag that stops its time-out once it has ended.
    QByteArray m_body;
    bool m_oversized = false;
    Cancellation m_done;
};

} // namespace corvellane
