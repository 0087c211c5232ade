#pragma once

#include "sync/SyncFile.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace corvellane::test {

// Runs an SQL script on a new database at `path` (replacing a file there), the
// way another writer might have made it; false with a failure in the test log.
bool writeDatabase(const QString& path, const QString& script);

// The meta rows of a file of the current format, as SQL.
QString metaRows(const QString& schema = QStringLiteral("6"), const QString& minReader = QStringLiteral("5"));

// A payload of `count` rows of each kind, with cloud identifiers "cloud-<n>".
SyncFile::Payload samplePayload(int count, double writtenAt = 1'700'000'000.5);

// One file of the hostile corpus: what it tries, and whether a careful reader
// still reads it (with its bad rows dropped).
struct HostileFile
{
    QString name;
    QString what;
    bool readable = false;
};

// Writes files that try to break a reader into `folder`: damaged files, files
// that are no database, wrong or missing versions, views and virtual tables in
// place of tables, a recursive view, huge values, dates that are no dates or
// lie far ahead, integers beyond 32 bits, a WAL-mode file, a hot journal
// beside a file, a FIFO and a folder with the extension. `now` is the time the
// reader will be told it is.
std::vector<HostileFile> writeHostileCorpus(const QString& folder, double now);

// Every entry of the folder, hidden ones included, with its size, time and
// content digest: equal before and after means nothing was touched.
QStringList folderSnapshot(const QString& folder);

} // namespace corvellane::test
