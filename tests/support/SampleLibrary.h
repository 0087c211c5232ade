#pragma once

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <optional>

namespace corvellane::test {

// The tool scripts/make-sample-library needs that is not installed; none when all are.
inline std::optional<QString> missingSampleLibraryTool()
{
    for (const char* tool : {"python3", "convert", "heif-enc"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    return std::nullopt;
}

// Writes `count` sample photo files into `root` with scripts/make-sample-library
// (found from the tests' fixtures folder); the script's output when it fails.
inline std::optional<QString> writeSampleLibrary(const QString& fixtures, const QString& root, int count)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QDir(fixtures).filePath(QStringLiteral("../../scripts/make-sample-library")),
                 {root, QString::number(count), QStringLiteral("-j"), QStringLiteral("2")});
    if (!script.waitForFinished(600'000))
        return QStringLiteral("the script did not finish");
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return QString::fromLocal8Bit(script.readAll());
    return std::nullopt;
}

} // namespace corvellane::test
