#include "platform/photos/SidecarTemporary.h"

#include "platform/photos/PhotosLog.h"
#include "platform/system/ErrorText.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace corvellane {

namespace {

constexpr QStringView ourInfix = u".corvellane-";
constexpr QStringView sidecarSuffix = u".xmp";
constexpr qsizetype randomLength = 6;

bool isRandomPart(QStringView text)
{
    return text.size() == randomLength && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
           });
}

// "<sidecar>.corvellane-XXXXXX", where the sidecar is "<photo>.xmp": the
// sidecar's name, or none for any other name. Only this name is ours: one like
// "<sidecar>.XXXXXX" may be a user's file or another program's.
std::optional<QStringView> parse(QStringView name)
{
    if (name.size() <= randomLength || !isRandomPart(name.right(randomLength)))
        return std::nullopt;
    const QStringView rest = name.chopped(randomLength);
    if (!rest.endsWith(ourInfix))
        return std::nullopt;
    const QStringView sidecar = rest.chopped(ourInfix.size());
    if (sidecar.size() <= sidecarSuffix.size() || !sidecar.endsWith(sidecarSuffix))
        return std::nullopt;
    return sidecar;
}

QByteArray randomLetters()
{
    QByteArray letters(randomLength, Qt::Uninitialized);
    for (char& letter : letters) {
        const int pick = int(QRandomGenerator::global()->bounded(52));
        letter = char(pick < 26 ? 'a' + pick : 'A' + pick - 26);
    }
    return letters;
}

QByteArray temporaryNameFor(const QByteArray& target)
{
    return target + ourInfix.toString().toLatin1() + randomLetters();
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

bool haveProcFs()
{
    static const bool have = ::access("/proc/self/fd", X_OK) == 0;
    return have;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name in the folder still stands for the open file.
bool namesFile(int folder, const QByteArray& name, int fd)
{
    struct stat named
    {
    };
    struct stat open
    {
    };
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && sameFile(named, open);
}

int lockFile(int fd, int operation)
{
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// In the words of the note that names an owed sidecar.
QString reasonFor(int cause)
{
    return cause == EROFS ? QStringLiteral("the file system is read-only") : qt_error_string(cause);
}

QString systemError()
{
    return reasonFor(errno);
}

// A rewrite keeps the old file's owner and group where it may: root's rewrite
// of another user's sidecar leaves it theirs. Anyone else may give the file
// only a group of theirs, and otherwise it stays as the system made it, which
// is no fault. Whether it has the old owner and group.
bool keepOwner(int fd, const struct stat& old)
{
    struct stat made
    {
    };
    if (::fstat(fd, &made) != 0)
        return false;
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid)
        return true;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return true;
    if (made.st_gid != old.st_gid && ::fchown(fd, uid_t(-1), old.st_gid) != 0)
        return false;
    return made.st_uid == old.st_uid;
}

// Where files take no locks, a leftover of ours nobody has touched for this long
// (seconds) is surely abandoned.
constexpr double unlockedAge = 24 * 3600;

double newerTime(const struct stat& info)
{
    const auto seconds = [](const struct timespec& time) { return double(time.tv_sec) + double(time.tv_nsec) / 1e9; };
    return std::max(seconds(info.st_mtim), seconds(info.st_ctim));
}

} // namespace

SidecarTemporary::SidecarTemporary(const QString& target)
    : m_target(QFile::encodeName(target))
{
}

SidecarTemporary::~SidecarTemporary()
{
    if (!m_committed && !m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SidecarTemporary::open(QString* error)
{
    struct stat existing
    {
    };
    const bool exists = ::stat(m_target.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        setError(error, QStringLiteral("it is a folder"));
        m_refusedForGood = true;
        return false;
    }
    // Whoever made the file read-only meant it to stay as it is until they
    // let it be written again: the write waits. The bits are looked at too,
    // as access(2) lets root write any file.
    const bool noWriteBit = exists && (existing.st_mode & 0222) == 0;
    if (noWriteBit || (exists && ::access(m_target.constData(), W_OK) != 0)) {
        const int cause = noWriteBit ? EACCES : errno;
        setError(error, cause == EACCES || cause == EPERM ? QStringLiteral("the file is read-only") : reasonFor(cause));
        return false;
    }
    // Nobody else may read the new content before it has the old file's permissions.
    const mode_t mode = exists ? 0600 : 0666;
    // A file without a name first, as long as the file system allows: nothing is
    // left behind when the write stops, and the folder sees a name only at the end.
    if (haveProcFs())
        m_fd = ::open(folderOf(m_target).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (m_fd >= 0) {
        lockFile(m_fd, LOCK_EX);
    } else {
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            const QByteArray name = temporaryNameFor(m_target);
            m_fd = ::open(name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
            if (m_fd < 0) {
                if (errno == EEXIST)
                    continue;
                setError(error,
                         errno == EACCES || errno == EPERM ? QStringLiteral("the folder can't be written")
                                                           : reasonFor(errno));
                return false;
            }
            m_temporary = name;
            lockFile(m_fd, LOCK_EX);
            // A scan that found the file before the lock took it for a leftover and removed it.
            if (!namesFile(AT_FDCWD, name, m_fd)) {
                ::close(m_fd);
                m_fd = -1;
                m_temporary.clear();
            }
        }
        if (m_fd < 0) {
            setError(error, QStringLiteral("no temporary file can be made beside it"));
            return false;
        }
    }
    if (exists) {
        keepOwner(m_fd, existing);
        // After the owner: a change of owner clears the set-ID bits.
        if (::fchmod(m_fd, existing.st_mode & 07777) != 0) {
            setError(error, systemError());
            return false;
        }
    }
    return true;
}

bool SidecarTemporary::write(const QByteArray& bytes, QString* error)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            setError(error, systemError());
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool SidecarTemporary::commit(QString* error)
{
    if (::fdatasync(m_fd) != 0) {
        setError(error, systemError());
        return false;
    }
    if (m_temporary.isEmpty()) {
        // A new file takes its name at once; an existing one is replaced through a temporary name.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, m_target.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m_committed = true;
            return true;
        }
        if (errno != EEXIST) {
            setError(error, systemError());
            return false;
        }
        for (int attempt = 0; attempt < 16 && m_temporary.isEmpty(); ++attempt) {
            const QByteArray name = temporaryNameFor(m_target);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                m_temporary = name;
            else if (errno != EEXIST) {
                setError(error, systemError());
                return false;
            }
        }
        if (m_temporary.isEmpty()) {
            setError(error, QStringLiteral("no temporary file can be made beside it"));
            return false;
        }
    }
    if (::rename(m_temporary.constData(), m_target.constData()) != 0) {
        setError(error, systemError());
        return false;
    }
    m_committed = true;
    return true;
}

bool SidecarTemporary::isTemporaryOf(QStringView name, QStringView fileName)
{
    const std::optional<QStringView> sidecar = parse(name);
    return sidecar && *sidecar == fileName;
}

bool SidecarTemporary::mayBeLeftover(QStringView name)
{
    return parse(name).has_value();
}

void SidecarTemporary::removeLeftovers(int folder, const QString& folderPath, const QStringList& names, double now)
{
    for (const QString& name : names) {
        const std::optional<QStringView> sidecar = parse(name);
        if (!sidecar)
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info
        {
        };
        if (::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Beside the sidecar it was to replace, or beside the photo whose first sidecar it was to be.
        const auto present = [folder](QStringView file) {
            struct stat found
            {
            };
            return ::fstatat(folder, QFile::encodeName(file.toString()).constData(), &found, AT_SYMLINK_NOFOLLOW) == 0;
        };
        if (!present(*sidecar) && !present(sidecar->chopped(sidecarSuffix.size())))
            continue;
        const int fd = ::openat(folder, encoded.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened
        {
        };
        // A write under way holds its lock; where files take no locks, only an old one is surely abandoned.
        const bool free = ::fstat(fd, &opened) == 0 && sameFile(opened, info)
            && (lockFile(fd, LOCK_EX | LOCK_NB) == 0 ? namesFile(folder, encoded, fd)
                                                     : errno != EWOULDBLOCK && now - newerTime(info) >= unlockedAge);
        if (!free) {
            ::close(fd);
            continue;
        }
        const QString path = folderPath + QLatin1Char('/') + name;
        if (::unlinkat(folder, encoded.constData(), 0) == 0)
            Log::info(LogCategory::photos,
                      QStringLiteral("removed %1, left by a sidecar write that never finished").arg(path));
        else
            logPhotos(QStringLiteral("cannot remove %1, left by a sidecar write that never finished: %2")
                          .arg(path, systemError()));
        ::close(fd);
    }
}

} // namespace corvellane
