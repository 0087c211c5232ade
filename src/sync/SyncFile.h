#pragma once

#include "platform/vision/VisualFingerprint.h"
#include "sync/SyncError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

// The shared file: one SQLite database per installation and kind in the shared
// folder, the one format that other installations and the companion exporter
// rely on. Rows name photos by cloud identifier. No state; every call opens its
// own connection and closes it before it returns, so any thread may call.
//
// Files of other installations are untrusted: a read opens the file read-only
// as immutable and unmapped, so nothing is ever created or rolled back beside
// a file in the shared folder, and it bounds what the file may cost in time
// and memory.
class SyncFile
{
public:
    SyncFile() = delete;

    struct Rating
    {
        QString assetID;
        double weight = 0;
        bool isRated = false;
        qint64 judgements = 0;
        double updatedAt = 0; // seconds since 1970
        bool operator==(const Rating&) const = default;
    };

    // The exporter's values for one photo; zero, false and empty mean "no value".
    struct Features
    {
        QString assetID;
        double sharpness = 0;
        double exposure = 0;
        qint64 faces = 0;
        qint64 eyesClosed = 0;
        qint64 smiles = 0;
        bool isScreenshot = false;
        QByteArray measures; // packed measure records
        QString terms;
        QString panel; // JSON
        bool operator==(const Features&) const = default;

        // Closed eyes and smiles alone do not count: they mean nothing without faces.
        bool carriesAnything() const;
    };

    struct Print
    {
        QString assetID;
        QByteArray vector; // half floats, little-endian
        double takenAt = 0;
        bool operator==(const Print&) const = default;
    };

    struct Verdict
    {
        QString key; // series key over the members' cloud identifiers
        std::optional<double> resolvedAt;
        bool wasRejected = false;
        std::optional<QString> championID;
        qint64 challengerIndex = 0;
        bool operator==(const Verdict&) const = default;
    };

    struct Payload
    {
        std::vector<Rating> ratings;
        std::vector<Features> features;
        std::vector<Print> prints;
        std::vector<Verdict> verdicts;
        double writtenAt = 0;
        QString deviceName;
        bool operator==(const Payload&) const = default;
    };

    // What reading one file of another installation may cost, and what a value
    // in it may be. A file beyond a bound is not read; a row beyond a bound is
    // skipped with a log line.
    struct ReadLimits
    {
        qint64 fileBytes = qint64(1) << 30;
        int valueBytes = 16 << 20; // no single value of the file is ever loaded beyond this
        double seconds = 60;
        qint64 rowsPerTable = 5'000'000;
        qsizetype vectorBytes = VisualFingerprint::storedBytes; // a fingerprint of this program's kind
        qsizetype identifierBytes = 512;
        qsizetype measuresBytes = 64 << 10;
        qsizetype termsBytes = 256 << 10;
        qsizetype panelBytes = 1 << 20;
        qsizetype deviceNameChars = 200;
        double futureSlack = 24 * 3600; // a change stamp may run this far ahead of our clock
        std::optional<double> now; // the time of reading; the clock's when unset
    };

    static constexpr int schemaVersion = 6;
    static constexpr int minReaderVersion = 5;
    static constexpr int oldestReadable = 3;
    static constexpr int newestReadable = 6;
    static const char* const schemaScript;
    static const QString partSuffix; // ".part"

    // Older versions read peers' files through private copies, made in the
    // temporary folder under this prefix and removed when their read ended.
    static const QString privateCopyPrefix; // "corvellane-peer-"
    // Removes the private copies a killed process left in `under` (the
    // temporary folder when empty); those of running processes stay. How many went.
    static int sweepPrivateCopies(const QString& under = QString());

    // Writes the payload as a complete new file at `target`, through `target` +
    // ".part" beside it, synced and renamed into place; the folder is synced
    // after the rename. On any failure nothing is left at the ".part" path and
    // the previous file at `target` is untouched. `beforeRename`, when given,
    // is told the finished ".part" file's path just before the rename; the
    // write fails when it answers false.
    [[nodiscard]] static std::optional<SyncError> write(const Payload& payload, const QString& target,
                                                        const std::function<bool(const QString& partPath)>& beforeRename
                                                        = {});

    // A file written by this program, an older version of it or the exporter;
    // none when it is not such a database, has no usable version, needs a newer
    // reader, breaks a bound or cannot be read to its end.
    static std::optional<Payload> read(const QString& path);
    static std::optional<Payload> read(const QString& path, const ReadLimits& limits);

    // Seconds as the meta table keeps "writtenAt": the shortest decimal text
    // that reads back to the same double, always with a fractional digit.
    static QString secondsText(double seconds);
};

} // namespace corvellane
