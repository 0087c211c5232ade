#include "update/UpdateCheck.h"

namespace corvellane {

UpdateCheck& UpdateCheck::shared()
{
    static UpdateCheck* instance = new UpdateCheck; // lives as long as the process
    return *instance;
}

UpdateCheck::UpdateCheck(QObject* parent)
    : QObject(parent)
{
}

void UpdateCheck::setPresenting(bool value)
{
    if (m_isPresenting == value)
        return;
    m_isPresenting = value;
    emit isPresentingChanged();
}

void UpdateCheck::setState(State state, const QString& message)
{
    if (m_state == state && m_message == message)
        return;
    m_state = state;
    m_message = message;
    emit stateChanged();
}

void UpdateCheck::check()
{
    if (m_state == State::checking)
        return;
    setState(State::checking, QString());
    setPresenting(true);
    // The manifest request comes with the update check itself; until then the
    // sheet says so rather than pretending the version is current.
    setState(State::failed, QStringLiteral("Checking for updates is not available in this version."));
}

} // namespace corvellane
