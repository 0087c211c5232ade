/*
 * Remembers a folder by its path together with its device and inode numbers, so that a later look
 * can tell whether the path still leads to the same folder. The record travels as JSON text.
 */
#include "platform/system/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace corvellane {

namespace {

bool identify(const QString& folder, quint64& device, quint64& inode)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so the numbers are those of the target folder. An unreachable
    // path and one that is not a folder fail alike.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    device = quint64(info.st_dev);
    inode = quint64(info.st_ino);
    return true;
}

} // namespace

std::optional<Bookmark> Bookmark::make(const QString& folder)
{
    Bookmark bookmark;
    bookmark.path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!identify(bookmark.path, bookmark.device, bookmark.inode))
        return std::nullopt;
    return bookmark;
}

Bookmark::Resolution Bookmark::resolve() const
{
    quint64 device = 0, inode = 0;
    if (path.isEmpty() || !identify(path, device, inode))
        return Resolution::missing;
    // Stale means a folder exists at the path but is a different one, for instance after it was
    // deleted and created anew.
    return device == this->device && inode == this->inode ? Resolution::valid : Resolution::stale;
}

QString Bookmark::toJson() const
{
    const QJsonObject object{{QStringLiteral("path"), path},
                             {QStringLiteral("device"), QString::number(device)},
                             {QStringLiteral("inode"), QString::number(inode)}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<Bookmark> Bookmark::fromJson(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Bookmark bookmark;
    bookmark.path = object.value(QStringLiteral("path")).toString();
    bool deviceOk = false, inodeOk = false;
    bookmark.device = object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    bookmark.inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    // Missing keys read as empty strings, which fail here too. A relative path is refused since
    // its meaning would depend on the working directory.
    if (bookmark.path.isEmpty() || !deviceOk || !inodeOk || QDir::isRelativePath(bookmark.path))
        return std::nullopt;
    return bookmark;
}

} // namespace corvellane
