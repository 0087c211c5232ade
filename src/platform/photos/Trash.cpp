#include "platform/photos/Trash.h"

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvellane {

namespace {

// More than any trash holds files of one name; only a guard against looping for ever.
constexpr int kMaxNameAttempts = 100'000;

QString describe(int errorNumber)
{
    return qt_error_string(errorNumber);
}

QString display(const QByteArray& nativePath)
{
    return QFile::decodeName(nativePath);
}

// `path` is absolute and not "/"; no trailing slash.
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray childOf(const QByteArray& directory, const QByteArray& name)
{
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

// Creates `path` with mode 0700 unless it exists. nullopt on success, else why not.
std::optional<QString> makeDirectory(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return std::nullopt;
    return QStringLiteral("cannot create %1 (%2)").arg(display(path), describe(errno));
}

// A directory of the user's own at `path`, created with mode 0700 when missing: it must be a
// real directory (not a symbolic link) that the user owns. nullopt when usable, else why not.
std::optional<QString> ownDirectory(const QByteArray& path, uid_t uid)
{
    if (::mkdir(path.constData(), 0700) == 0)
        return std::nullopt;
    if (errno != EEXIST)
        return QStringLiteral("cannot create %1 (%2)").arg(display(path), describe(errno));
    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        return QStringLiteral("cannot examine %1 (%2)").arg(display(path), describe(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(display(path));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder").arg(display(path));
    if (status.st_uid != uid)
        return QStringLiteral("%1 belongs to another user").arg(display(path));
    return std::nullopt;
}

// The trash folders beneath a trash directory.
std::optional<QString> makeTrashFolders(const QByteArray& trash)
{
    for (const char* folder : {"files", "info"})
        if (auto failure = makeDirectory(childOf(trash, folder)))
            return failure;
    return std::nullopt;
}

// The highest directory above `directory` (included) on the same device.
std::optional<QByteArray> topDirectoryOf(QByteArray directory, const Trash::DeviceOf& deviceOf)
{
    const std::optional<dev_t> device = deviceOf(directory);
    if (!device)
        return std::nullopt;
    while (directory != "/") {
        const QByteArray parent = parentOf(directory);
        if (deviceOf(parent) != device)
            break;
        directory = parent;
    }
    return directory;
}

// The volume's trash beneath `top`: $top/.Trash/$uid when an administrator prepared
// $top/.Trash (a real directory with the sticky bit), else $top/.Trash-$uid.
std::optional<QByteArray> volumeTrash(const QByteArray& top, QString* error)
{
    const uid_t uid = ::getuid();
    const QByteArray uidName = QByteArray::number(uid);
    const QByteArray shared = childOf(top, ".Trash");
    struct stat status;
    if (::lstat(shared.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) {
            const QByteArray own = childOf(shared, uidName);
            const std::optional<QString> failure = ownDirectory(own, uid);
            if (!failure)
                return own;
            Log::info(LogCategory::trash, QStringLiteral("not using %1: %2").arg(display(own), *failure));
        } else {
            Log::info(LogCategory::trash,
                      QStringLiteral("not using %1: not a real folder with the sticky bit set").arg(display(shared)));
        }
    }
    const QByteArray own = childOf(top, ".Trash-" + uidName);
    if (const std::optional<QString> failure = ownDirectory(own, uid)) {
        if (error)
            *error = QStringLiteral("the trash of the volume %1 cannot be used: %2").arg(display(top), *failure);
        return std::nullopt;
    }
    return own;
}

// The name the file takes in the trash on the attempt `attempt` (1, 2, ...): the name itself,
// then "base.2.ext", "base.3.ext" ... (a tail after the last dot longer than 16 bytes is no
// extension). The base is shortened, at a UTF-8 character boundary, where the info file's
// name would exceed NAME_MAX.
QByteArray trashName(const QByteArray& name, int attempt)
{
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0 && name.size() - dot <= 16;
    QByteArray base = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();
    const QByteArray suffix = attempt > 1 ? '.' + QByteArray::number(attempt) : QByteArray();
    const qsizetype room = NAME_MAX - qsizetype(sizeof(".trashinfo") - 1) - suffix.size() - extension.size();
    if (base.size() > room) {
        qsizetype cut = room;
        while (cut > 1 && (uchar(base.at(cut)) & 0xC0) == 0x80)
            --cut;
        base.truncate(cut);
    }
    return base + suffix + extension;
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// rename(2) that never replaces an existing entry where the file system can promise it.
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // No RENAME_NOREPLACE here: the check for a free name before the reservation stands in.
    return ::rename(from.constData(), to.constData());
}

} // namespace

std::optional<dev_t> Trash::systemDevice(const QByteArray& directory)
{
    struct stat status;
    if (::stat(directory.constData(), &status) != 0)
        return std::nullopt;
    return status.st_dev;
}

QByteArray Trash::encodePath(const QByteArray& path)
{
    // Qt keeps RFC 3986's unreserved set; RFC 2396 also counts ! * ' ( ) as unreserved.
    return path.toPercentEncoding("/!*'()");
}

std::optional<TrashDirectory> Trash::trashFor(const QByteArray& directory, QString* error, const DeviceOf& deviceOf)
{
    const std::optional<dev_t> device = deviceOf(directory);
    if (!device) {
        if (error)
            *error = QStringLiteral("the folder %1 cannot be examined").arg(display(directory));
        return std::nullopt;
    }

    // The home trash, when it lies (or will lie, once made) on the file's device.
    const QString dataHome = Paths::dataHome();
    const QByteArray homeTrash = childOf(QFile::encodeName(dataHome), "Trash");
    QByteArray existing = homeTrash;
    std::optional<dev_t> homeDevice = deviceOf(existing);
    while (!homeDevice && existing != "/") {
        existing = parentOf(existing);
        homeDevice = deviceOf(existing);
    }
    if (homeDevice == device) {
        std::optional<QString> failure;
        if (!QDir().mkpath(dataHome))
            failure = QStringLiteral("cannot create %1").arg(dataHome);
        if (!failure)
            failure = makeDirectory(homeTrash);
        if (!failure)
            failure = makeTrashFolders(homeTrash);
        if (failure) {
            if (error)
                *error = QStringLiteral("the home trash cannot be used: %1").arg(*failure);
            return std::nullopt;
        }
        return TrashDirectory{homeTrash, {}};
    }

    const std::optional<QByteArray> top = topDirectoryOf(directory, deviceOf);
    if (!top) {
        if (error)
            *error = QStringLiteral("the volume of %1 cannot be examined").arg(display(directory));
        return std::nullopt;
    }
    const std::optional<QByteArray> trash = volumeTrash(*top, error);
    if (!trash)
        return std::nullopt;
    if (const std::optional<QString> failure = makeTrashFolders(*trash)) {
        if (error)
            *error = QStringLiteral("the trash of the volume %1 cannot be used: %2").arg(display(*top), *failure);
        return std::nullopt;
    }
    return TrashDirectory{*trash, *top};
}

std::optional<QByteArray> Trash::moveFileToTrash(const QByteArray& nativePath, QString* error, const DeviceOf& deviceOf)
{
    QByteArray path = nativePath;
    if (!path.startsWith('/') && !path.isEmpty())
        path = childOf(QFile::encodeName(QDir::currentPath()), path);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);

    const auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = QStringLiteral("“%1” was not moved to the trash: %2.")
                         .arg(name.isEmpty() ? display(nativePath) : display(name), why);
        return std::nullopt;
    };
    if (name.isEmpty() || name == "." || name == "..")
        return fail(QStringLiteral("this is not the name of a file"));

    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        return fail(errno == ENOENT ? QStringLiteral("it does not exist") : describe(errno));

    // The folder without symbolic links, so the volume's top directory and the path relative
    // to it are found by walking up the real tree. The file itself is not resolved: a symbolic
    // link goes to the trash as the link.
    char* resolved = ::realpath(parentOf(path).constData(), nullptr);
    if (!resolved)
        return fail(describe(errno));
    const QByteArray directory(resolved);
    std::free(resolved);

    QString trashError;
    const std::optional<TrashDirectory> trash = trashFor(directory, &trashError, deviceOf);
    if (!trash)
        return fail(trashError);

    const QByteArray original = childOf(directory, name);
    const QByteArray recorded = trash->topDirectory.isEmpty() ? original
        : trash->topDirectory == "/"                          ? original.mid(1)
                                                              : original.mid(trash->topDirectory.size() + 1);
    const QDateTime deletionDate = QDateTime::fromMSecsSinceEpoch(qint64(Clock::now() * 1000));
    const QByteArray info = "[Trash Info]\nPath=" + encodePath(recorded)
        + "\nDeletionDate=" + deletionDate.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QByteArray candidate = trashName(name, attempt);
        const QByteArray target = childOf(trash->path, "files/" + candidate);
        const QByteArray infoPath = childOf(trash->path, "info/" + candidate + ".trashinfo");
        struct stat existing;
        if (::lstat(target.constData(), &existing) == 0)
            continue; // a trashed file whose info file is gone: leave it be

        // Creating the info file exclusively reserves the name.
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(QStringLiteral("cannot create %1 (%2)").arg(display(infoPath), describe(errno)));
        }
        const bool written = writeAll(fd, info) && ::fsync(fd) == 0;
        const int writeError = errno;
        if (::close(fd) != 0 || !written) {
            const int closeError = written ? errno : writeError;
            ::unlink(infoPath.constData());
            return fail(QStringLiteral("cannot write %1 (%2)").arg(display(infoPath), describe(closeError)));
        }

        if (renameWithoutReplacing(original, target) == 0)
            return target;
        const int renameError = errno;
        ::unlink(infoPath.constData());
        if (renameError == EEXIST || renameError == ENOTEMPTY)
            continue;
        if (renameError == EXDEV)
            return fail(QStringLiteral("its trash %1 lies on another file system").arg(display(trash->path)));
        return fail(describe(renameError));
    }
    return fail(QStringLiteral("the trash holds too many files of this name"));
}

TrashOutcome Trash::moveToTrash(const QStringList& paths)
{
    TrashOutcome outcome;
    for (const QString& path : paths) {
        QString error;
        if (const std::optional<QByteArray> trashed = moveFileToTrash(QFile::encodeName(path), &error)) {
            outcome.moved.append(path);
            outcome.trashedPaths.append(QFile::decodeName(*trashed));
        } else {
            outcome.failed.insert(path, error);
            Log::error(LogCategory::trash, error);
        }
    }
    return outcome;
}

} // namespace corvellane
