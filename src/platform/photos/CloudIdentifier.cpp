#include "platform/photos/CloudIdentifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <array>

namespace corvellane {

std::optional<QString> CloudIdentifier::compute(const QString& path, QString* error)
{
    const auto fail = [&](const QString& why) -> std::optional<QString> {
        if (error)
            *error = QStringLiteral("“%1” cannot be read: %2").arg(path, why);
        return std::nullopt;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    const qint64 size = file.size();

    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::array<char, 8> sizeBytes;
    qToLittleEndian<quint64>(quint64(size), sizeBytes.data());
    hash.addData(QByteArrayView(sizeBytes.data(), qsizetype(sizeBytes.size())));

    // Reads `length` bytes from `offset` into the hash.
    std::array<char, edgeBytes> buffer;
    const auto hashRange = [&](qint64 offset, qint64 length) -> bool {
        if (!file.seek(offset))
            return false;
        while (length > 0) {
            const qint64 got = file.read(buffer.data(), qMin(length, qint64(buffer.size())));
            if (got <= 0)
                return false;
            hash.addData(QByteArrayView(buffer.data(), got));
            length -= got;
        }
        return true;
    };
    const bool read
        = size < 2 * edgeBytes ? hashRange(0, size) : hashRange(0, edgeBytes) && hashRange(size - edgeBytes, edgeBytes);
    if (!read)
        return fail(file.error() != QFileDevice::NoError ? file.errorString()
                                                         : QStringLiteral("it changed while it was read"));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace corvellane
