#include "platform/photos/DirectoryWatcher.h"

#include "platform/photos/SidecarTemporary.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/WorkerPool.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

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
    // Told once the sort is over, on this thread; gone with this object.
    connect(&m_sortWatcher, &QFutureWatcherBase::finished, this, &DirectoryWatcher::sortDone);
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
    ++m_round;
    m_sorting = false;
    m_flushWhenSorted = false;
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
    if (m_sorting) {
        // One sort at a time, so what it carries over joins the next in order.
        m_flushWhenSorted = true;
        return;
    }
    FolderScanner::Scope scope = std::exchange(m_pending, {});
    m_movedFrom.clear();
    m_hasPending = false;
    QHash<QString, QSet<QString>> heard = std::exchange(m_heard, {});
    if (!m_ownWrites) {
        sorted({std::move(scope), {}, m_round});
        return;
    }
    // A bulk judgement's writes leave tens of thousands of names to look up
    // and stat: off the GUI thread, which they held for a tenth of a second
    // or more at each quiet time.
    m_sorting = true;
    m_sortWatcher.setFuture(QtConcurrent::run(workerPool(),
                                              [root = m_root, ownWrites = m_ownWrites, scope = std::move(scope),
                                               heard = std::move(heard), round = m_round]() mutable {
                                                  Sorted result
                                                      = setAsideOwnWrites(root, *ownWrites, std::move(scope), heard);
                                                  result.round = round;
                                                  return result;
                                              }));
}

void DirectoryWatcher::sortDone()
{
    Sorted result = m_sortWatcher.result();
    if (result.round != m_round)
        return; // stopped meanwhile
    m_sorting = false;
    sorted(std::move(result));
}

void DirectoryWatcher::sorted(Sorted result)
{
    for (auto folder = result.carried.cbegin(); folder != result.carried.cend(); ++folder) {
        m_heard[folder.key()].unite(folder.value());
        if (!m_pending.folders.contains(folder.key()))
            m_pending.folders.append(folder.key());
        m_hasPending = true;
    }
    if (std::exchange(m_flushWhenSorted, false) && m_hasPending)
        QMetaObject::invokeMethod(this, &DirectoryWatcher::flush, Qt::QueuedConnection);
    else if (m_hasPending)
        m_quiet.start(); // writes of ours still under way: decided in the next quiet time
    const FolderScanner::Scope& scope = result.scope;
    if (scope.subtrees.isEmpty() && scope.folders.isEmpty() && scope.moves.empty())
        return;
    emit changed(scope);
}

namespace {

QString absoluteIn(const QString& root, const QString& relative)
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

// The file whose write `name` is a temporary of, in the same folder; empty when
// it is none.
QStringView linkedTarget(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    const QStringView target = QStringView(name).left(dot);
    return SidecarTemporary::isTemporaryOf(name, target) ? target : QStringView();
}

} // namespace

// Leaves out of the scope what the library writes itself. A folder where every
// file heard about is one it wrote and still stands as it left it, or a
// temporary name of such a write that is gone again, is not scanned: a
// sidecar write links its file in under a temporary name before renaming it
// over the old one, and the kernel names the unnamed temporary file "#<inode>". Any other name keeps
// the folder in, but the renames of our temporaries over our sidecars never go
// into the scope: they concern no photo. A write still under way is ours
// whatever it looks like meanwhile; its names are decided again in the next
// quiet time, once it is over, and its folder waits for them unless something
// else calls for a scan now.
// Runs on a worker: it reads only what it is handed and the thread-safe notes
// of our writes.
DirectoryWatcher::Sorted DirectoryWatcher::setAsideOwnWrites(const QString& root, OwnWrites& ownWrites,
                                                             FolderScanner::Scope scope,
                                                             const QHash<QString, QSet<QString>>& heard)
{
    enum class Kind { own, underWay, gone, other };
    const auto absolute = [&root](const QString& relative) { return absoluteIn(root, relative); };
    QSet<QString> ours; // relative paths of our writes and of their temporaries
    QHash<QString, QSet<QString>> carried; // folder -> names of writes still under way
    for (auto folder = scope.folders.begin(); folder != scope.folders.end();) {
        const QSet<QString> names = heard.value(*folder);
        QHash<QString, Kind> files; // what we know of the files named, asked once each
        const auto fileKind = [&](const QString& name) {
            auto known = files.constFind(name);
            if (known != files.cend())
                return known.value();
            const QString path = absolute(join(*folder, name));
            const Kind kind = ownWrites.isUnderWay(path) ? Kind::underWay
                : ownWrites.isOwn(path)                  ? Kind::own
                                                         : Kind::other;
            files.insert(name, kind);
            return kind;
        };
        bool foreign = false, underWay = false, own = false;
        for (const QString& name : names) {
            Kind kind = name.isEmpty() ? Kind::other : fileKind(name);
            if (kind == Kind::other) {
                const QStringView target = linkedTarget(name);
                const Kind of = target.isEmpty() ? Kind::other : fileKind(target.toString());
                const bool present = QFileInfo::exists(absolute(join(*folder, name)));
                if (of == Kind::underWay)
                    kind = Kind::underWay; // the temporary of a write not over yet
                else if (of == Kind::own && !present)
                    kind = Kind::own;
                else if (!present && name.startsWith(QLatin1Char('#')) && name.size() > 1
                         && std::all_of(name.cbegin() + 1, name.cend(), [](QChar c) { return c.isDigit(); }))
                    kind = Kind::gone;
            }
            switch (kind) {
            case Kind::own:
                own = true;
                ours.insert(join(*folder, name));
                break;
            case Kind::underWay:
                underWay = true;
                ours.insert(join(*folder, name));
                carried[*folder].insert(name);
                break;
            case Kind::gone:
                break;
            case Kind::other:
                foreign = true;
                break;
            }
        }
        // Heard once: a later event for the file is another change.
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            if (file.value() == Kind::own && names.contains(file.key()))
                ownWrites.forget(absolute(join(*folder, file.key())));
        if (foreign || (!own && !underWay))
            ++folder;
        else
            folder = scope.folders.erase(folder);
    }
    std::erase_if(scope.moves, [&ours](const FolderScanner::Scope::Move& move) {
        return ours.contains(move.from) && ours.contains(move.to);
    });
    return {std::move(scope), std::move(carried), 0};
}

} // namespace corvellane
