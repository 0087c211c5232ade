#pragma once

#include <QObject>
#include <QString>

namespace corvellane {

// The shared update checker behind "Check for Updates…": its state and whether
// the update sheet is shown. GUI thread only.
class UpdateCheck : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isPresenting READ isPresenting WRITE setPresenting NOTIFY isPresentingChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)

public:
    enum class State { idle, checking, available, current, failed };
    Q_ENUM(State)

    static UpdateCheck& shared();

    explicit UpdateCheck(QObject* parent = nullptr);

    State state() const { return m_state; }
    QString message() const { return m_message; }
    bool isPresenting() const { return m_isPresenting; }
    // The sheet's two-way binding: dismissing it sets this back to false.
    void setPresenting(bool value);

    // Shows the sheet and asks for the manifest, unless a check already runs.
    void check();

signals:
    void stateChanged();
    void isPresentingChanged();

private:
    void setState(State state, const QString& message);

    State m_state = State::idle;
    QString m_message;
    bool m_isPresenting = false;
};

} // namespace corvellane
