#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace corvellane {

// The stand-in for a photo's cloud identifier: the same photo file gives the same identifier
// on every installation. It is the lower-case hex SHA-256 of the file's size (8 bytes,
// little-endian) followed by its first and its last 64 KiB, or by the whole file once when
// the file is shorter than 128 KiB. At most 128 KiB are read; call it off the GUI thread.
class CloudIdentifier
{
public:
    CloudIdentifier() = delete;

    static constexpr qint64 edgeBytes = 64 * 1024;

    // nullopt with a message for the user in *error when the file cannot be read.
    static std::optional<QString> compute(const QString& path, QString* error = nullptr);
};

} // namespace corvellane
