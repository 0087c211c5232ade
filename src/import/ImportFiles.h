#pragma once

#include "import/ImportDecision.h"
#include "import/ImportScore.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>

namespace corvellane {

// The folder import's own JSON files in the data directory's "imports" folder:
// "index.json" (folder identity key to store name), "<store name>.json" (the
// decisions) and "<store name>-scores.json" (the aesthetics scores).
//
// A file that exists but cannot be read or is no JSON object is moved aside
// (the same name with a time stamp and ".bak") before anything is written in its
// place, so a damaged file is never replaced by less than it held. Entries are
// decoded one by one: a bad entry is skipped with a log line, the rest are kept.
class ImportFiles
{
public:
    using Decisions = std::map<QString, ImportDecision>;
    using Scores = std::map<QString, ImportScore>;
    using Index = std::map<QString, QString>;

    static QString directory();
    // The file of `name` followed by `suffix` and ".json"; touches no file.
    static QString file(const QString& name, const QString& suffix = QString());

    // A store name has one of two forms: 16 lower-case hex digits (the legacy
    // name) or 8-4-2 lower-case hex digits with hyphens (a new one).
    static bool isStoreName(const QString& name);
    static QString newStoreName();
    // Finds the folder's store name through its identity keys, adopts a legacy
    // decisions file, or makes a new name; keeps the index up to date.
    static QString storeName(const QString& folder);

    static Index readIndex(const QString& path);
    static Decisions readDecisions(const QString& path);
    static Scores readScores(const QString& path);

    // Atomic writes, the parent directory made first. False when nothing was written.
    [[nodiscard]] static bool writeIndex(const Index& index, const QString& path);
    [[nodiscard]] static bool writeDecisions(const Decisions& decisions, const QString& path);
    // Scores that are not finite are left out.
    [[nodiscard]] static bool writeScores(const Scores& scores, const QString& path);
    [[nodiscard]] static bool writeObject(const QJsonObject& object, const QString& path);

private:
    // The file's JSON object; none when it is missing, or when it is damaged
    // (moved aside then). `damaged` tells the two apart.
    static std::optional<QJsonObject> readObject(const QString& path, bool* damaged = nullptr);
    static bool moveAside(const QString& path, const QString& reason);
};

} // namespace corvellane
