#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace corvellane {

// Sets one environment variable for a scope (null unsets it); restores the old value (or its absence).
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray* value)
        : name(name)
        , hadValue(qEnvironmentVariableIsSet(name))
        , oldValue(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ScopedEnv(const char* name, const QByteArray& value)
        : ScopedEnv(name, &value)
    {
    }
    ~ScopedEnv()
    {
        if (hadValue)
            qputenv(name, oldValue);
        else
            qunsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    bool hadValue;
    QByteArray oldValue;
};

} // namespace corvellane
