/*
 * Picks out other installations' files in a shared folder, decides which of them need reading and
 * parses those into payloads. A cloud placeholder is mapped to the name of the file it stands for,
 * so both forms share one key in the tables of dates and facts. newestOther only chooses among
 * entries it is handed, while readOthers lists the folder itself and reads what passes similar
 * tests. Nothing is kept between calls: the caller has to hand the returned dates and facts back
 * in, or the same files are picked again.
 */
#include "sync/SyncReading.h"

#include "model/Fingerprint.h"
#include "platform/system/Plural.h"
#include "sync/SyncFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace corvellane {

const QString SyncReading::placeholderSuffix = QStringLiteral(".icloud");

// Folders stay in the result unless they are named like a shared file. Whatever is not a file gets
// size -1, and an entry whose date cannot be read gets none.
std::vector<SyncReading::Entry> SyncReading::list(const QString& folder)
{
    std::vector<Entry> entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    entries.reserve(size_t(infos.size()));
    for (const QFileInfo& info : infos) {
        if (info.isDir() && !sharedFileName(info.fileName()).isEmpty())
            continue;
        const QDateTime modified = info.lastModified();
        entries.push_back(
            {info.fileName(),
             modified.isValid() ? std::optional<double>(double(modified.toMSecsSinceEpoch()) / 1000.0) : std::nullopt,
             info.isFile() ? info.size() : -1});
    }
    return entries;
}

// ".trip.pxsync.icloud" has 19 characters; without the leading dot and the 7 of the suffix, the 11
// of "trip.pxsync" remain. Callers take an empty result as "skip this entry".
QString SyncReading::sharedFileName(const QString& entryName)
{
    static const QString ending = QLatin1Char('.') + SyncFolder::fileExtension;
    QString name = entryName;
    if (name.size() > 1 + placeholderSuffix.size() && name.startsWith(QLatin1Char('.'))
        && name.endsWith(placeholderSuffix))
        name = name.mid(1, name.size() - 1 - placeholderSuffix.size());
    // Exact and case-sensitive; a bare ".pxsync" has no name before its extension.
    return name.size() > ending.size() && name.endsWith(ending) ? name : QString();
}

// Rounding both sides first keeps fractions of a millisecond from making a file look newer:
// 12.3456 and 12.3459 both become 12346, which is equal and so not later.
bool SyncReading::isLater(double modified, double lastRead)
{
    return std::llround(modified * 1000.0) > std::llround(lastRead * 1000.0);
}

// 2048 bytes modified at 1.5 seconds give "2048:1500"; a missing date gives -1 after the colon.
// The text is compared only for equality, so a change of its form makes every stored entry stop
// matching.
QString SyncReading::factsOf(const Entry& entry)
{
    return QStringLiteral("%1:%2").arg(entry.size).arg(entry.modified ? std::llround(*entry.modified * 1000.0) : -1);
}

// A file absent from `lastReads` passes without a date test. An entry without a date is dropped,
// as it cannot be ranked.
std::optional<SyncReading::Pending> SyncReading::newestOther(const std::vector<Entry>& entries,
                                                             const QStringList& ownFiles, const FileDates& lastReads,
                                                             const FileFacts& unreadable)
{
    static const qsizetype endingSize = SyncFolder::fileExtension.size() + 1;
    std::optional<Pending> candidate;
    for (const Entry& entry : entries) {
        const QString name = sharedFileName(entry.name);
        if (name.isEmpty() || ownFiles.contains(name) || !entry.modified)
            continue;
        // Not readable as it stands: nothing newer to read until it changes.
        if (const auto failed = unreadable.constFind(name); failed != unreadable.cend() && *failed == factsOf(entry))
            continue;
        if (const auto read = lastReads.constFind(name); read != lastReads.cend() && !isLater(*entry.modified, *read))
            continue;
        // On equal dates the entry listed first stays. The cut takes the dot along with the
        // extension, so "trip.pxsync" becomes "trip"; the device name is not in the listing and is
        // left empty.
        if (!candidate || *entry.modified > candidate->modified)
            candidate = Pending{name.left(name.size() - endingSize), *entry.modified, QString()};
    }
    return candidate;
}

SyncFile::ReadLimits SyncReading::readLimitsFor(qsizetype photos)
{
    SyncFile::ReadLimits limits;
    // The default bound is the floor, and a negative count is treated as 0. For 200,000 photos the
    // product is 1,638,400,000 bytes, which exceeds 1 GiB and becomes the bound.
    limits.fileBytes = std::max(limits.fileBytes, qint64(std::max<qsizetype>(photos, 0)) * bytesPerPhoto);
    return limits;
}

QString SyncReading::progressText(bool present, int position, int count, qint64 bytes)
{
    QString text = present ? QStringLiteral("reading") : QStringLiteral("downloading");
    text += QStringLiteral(" file %1 of %2").arg(position).arg(count);
    // Whole megabytes, rounded down: 4,700,000 bytes show as 4 MB. A size of 0, as passed for a
    // file not here yet, leaves the part out.
    if (bytes >= 1)
        text += QStringLiteral(" (%1 MB)").arg(bytes / 1'048'576);
    return text + QChar(0x2026);
}

// Works in two passes, so that the total in the progress text is known before the first file is
// read. One file's failure is recorded and does not stop the others.
SyncReading::ReadOutcome SyncReading::readOthers(const QString& folder, const QStringList& excluding,
                                                 const std::optional<FileDates>& since,
                                                 const std::function<void(const QString&)>& report,
                                                 const SyncFile::ReadLimits& limits, const FileFacts& unreadable)
{
    struct Item
    {
        QString name;
        double modified;
        QString facts;
    };
    std::vector<Item> items;
    for (const Entry& entry : list(folder)) {
        const QString name = sharedFileName(entry.name);
        if (name.isEmpty() || excluding.contains(name))
            continue;
        // A file that could not be read is copied again only once its size
        // or its date changed, not at every check.
        const QString facts = factsOf(entry);
        if (const auto failed = unreadable.constFind(name); failed != unreadable.cend() && *failed == facts)
            continue;
        // A date that cannot be read never counts as changed.
        const double modified = entry.modified.value_or(Fingerprint::distantPast);
        // A name missing from `since` falls back to the same distant past, so an undated file
        // compares equal and is skipped; without `since` it is read.
        if (since && !isLater(modified, since->value(name, Fingerprint::distantPast)))
            continue;
        items.push_back({name, modified, facts});
    }

    ReadOutcome outcome;
    const QDir dir(folder);
    const int count = int(items.size());
    for (int i = 0; i < count; ++i) {
        const Item& item = items[size_t(i)];
        // The path uses the shared name, not the entry's, so a lone placeholder shows as
        // "downloading" and the read is still tried.
        const QFileInfo file(dir.filePath(item.name));
        const bool present = file.exists();
        if (report)
            report(progressText(present, i + 1, count, present ? file.size() : 0));
        // Every file here is local: a placeholder's download has nothing to start.
        if (std::optional<SyncFile::Payload> payload = SyncFile::read(file.filePath(), limits))
            outcome.files.push_back({std::move(*payload), item.name, item.modified});
        else {
            outcome.unreadable.push_back(item.name);
            // These facts date from the listing, so a file that changes during the read no longer
            // matches them and is tried again.
            outcome.unreadableFacts.insert(item.name, item.facts);
        }
    }
    return outcome;
}

QString SyncReading::unreadableText(qsizetype count)
{
    if (count <= 0)
        return QString();
    // The automatic check leaves such a file alone until it changes: say what reads it again.
    return plural(
        count, QStringLiteral("Couldn't read %n file; it is tried again when it changes or on \u201csync now\u201d."),
        QStringLiteral("Couldn't read %n files; each is tried again when it changes or on \u201csync now\u201d."));
}

} // namespace corvellane
