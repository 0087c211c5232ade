#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvellane {

// The system's machine ID: systemd's, or the D-Bus copy where systemd is
// absent. Every program may read it but it is not meant to leave the
// machine, so callers get it only hashed with a key of their own.
class MachineID
{
public:
    MachineID() = delete;

    // "/etc/machine-id", then "/var/lib/dbus/machine-id".
    static const QStringList& standardFiles();
    // The ID of the first of `files` that holds one (32 hexadecimal digits);
    // empty when none does (a container or a minimal system without one, or
    // a system not yet through its first boot).
    static QString read(const QStringList& files = standardFiles());
    // 32 lower-case hexadecimal digits of SHA-256 over `key` and the ID;
    // empty when there is no ID.
    static QString hashed(const QByteArray& key, const QStringList& files = standardFiles());
};

} // namespace corvellane
