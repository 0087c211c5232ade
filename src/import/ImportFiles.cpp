#include "import/ImportFiles.h"

#include "import/FolderIdentity.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <tuple>

namespace corvellane {

namespace {

// What this process last wrote to each file (size and modification time): a file
// still as written needs no check for damage before it is replaced.
struct Written
{
    qint64 size = -1;
    qint64 modified = 0;
    bool operator==(const Written&) const = default;
};
QMutex writtenMutex;
QHash<QString, Written> lastWritten;

Written identityOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

template<typename Value, typename Decode>
std::map<QString, Value> decodeEntries(const QJsonObject& object, const QString& path, Decode decode)
{
    std::map<QString, Value> entries;
    int bad = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::optional<Value> value = decode(it.value()))
            entries.emplace(it.key(), *value);
        else
            ++bad;
    }
    if (bad > 0)
        Log::error(LogCategory::folderImport,
                   QStringLiteral("%1: skipped %2 unreadable entries").arg(QFileInfo(path).fileName()).arg(bad));
    return entries;
}

} // namespace

QString ImportFiles::directory()
{
    return Paths::dataDirectory() + QStringLiteral("/imports");
}

QString ImportFiles::file(const QString& name, const QString& suffix)
{
    return directory() + u'/' + name + suffix + QStringLiteral(".json");
}

bool ImportFiles::isStoreName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("\\A(?:[0-9a-f]{16}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{2})\\z"));
    return form.match(name).hasMatch();
}

QString ImportFiles::newStoreName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(16).toLower();
}

QString ImportFiles::storeName(const QString& folder)
{
    const QStringList keys = FolderIdentity::keys(folder);
    const QString indexPath = file(QStringLiteral("index"));
    Index index = readIndex(indexPath);
    const Index asRead = index;

    QString name;
    for (const QString& key : keys) {
        const auto known = index.find(key);
        if (known != index.end()) {
            name = known->second;
            break;
        }
    }
    if (name.isEmpty()) {
        const QString legacy = FolderIdentity::legacyName(folder);
        name = QFileInfo::exists(file(legacy)) ? legacy : newStoreName();
    }
    for (const QString& key : keys)
        index[key] = name;
    // An index not written (logged) is made again at the next opening.
    if (index != asRead)
        std::ignore = writeIndex(index, indexPath);
    return name;
}

std::optional<QJsonObject> ImportFiles::readObject(const QString& path, bool* damaged)
{
    if (damaged)
        *damaged = false;
    QFile input(path);
    if (!input.exists())
        return std::nullopt;
    if (!input.open(QIODevice::ReadOnly)) {
        if (damaged)
            *damaged = true;
        moveAside(path, input.errorString());
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &error);
    input.close();
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (damaged)
            *damaged = true;
        moveAside(path,
                  error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    return document.object();
}

bool ImportFiles::moveAside(const QString& path, const QString& reason)
{
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(Clock::now() * 1000.0), Qt::UTC)
                              .toString(Qt::ISODate)
                              .replace(u':', u'-');
    QString aside = path + u'.' + stamp + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + u'.' + stamp + u'-' + QString::number(n) + QStringLiteral(".bak");
    const bool moved = QFile::rename(path, aside);
    if (moved)
        Log::error(LogCategory::folderImport,
                   QStringLiteral("%1 unreadable (%2): moved aside as %3")
                       .arg(QFileInfo(path).fileName(), reason, QFileInfo(aside).fileName()));
    else
        Log::error(
            LogCategory::folderImport,
            QStringLiteral("%1 unreadable (%2) and could not be moved aside").arg(QFileInfo(path).fileName(), reason));
    return moved;
}

ImportFiles::Index ImportFiles::readIndex(const QString& path)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return {};
    // A store name becomes a file name: only its two known forms are taken.
    return decodeEntries<QString>(*object, path, [](const QJsonValue& value) -> std::optional<QString> {
        if (value.isString() && isStoreName(value.toString()))
            return value.toString();
        return std::nullopt;
    });
}

ImportFiles::Decisions ImportFiles::readDecisions(const QString& path)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return {};
    return decodeEntries<ImportDecision>(*object, path, &ImportDecision::fromJson);
}

ImportFiles::Scores ImportFiles::readScores(const QString& path)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return {};
    return decodeEntries<ImportScore>(*object, path, &ImportScore::fromJson);
}

bool ImportFiles::writeIndex(const Index& index, const QString& path)
{
    QJsonObject object;
    for (const auto& [key, name] : index)
        object.insert(key, name);
    return writeObject(object, path);
}

bool ImportFiles::writeDecisions(const Decisions& decisions, const QString& path)
{
    QJsonObject object;
    for (const auto& [id, decision] : decisions)
        object.insert(id, decision.toJson());
    return writeObject(object, path);
}

bool ImportFiles::writeScores(const Scores& scores, const QString& path)
{
    QJsonObject object;
    for (const auto& [id, score] : scores)
        if (score.isUsable())
            object.insert(id, score.toJson());
    return writeObject(object, path);
}

bool ImportFiles::writeObject(const QJsonObject& object, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A damaged file still in place (its move aside failed, or it appeared since
    // it was read) is not overwritten.
    const Written current = identityOf(path);
    bool damaged = false;
    {
        QMutexLocker lock(&writtenMutex);
        const auto known = lastWritten.constFind(path);
        if (current.size >= 0 && (known == lastWritten.constEnd() || *known != current)) {
            lock.unlock();
            readObject(path, &damaged);
        }
    }
    if (damaged && QFileInfo::exists(path)) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("%1 not written: a damaged file is in its place").arg(QFileInfo(path).fileName()));
        return false;
    }
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly)) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("%1 not written: %2").arg(QFileInfo(path).fileName(), output.errorString()));
        return false;
    }
    output.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!output.commit()) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("%1 not written: %2").arg(QFileInfo(path).fileName(), output.errorString()));
        return false;
    }
    const Written written = identityOf(path);
    QMutexLocker lock(&writtenMutex);
    lastWritten.insert(path, written);
    return true;
}

} // namespace corvellane
