#include "platform/system/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace corvellane {

namespace {

// An empty or relative value is invalid and ignored, as the XDG base directory rules say.
QString xdgBase(const char* variable, QLatin1String homeFallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty() || QDir::isRelativePath(value))
        return QDir::homePath() + QLatin1Char('/') + homeFallback;
    return QDir::cleanPath(value);
}

} // namespace

QString Paths::dataHome()
{
    return xdgBase("XDG_DATA_HOME", QLatin1String(".local/share"));
}

QString Paths::dataDirectory()
{
    return dataHome() + QLatin1String("/xq.ardune.corvellane");
}

QString Paths::legacyDataDirectory()
{
    return dataHome() + QLatin1String("/xq.ardune.pindlex");
}

QString Paths::logsDirectory()
{
    // Qt 6.4 has no standard location for the state directory.
    return xdgBase("XDG_STATE_HOME", QLatin1String(".local/state")) + QLatin1String("/xq.ardune.corvellane/Logs");
}

QString Paths::cacheDirectory()
{
    return xdgBase("XDG_CACHE_HOME", QLatin1String(".cache")) + QLatin1String("/xq.ardune.corvellane");
}

QString Paths::picturesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

bool Paths::ensureDirectory(const QString& path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}

QString Paths::writeProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("it cannot be made");
    if (!info.isDir())
        return QStringLiteral("it is not a folder");
    QTemporaryFile probe(folder + QStringLiteral("/.write-check-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    // A full disk still makes the empty file; the byte is what it refuses.
    if (probe.write("x", 1) != 1 || !probe.flush())
        return probe.errorString();
    return {};
}

} // namespace corvellane
