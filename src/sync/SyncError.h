#pragma once

#include <QString>

namespace corvellane {

// The failure of writing a shared file. Its description is what the sync shows
// as its summary: our own text for a file that could not be written, the file
// system's for a finished file that could not be moved into place.
class SyncError
{
public:
    enum class Code { cannotWrite, noFolder, fileSystem };

    static const QString cannotWriteText; // "Couldn't write the shared file."
    static const QString noFolderText;    // "No shared folder chosen."

    static SyncError cannotWrite() { return SyncError(Code::cannotWrite, cannotWriteText); }
    static SyncError noFolder() { return SyncError(Code::noFolder, noFolderText); }
    static SyncError fileSystem(const QString& description) { return SyncError(Code::fileSystem, description); }

    Code code() const { return m_code; }
    const QString& description() const { return m_description; }

private:
    SyncError(Code code, QString description) : m_code(code), m_description(std::move(description)) {}

    Code m_code;
    QString m_description;
};

} // namespace corvellane
