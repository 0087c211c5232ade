#pragma once

#include <QString>

namespace corvellane {

// The failure of writing a shared file. Its description is what the sync shows
// as its summary: our own text for a file that could not be written, the file
// system's for a finished file that could not be moved into place.
class SyncError
{
public:
    enum class Code { cannotWrite, noFolder, fileSystem, notSaved };

    static const QString cannotWriteText; // "Couldn't write the shared file."
    static const QString noFolderText; // "No shared folder chosen."
    static const QString notSavedText; // with the store's reason for %1

    static SyncError cannotWrite() { return SyncError(Code::cannotWrite, cannotWriteText); }
    static SyncError noFolder() { return SyncError(Code::noFolder, noFolderText); }
    static SyncError fileSystem(const QString& description) { return SyncError(Code::fileSystem, description); }
    // The store could not be read or saved: nothing of the exchange may count as done.
    static SyncError notSaved(const QString& reason) { return SyncError(Code::notSaved, notSavedText.arg(reason)); }

    Code code() const { return m_code; }
    const QString& description() const { return m_description; }

private:
    SyncError(Code code, QString description)
        : m_code(code)
        , m_description(std::move(description))
    {
    }

    Code m_code;
    QString m_description;
};

} // namespace corvellane
