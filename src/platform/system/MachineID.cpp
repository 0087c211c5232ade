#include "platform/system/MachineID.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

namespace corvellane {

const QStringList& MachineID::standardFiles()
{
    static const QStringList files{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
    return files;
}

QString MachineID::read(const QStringList& files)
{
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // One line; anything longer is not an ID.
        const QString text = QString::fromLatin1(file.read(64)).trimmed().toLower();
        // "uninitialized" stands there until the first boot has finished.
        if (text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
                return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                    || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
            }))
            return text;
    }
    return QString();
}

QString MachineID::hashed(const QByteArray& key, const QStringList& files)
{
    const QString id = read(files);
    if (id.isEmpty())
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(key);
    hash.addData(QByteArrayView("\n"));
    hash.addData(id.toLatin1());
    return QString::fromLatin1(hash.result().toHex().left(32));
}

} // namespace corvellane
