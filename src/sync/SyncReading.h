#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "sync/SyncFile.h"

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

// The read side of the shared folder: which of its entries are other
// installations' files, which of those are newer than when they were last
// read, and the read step that takes them in. Holds no state: what was read
// before is passed in, and what was read now is returned.
class SyncReading
{
public:
    SyncReading() = delete;

    // The newest unread file of another installation.
    struct Pending
    {
        QString name; // without ".pxsync"
        double modified = 0; // seconds since 1970
        QString device; // the device name it carried when last read; empty when never read
        bool operator==(const Pending&) const = default;
        // What the status strip calls it: its device's name, else its name.
        QString shownName() const { return device.isEmpty() ? name : device; }
    };

    // One file of another installation that the read step could read.
    struct FileRead
    {
        SyncFile::Payload payload;
        QString name; // the shared file's name, also when the folder held only its placeholder
        double modified = 0; // the listing's modification date, seconds since 1970
    };
    // The read step's result: the files read in listing order, and the names
    // of those that could not be read (they stay unread, to be tried again).
    struct ReadOutcome
    {
        std::vector<FileRead> files;
        QStringList unreadable;
        QHash<QString, QString> unreadableFacts; // of those in `unreadable`: see FileFacts
    };
    // File name to the modification date it had when it was last read.
    using FileDates = QHash<QString, double>;

    // One entry of the folder (name, modification time, size).
    struct Entry
    {
        QString name;
        std::optional<double> modified;
        qint64 size = -1; // bytes; -1 when not known
    };
    // File name to the size and modification date ("bytes:milliseconds") it
    // had when it could not be read: tried again only once either changed.
    using FileFacts = QHash<QString, QString>;

    static const QString placeholderSuffix; // ".icloud"

    static QString factsOf(const Entry& entry);
    // The choice among a folder's entries: the newest file of another
    // installation (a cloud placeholder counts as its file) modified after it
    // was last read. Each file is judged against its own date: a sync tool
    // keeps the writer's modification time, so a file can arrive older than
    // the last read of any other.
    static std::optional<Pending> newestOther(const std::vector<Entry>& entries, const QStringList& ownFiles,
                                              const FileDates& lastReads, const FileFacts& unreadable = {});
    // The folder's entries, hidden ones included, in listing order; dates at
    // the precision they are stored in (milliseconds). A folder named like a
    // shared file is no shared file and is left out.
    static std::vector<Entry> list(const QString& folder);
    // The shared file an entry stands for (itself, or the file its cloud
    // placeholder stands for); empty when it stands for none.
    static QString sharedFileName(const QString& entryName);
    // Whether `modified` is later than `lastRead`, compared in milliseconds.
    static bool isLater(double modified, double lastRead);

    // The read step: the folder's shared files other than `excluding` (and,
    // given `since`, only those modified after their date there), each
    // announced through `report` before it is read. Blocking; runs off the GUI
    // thread, and so does `report`.
    static ReadOutcome readOthers(const QString& folder, const QStringList& excluding,
                                  const std::optional<FileDates>& since,
                                  const std::function<void(const QString&)>& report,
                                  const SyncFile::ReadLimits& limits = {}, const FileFacts& unreadable = {});
    // What a read may cost for a library of `photos` photos: the file bound
    // grows past its 1 GiB floor at 8 KiB a photo, so a fingerprints file of
    // a large library (about 1.7 KB a row), even of a peer holding twice as
    // many photos, is still read.
    static SyncFile::ReadLimits readLimitsFor(qsizetype photos);
    static constexpr qint64 bytesPerPhoto = 8 << 10;
    // "reading file 3 of 7 (4 MB)…"; "downloading" for a file not here yet.
    static QString progressText(bool present, int position, int count, qint64 bytes);
    // The summary's line for files that could not be read; empty for none.
    static QString unreadableText(qsizetype count);
};

} // namespace corvellane
