#include "platform/photos/DirectoryWatcher.h"

#include "platform/photos/SidecarTemporary.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvellane {

namespace {

constexpr uint32_t folderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

QString join(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

} // namespace

DirectoryWatcher::DirectoryWatcher(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<corvellane::FolderScanner::Scope>();
    connect(&m_quiet, &ClockTimer::timeout, this, &DirectoryWatcher::flush);
}

DirectoryWatcher::~DirectoryWatcher()
{
    stop();
}

void DirectoryWatcher::stop()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folders.clear();
    m_quiet.stop();
    m_hasPending = false;
    m_pending = FolderScanner::Scope();
    m_movedFrom.clear();
    m_heard.clear();
}

bool DirectoryWatcher::watch(const QString& root, const QStringList& folders)
{
    stop();
    m_root = root;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        Log::error(LogCategory::photos,
                   QStringLiteral("cannot watch the library for changes: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &DirectoryWatcher::readEvents);
    addFolder(QString());
    for (const QString& folder : folders)
        if (!folder.isEmpty())
            addFolder(folder);
    return true;
}

bool DirectoryWatcher::addFolder(const QString& relative)
{
    const QByteArray path = QFile::encodeName(relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative);
    const int wd = ::inotify_add_watch(m_fd, path.constData(), folderMask);
    if (wd < 0) {
        if (errno == ENOSPC)
            Log::error(LogCategory::photos,
                       QStringLiteral("too many folders to watch; changes below %1 are seen at the next reload")
                           .arg(QFile::decodeName(path)));
        return false;
    }
    m_folders.insert(wd, relative);
    return true;
}

void DirectoryWatcher::addTree(const QString& relative)
{
    if (!addFolder(relative))
        return;
    const QByteArray path = QFile::encodeName(relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative);
    DIR* directory = ::opendir(path.constData());
    if (!directory)
        return;
    QStringList subfolders;
    while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.' || entry->d_type != DT_DIR)
            continue;
        subfolders.append(join(relative, QFile::decodeName(entry->d_name)));
    }
    ::closedir(directory);
    for (const QString& subfolder : std::as_const(subfolders))
        addTree(subfolder);
}

void DirectoryWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_pending.subtrees = {QString()};
                m_hasPending = true;
                continue;
            }
            auto folder = m_folders.constFind(event->wd);
            if (folder == m_folders.cend())
                continue;
            const QString relative = folder.value();
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (name.startsWith(QLatin1Char('.')))
                continue;
            m_hasPending = true;
            // A rename inside the library comes as a pair of events with one cookie.
            if (event->mask & IN_MOVED_FROM)
                m_movedFrom.insert(event->cookie, join(relative, name));
            else if (event->mask & IN_MOVED_TO) {
                const QString from = m_movedFrom.take(event->cookie);
                if (!from.isEmpty())
                    m_pending.moves.push_back({from, join(relative, name)});
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (!m_pending.subtrees.contains(relative))
                    m_pending.subtrees.append(relative);
            } else if (event->mask & IN_ISDIR) {
                const QString child = join(relative, name);
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    addTree(child);
                if (!m_pending.subtrees.contains(child))
                    m_pending.subtrees.append(child);
            } else {
                m_heard[relative].insert(name);
                if (!m_pending.folders.contains(relative))
                    m_pending.folders.append(relative);
            }
        }
    }
    if (m_hasPending)
        m_quiet.start();
}

void DirectoryWatcher::flush()
{
    if (!m_hasPending)
        return;
    FolderScanner::Scope scope = m_pending;
    m_pending = FolderScanner::Scope();
    m_movedFrom.clear();
    m_hasPending = false;
    const QHash<QString, QSet<QString>> heard = std::exchange(m_heard, {});
    if (m_ownWrites)
        setAsideOwnWrites(scope, heard);
    if (scope.subtrees.isEmpty() && scope.folders.isEmpty() && scope.moves.empty())
        return;
    emit changed(scope);
}

QString DirectoryWatcher::absolute(const QString& relative) const
{
    return relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative;
}

// Leaves out the folders where every file heard about is one the library wrote
// itself and still stands as it left it, or a temporary name of such a write
// that is gone again: a sidecar write links its file in under a temporary
// name before renaming it over the old one, and the kernel names the unnamed
// temporary file "#<inode>". Any other name keeps the folder in.
void DirectoryWatcher::setAsideOwnWrites(FolderScanner::Scope& scope, const QHash<QString, QSet<QString>>& heard)
{
    static const QRegularExpression unnamed(QStringLiteral("\\A#\\d+\\z"));
    QSet<QString> setAside; // relative paths
    for (auto folder = scope.folders.begin(); folder != scope.folders.end();) {
        const QSet<QString> names = heard.value(*folder);
        QStringList own;
        for (const QString& name : names)
            if (!name.isEmpty() && m_ownWrites->isOwn(absolute(join(*folder, name))))
                own.append(name);
        const auto temporary = [&](const QString& name) {
            if (QFileInfo::exists(absolute(join(*folder, name))))
                return false;
            return unnamed.match(name).hasMatch()
                || std::any_of(own.cbegin(), own.cend(),
                               [&name](const QString& file) { return SidecarTemporary::isTemporaryOf(name, file); });
        };
        const bool onlyOwn = !own.isEmpty() && std::all_of(names.cbegin(), names.cend(), [&](const QString& name) {
            return own.contains(name) || temporary(name);
        });
        if (!onlyOwn) {
            ++folder;
            continue;
        }
        for (const QString& name : names)
            setAside.insert(join(*folder, name));
        // Heard once: a later event for the file is another change.
        for (const QString& name : std::as_const(own))
            m_ownWrites->forget(absolute(join(*folder, name)));
        folder = scope.folders.erase(folder);
    }
    std::erase_if(scope.moves, [&setAside](const FolderScanner::Scope::Move& move) {
        return setAside.contains(move.from) && setAside.contains(move.to);
    });
}

} // namespace corvellane
