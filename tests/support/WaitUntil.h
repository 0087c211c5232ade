#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace corvellane::test {

// Runs the event loop until `condition` holds; false once `timeoutMs` passed without it.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace corvellane::test
