#include "platform/photos/FolderPhotoService.h"

#include "platform/photos/CatalogDirectory.h"
#include "platform/photos/CloudIdentifier.h"
#include "platform/photos/HiddenCopies.h"
#include "platform/photos/PhotosLog.h"
#include "platform/photos/Trash.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Paths.h"
#include "platform/system/Plural.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "platform/system/WorkerPool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace corvellane {

namespace {

// Sidecars read once more in one turn of the catalogue's thread: a rating
// sent meanwhile waits for no more than these.
constexpr qsizetype settleSlice = 1000;
// How long no rating write has been out before the settle reads: the writes
// of a bulk judgement come a slice at a time, with gaps between them.
constexpr int settleAfterWritesMs = 1000;
// Photos owing sidecars looked at in one turn of the catalogue's thread: a
// rating or a scan sent meanwhile waits for no more than these.
constexpr qsizetype owedSlice = 1000;

// The order of the library's list: by creation date, then path.
bool sortsBefore(const Asset& a, const Asset& b)
{
    const double da = a.creationDate.value_or(0), db = b.creationDate.value_or(0);
    return da != db ? da < db : a.path < b.path;
}

bool sortsTogether(const Asset& a, const Asset& b)
{
    return a.creationDate.value_or(0) == b.creationDate.value_or(0) && a.path == b.path;
}

// A folder name made from an album title: no separators, not hidden, not too long.
QString folderNameFor(const QString& title)
{
    QString name = title.trimmed();
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    name = name.left(120);
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

// The longest start of `text` whose file-system bytes fit in `room`; a
// character is never cut in half.
QString fitted(const QString& text, qsizetype room)
{
    QString cut = text;
    while (!cut.isEmpty() && QFile::encodeName(cut).size() > room) {
        cut.chop(1);
        if (!cut.isEmpty() && cut.back().isHighSurrogate())
            cut.chop(1);
    }
    return cut;
}

// "name", "name 2", "name 3"…: the first base under which every one of
// `suffixes` ("." included, or empty) is free in the folder. A base too long
// for the longest suffix and the number is shortened first, so every name it
// gives fits in a file name's 255 bytes.
QString uniqueBase(const QDir& folder, const QString& base, const QStringList& suffixes, const QSet<QString>& reserved)
{
    auto taken = [&](const QString& candidate) {
        for (const QString& suffix : suffixes) {
            const QString name = candidate + suffix;
            if (folder.exists(name) || reserved.contains(name.toLower()))
                return true;
        }
        return false;
    };
    qsizetype longest = 0;
    for (const QString& suffix : suffixes)
        longest = std::max(longest, QFile::encodeName(suffix).size());
    auto named = [&](int n) {
        const QString number = n < 2 ? QString() : QStringLiteral(" %1").arg(n);
        const QString shortened = fitted(base, NAME_MAX - longest - number.size());
        return (shortened.isEmpty() ? QStringLiteral("photo") : shortened) + number;
    };
    QString candidate = named(1);
    for (int n = 2; taken(candidate); ++n)
        candidate = named(n);
    return candidate;
}

QString dottedSuffix(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// The whole of `source` into the new file `fd`; `*copied` counts the bytes.
bool copyContents(int source, int fd, qint64* copied)
{
    char buffer[1 << 16];
    *copied = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        *copied += got;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(fd, buffer + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            written += put;
        }
    }
    return true;
}

// Moves `from` to `to` unless `to` exists; errno EEXIST when it does.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

bool exists(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void syncFolder(const QString& folder)
{
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

// Why a file operation failed, in the words the user reads.
// The reason alone of an error that names the sidecar first: the note names it.
QString reasonOf(const QString& sidecar, const QString& error)
{
    return error.startsWith(sidecar + QStringLiteral(": ")) ? error.mid(sidecar.size() + 2) : error;
}

QString reasonFor(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOENT:
        return QStringLiteral("the file disappeared");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EIO:
        return QStringLiteral("the disk could not be read or written");
    case ELOOP:
        return QStringLiteral("it was replaced by a link");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString copyFailure(const QString& source, const QString& reason)
{
    return QStringLiteral("Couldn't copy %1: %2.").arg(QFileInfo(source).fileName(), reason);
}

// What the source was when it was shown to the user; unknown parts are not compared.
struct Expected
{
    std::optional<qint64> size;
    std::optional<qint64> modified; // ns since the epoch
};

// Copies `source` into the new file `temporary` and flushes it to the disk,
// keeping the source's modification time. The source is opened without
// following a link and without blocking, and must be a regular file: a file
// swapped for a link, a FIFO or a device after the scan fails alone. A source
// that is not what the scan saw (`expected`), or that changes while it is
// copied, fails too. `midway` runs once the bytes are written and before they
// are flushed.
// A copy written and on its way to the disk, still to be flushed before its batch commits.
struct Unflushed
{
    int fd = -1;
    QString source;
};

// Flushes and closes every copy of `copies` (all of them, whatever fails); false
// with the first failure's cause in `*error` when one could not be flushed.
bool flushCopies(std::vector<Unflushed>& copies, QString* error)
{
    bool flushed = true;
    for (const Unflushed& copy : copies) {
        const bool synced = ::fsync(copy.fd) == 0;
        const int cause = errno;
        const bool closed = ::close(copy.fd) == 0;
        if ((!synced || !closed) && flushed) {
            flushed = false;
            *error = copyFailure(copy.source, reasonFor(synced ? errno : cause));
        }
    }
    copies.clear();
    return flushed;
}

// When `unflushed` is given, the copy is not flushed here: its writeback is
// started and it joins `unflushed`, so the copies of a batch reach the disk
// together and the batch waits once for them (flushCopies) rather than once per file.
bool copyFile(const QString& source, const QString& temporary, QString* error, const Expected& expected = {},
              const std::function<void()>& midway = {}, std::vector<Unflushed>* unflushed = nullptr)
{
    const QByteArray target = QFile::encodeName(temporary);
    const int in
        = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) {
        *error = copyFailure(source, reasonFor(errno));
        return false;
    }
    struct stat before
    {
    };
    if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(in);
        *error = copyFailure(source, QStringLiteral("it is no longer a regular file"));
        return false;
    }
    const QString changed = QStringLiteral("it changed since it was shown");
    if ((expected.size && *expected.size != qint64(before.st_size))
        || (expected.modified && *expected.modified != FolderScanner::nanoseconds(before.st_mtim))) {
        ::close(in);
        *error = copyFailure(source, changed);
        return false;
    }
    // A regular file reads the same without O_NONBLOCK; put it back all the same.
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const int cause = errno;
        ::close(in);
        *error = copyFailure(source, reasonFor(cause));
        return false;
    }
    qint64 count = 0;
    bool copied = copyContents(in, out, &count);
    int cause = errno;
    bool stable = true;
    if (copied) {
        // Emptied, cut or rewritten while it was read: not the photo that was shown.
        struct stat after
        {
        };
        stable = ::fstat(in, &after) == 0 && count == qint64(before.st_size) && after.st_size == before.st_size
            && FolderScanner::nanoseconds(after.st_mtim) == FolderScanner::nanoseconds(before.st_mtim);
        copied = stable;
    }
    if (copied && midway)
        midway();
    if (copied) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::futimens(out, times);
    }
    if (copied && unflushed) {
        ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(in);
        unflushed->push_back({out, source});
        return true;
    }
    if (copied && ::fsync(out) != 0) {
        copied = false;
        cause = errno;
    }
    if (::close(out) != 0 && copied) {
        copied = false;
        cause = errno;
    }
    ::close(in);
    if (!copied) {
        ::unlink(target.constData());
        *error = copyFailure(source, stable ? reasonFor(cause) : changed);
        return false;
    }
    return true;
}

// Removes from `folder` the hidden copies no committed batch names that a
// process of this installation left and no longer holds: those of a batch that
// died before its commit. Another installation's copies, or a living process's,
// may be on their way to their names and stay.
void sweepUnfinishedCopies(const QString& folder, const QSet<QString>& pending, const HiddenCopies::Owner& self)
{
    const QFileInfoList found = QDir(folder).entryInfoList(
        {QStringLiteral(".corvellane-import-*")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QFileInfo& file : found) {
        if (file.isSymLink() || !file.isFile() || pending.contains(file.filePath()))
            continue;
        // The status change time, which no copy sets: a copy keeps its photo's modification time.
        const double age = double(file.metadataChangeTime().msecsTo(now)) / 1000.0;
        if (HiddenCopies::verdict(file.fileName(), age, self) != HiddenCopies::Verdict::sweep)
            continue;
        if (QFile::remove(file.filePath()))
            Log::info(LogCategory::photos,
                      QStringLiteral("removed an unfinished copy an earlier run left: %1").arg(file.filePath()));
        else
            logPhotos(QStringLiteral("cannot remove the unfinished copy %1").arg(file.filePath()));
    }
}

} // namespace

const QString FolderPhotoService::folderKey = QStringLiteral("library.folder");
QString FolderPhotoService::owedSidecarNote(const QString& first, const QString& why, qint64 count)
{
    return plural(count,
                  QStringLiteral("The rating can't be written into %1 for now (%2); Corvellane keeps it and writes "
                                 "it again"),
                  QStringLiteral("Ratings can't be written into %n sidecars for now (the first: %1, %2); Corvellane "
                                 "keeps them and writes them again"))
        .arg(first, why);
}

QString FolderPhotoService::foreignSidecarNote(const QString& first, qint64 count)
{
    return plural(count,
                  QStringLiteral("Ratings can't be written into %1, a sidecar another program made; they are kept in "
                                 "Corvellane"),
                  QStringLiteral("Ratings can't be written into %n sidecars other programs made (the first: %1); they "
                                 "are kept in Corvellane"))
        .arg(first);
}

void FolderPhotoService::State::forgetOwedElsewhere()
{
    for (auto it = owedSidecars.begin(); it != owedSidecars.end();) {
        const auto row = rows.constFind(it->photo);
        const bool there = row != rows.cend()
            && (it.key() == XmpSidecar::pathFor(row->relativePath)
                || (!row->rawRelativePath.isEmpty() && it.key() == XmpSidecar::pathFor(row->rawRelativePath)));
        it = there ? std::next(it) : owedSidecars.erase(it);
    }
}

void FolderPhotoService::State::owe(const QString& sidecar, const QString& photo, const QString& why)
{
    auto found = owedSidecars.find(sidecar);
    if (found != owedSidecars.end())
        found->why = why;
    else
        owedSidecars.insert(sidecar, {photo, why, ++owedSoFar});
}

FolderPhotoService::OwedSummary FolderPhotoService::owedSummary(const State& state)
{
    if (state.owedSidecars.isEmpty())
        return {};
    // The first owed, not the first by path: the one the user rated first.
    auto first = state.owedSidecars.cbegin();
    for (auto it = state.owedSidecars.cbegin(); it != state.owedSidecars.cend(); ++it)
        if (it->order < first->order)
            first = it;
    return {state.owedSidecars.size(), first.key(), first->why};
}

QString FolderPhotoService::notWritableWhy(const QString& folder)
{
    // Said as the deletion review says it, where the whole file system is.
    struct statvfs volume
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return QString::fromLocal8Bit(std::strerror(EROFS));
    return QStringLiteral("the folder can't be written");
}

void FolderPhotoService::sayOwed(const OwedSummary& owed)
{
    const QString note = owed.count > 0 ? owedSidecarNote(owed.first, owed.why, owed.count) : QString();
    if (note == m_owedNote)
        return;
    m_owedNote = note;
    if (!note.isEmpty())
        emit ratingsNotMirrored(note);
    else
        emit ratingsNotMirrored(m_foreignSidecars.isEmpty()
                                    ? QString()
                                    : foreignSidecarNote(m_firstForeignSidecar, m_foreignSidecars.size()));
}

void FolderPhotoService::ratingsNoLongerOwed(const QStringList& localIdentifiers)
{
    forgetOwed(localIdentifiers);
}

QCoro::Task<> FolderPhotoService::forgetOwed(QStringList ids)
{
    auto alive = m_lifetime.guard();
    QFuture<OwedSummary> forgetting = onCatalogThread([ids](State& state) {
        if (!state.owedSidecars.isEmpty()) {
            const QSet<QString> dropped(ids.cbegin(), ids.cend());
            // A sidecar still owed to its pair's stars stays: no round looks at
            // it again while its row stands as it is.
            const auto toPair = [&state](const QString& sidecar, const QString& photo) {
                const auto row = state.rows.constFind(photo);
                return row != state.rows.cend()
                    && (((row->owedSidecars & CatalogRow::photoSidecarOwed) != 0
                         && sidecar == XmpSidecar::pathFor(row->relativePath))
                        || ((row->owedSidecars & CatalogRow::rawSidecarOwed) != 0 && !row->rawRelativePath.isEmpty()
                            && sidecar == XmpSidecar::pathFor(row->rawRelativePath)));
            };
            state.owedSidecars.removeIf([&dropped, &toPair](const auto& owed) {
                return dropped.contains(owed.value().photo) && !toPair(owed.key(), owed.value().photo);
            });
        }
        return owedSummary(state);
    });
    const OwedSummary owed = co_await forgetting;
    if (*alive)
        sayOwed(owed);
}

FolderPhotoService::FolderPhotoService(Settings& settings, const QString& catalogPath, QObject* parent)
    : PhotoService(parent)
    , m_settings(settings)
    , m_catalogPath(catalogPath)
{
    m_catalogThread.setMaxThreadCount(1);
    folderWritable = [](const QString& folder) { return ::access(QFile::encodeName(folder).constData(), W_OK) == 0; };
    connect(&m_watcher, &DirectoryWatcher::changed, this, &FolderPhotoService::scopeChanged);
    // A rating written beside a photo is already in the catalogue: no reason to scan its folder.
    m_watcher.setOwnWrites(m_ownWrites);
    connect(&m_settleTimer, &ClockTimer::timeout, this, &FolderPhotoService::settle);
    connect(&m_owedRetry, &ClockTimer::timeout, this, [this] {
        m_owedRetry.setInterval(std::min(2 * m_owedRetry.interval(), lastOwedRetryMs));
        payOwed(true);
    });
}

FolderPhotoService::~FolderPhotoService()
{
    m_lifetime.end();
    m_watcher.stop();
    m_owedRetry.stop();
    // A write or a scan under way stops at its next photo, or at once where it
    // waits for another program's lock on the catalogue; what waits behind it does nothing.
    m_state->ending = true;
    m_state->ending.notify_all();
    m_catalogThread.waitForDone();
}

template<class Work>
auto FolderPhotoService::onCatalogThread(Work work) -> QFuture<decltype(work(std::declval<State&>()))>
{
    std::shared_ptr<State> state = m_state;
    return QtConcurrent::run(&m_catalogThread, [state, work]() mutable { return work(*state); });
}

void FolderPhotoService::setCatalogLockWait(int ms)
{
    onCatalogThread([ms](State& state) {
        state.lockWaitMs = ms;
        state.catalog->setLockWait(ms);
    });
}

QString FolderPhotoService::folder() const
{
    const auto bookmark = Bookmark::fromJson(m_settings.stringValue(folderKey));
    return bookmark ? bookmark->path : QString();
}

PhotoAuthorization FolderPhotoService::authorizationStatus()
{
    const QString stored = m_settings.stringValue(folderKey);
    if (stored.isEmpty())
        return PhotoAuthorization::notDetermined;
    std::optional<Bookmark> bookmark = Bookmark::fromJson(stored);
    if (!bookmark) {
        logPhotos(QStringLiteral("the remembered library folder cannot be read back: %1").arg(stored));
        return PhotoAuthorization::notDetermined;
    }
    switch (bookmark->resolve()) {
    case Bookmark::Resolution::missing:
        return PhotoAuthorization::denied;
    case Bookmark::Resolution::stale:
        // Another folder stands at the remembered path (restored from a
        // backup, say): take it and remember its identity.
        if (auto fresh = Bookmark::make(bookmark->path))
            m_settings.setString(folderKey, fresh->toJson());
        break;
    case Bookmark::Resolution::valid:
        break;
    }
    const QByteArray path = QFile::encodeName(bookmark->path);
    if (::access(path.constData(), R_OK | X_OK) != 0)
        return PhotoAuthorization::denied;
    return folderWritable(bookmark->path) ? PhotoAuthorization::authorized : PhotoAuthorization::limited;
}

QCoro::Task<PhotoAuthorization> FolderPhotoService::requestAuthorization()
{
    if (!chooseFolder) {
        logPhotos(QStringLiteral("no folder chooser is available"));
        co_return authorizationStatus();
    }
    const QString current = folder();
    const QString chosen = chooseFolder(current.isEmpty() ? Paths::picturesDirectory() : current);
    if (!chosen.isEmpty()) {
        if (auto bookmark = Bookmark::make(chosen))
            m_settings.setString(folderKey, bookmark->toJson());
        else
            logPhotos(QStringLiteral("the chosen folder %1 cannot be used").arg(chosen));
    }
    co_return authorizationStatus();
}

bool FolderPhotoService::ensureOpen(State& state, const QString& root, const QString& catalogPath)
{
    const std::optional<Bookmark> folder = Bookmark::make(root);
    if (!folder) {
        state.open = false;
        state.error = QStringLiteral("The library folder %1 cannot be read.").arg(root);
        logPhotos(state.error);
        return false;
    }
    if (state.open && state.root == root && state.device == folder->device && state.inode == folder->inode)
        return true;
    state.catalog = std::make_unique<PhotoCatalog>();
    state.catalog->setLockWait(state.lockWaitMs);
    state.catalog->giveUpLockWaitsWhen(&state.ending);
    state.rows.clear();
    state.unsettled.clear();
    state.forgetFetch();
    state.unreadable.clear();
    state.albums.clear();
    // Paths in another folder: their photos are sent again, and owe anew what still fails.
    state.owedSidecars.clear();
    state.error.clear();
    state.open = false;
    state.root = root;
    state.device = folder->device;
    state.inode = folder->inode;
    QDir().mkpath(QFileInfo(catalogPath).absolutePath());
    // Every folder has a catalogue of its own: choosing another never touches this one's.
    const QString ownCatalog = CatalogDirectory::locate(catalogPath, root, folder->device, folder->inode);
    if (auto error = state.catalog->open(ownCatalog, root, folder->device, folder->inode)) {
        state.error = error->message;
        logPhotos(QStringLiteral("cannot open the catalogue %1: %2").arg(ownCatalog, error->message));
        return false;
    }
    QString error;
    auto rows = state.catalog->loadAssets(&error);
    auto albums = state.catalog->loadAlbums(&error);
    if (!rows || !albums) {
        state.error = error;
        logPhotos(QStringLiteral("cannot read the catalogue: %1").arg(error));
        return false;
    }
    // emplace moves the row in; insert would copy it.
    state.rows.reserve(qsizetype(rows->size()));
    state.owing.clear();
    for (CatalogRow& row : *rows) {
        state.noteOwing(row);
        state.rows.emplace(row.id, std::move(row));
    }
    state.albums = std::move(*albums);
    state.renamed.clear();
    if (!state.owner)
        state.owner = HiddenCopies::ofThisProcess(QFileInfo(catalogPath).absolutePath());
    rollForward(state);
    state.open = true;
    return true;
}

bool FolderPhotoService::placeCopies(State& state, const QString& asset,
                                     std::vector<PhotoCatalog::PendingRename>& renames, bool resuming,
                                     QSet<QString>* placed, QString* why, const std::function<void()>& afterEach)
{
    const QString root = state.root + QLatin1Char('/');
    QSet<QString> done; // the temporaries this call gave their names
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    for (int attempt = 0;; ++attempt) {
        bool collided = false;
        for (const PhotoCatalog::PendingRename& rename : renames) {
            if (done.contains(rename.temporary))
                continue;
            if (!exists(root + rename.temporary)) {
                if (resuming)
                    continue; // placed already (a run killed among its renames), or gone
                // Not ours to name any more: whatever took it, the photo is not in the library.
                logPhotos(QStringLiteral("the copy %1 is gone before it got its name %2")
                              .arg(rename.temporary, rename.final));
                return fail(reasonFor(ENOENT));
            }
            if (renameNoReplace(QFile::encodeName(root + rename.temporary), QFile::encodeName(root + rename.final))) {
                done.insert(rename.temporary);
                if (placed)
                    placed->insert(rename.temporary);
                if (afterEach)
                    afterEach();
                continue;
            }
            if (errno != EEXIST) {
                const int cause = errno;
                logPhotos(QStringLiteral("cannot give the copy %1 its name %2: %3")
                              .arg(rename.temporary, rename.final, QString::fromLocal8Bit(std::strerror(cause))));
                return fail(reasonFor(cause));
            }
            collided = true;
            break;
        }
        if (!collided)
            return true;
        auto row = state.rows.find(asset);
        if (row == state.rows.end() || attempt >= 20) {
            logPhotos(QStringLiteral("no free name for the copies of %1").arg(renames.front().final));
            return fail(QStringLiteral("no free name was found"));
        }
        // Another writer took a name since it was chosen: every file of the
        // asset moves to the next free base together.
        const QString relativeFolder = QFileInfo(row->relativePath).path();
        const QString oldBase = QFileInfo(row->relativePath).completeBaseName();
        QStringList suffixes;
        for (const PhotoCatalog::PendingRename& rename : renames)
            suffixes.append(QFileInfo(rename.final).fileName().mid(oldBase.size()));
        QDir folder(root + relativeFolder);
        const QString newBase = uniqueBase(folder, oldBase, suffixes, {});
        auto moved = [&](const QString& path) {
            return relativeFolder + QLatin1Char('/') + newBase + QFileInfo(path).fileName().mid(oldBase.size());
        };
        for (PhotoCatalog::PendingRename& rename : renames) {
            const QString target = moved(rename.final);
            const bool placedAlready = done.contains(rename.temporary)
                || (resuming && !exists(root + rename.temporary) && exists(root + rename.final));
            if (placedAlready
                && !renameNoReplace(QFile::encodeName(root + rename.final), QFile::encodeName(root + target))) {
                const int cause = errno;
                logPhotos(QStringLiteral("cannot move the copy %1 to %2: %3")
                              .arg(rename.final, target, QString::fromLocal8Bit(std::strerror(cause))));
                return fail(reasonFor(cause));
            }
            rename.final = target;
        }
        CatalogRow updated = row.value();
        updated.relativePath = moved(updated.relativePath);
        if (!updated.rawRelativePath.isEmpty())
            updated.rawRelativePath = moved(updated.rawRelativePath);
        const std::optional<StoreError> error = state.catalog->transaction([&]() -> std::optional<StoreError> {
            if (auto failure = state.catalog->write({updated}, {}))
                return failure;
            return state.catalog->notePending(renames);
        });
        if (error) {
            logPhotos(QStringLiteral("cannot rename the copies of %1: %2").arg(row->relativePath, error->message));
            return fail(QStringLiteral("the catalogue could not be written"));
        }
        row.value() = std::move(updated);
        state.forgetFetch(); // the photo has a new place in the order
    }
}

void FolderPhotoService::rollForward(State& state)
{
    QString error;
    const std::optional<std::vector<PhotoCatalog::PendingRename>> pending = state.catalog->pendingRenames(&error);
    if (!pending) {
        logPhotos(QStringLiteral("cannot read the copies still to be named: %1").arg(error));
        return;
    }
    std::vector<QString> assets;
    std::map<QString, std::vector<PhotoCatalog::PendingRename>> byAsset;
    for (const PhotoCatalog::PendingRename& rename : *pending) {
        if (!byAsset.contains(rename.asset))
            assets.push_back(rename.asset);
        byAsset[rename.asset].push_back(rename);
    }
    QStringList done;
    QSet<QString> kept;
    for (const QString& asset : assets) {
        if (placeCopies(state, asset, byAsset[asset], true)) {
            for (const PhotoCatalog::PendingRename& rename : byAsset[asset])
                done.append(rename.temporary);
        } else {
            for (const PhotoCatalog::PendingRename& rename : byAsset[asset])
                kept.insert(state.root + QLatin1Char('/') + rename.temporary);
        }
    }
    if (!done.isEmpty()) {
        Log::info(LogCategory::photos,
                  QStringLiteral("finished naming the %1 copies an earlier run had committed").arg(done.size()));
        QSet<QString> folders;
        for (const PhotoCatalog::PendingRename& rename : *pending)
            folders.insert(QFileInfo(state.root + QLatin1Char('/') + rename.final).absolutePath());
        for (const QString& folder : std::as_const(folders))
            syncFolder(folder);
        if (auto failure = state.catalog->transaction([&] { return state.catalog->clearPending(done); }))
            logPhotos(QStringLiteral("cannot forget the copies named: %1").arg(failure->message));
    }
    // Copies of a batch that died before its commit: nothing names them.
    const QString imported = state.root + QStringLiteral("/Imported");
    sweepUnfinishedCopies(imported, kept, *state.owner);
    for (const QFileInfo& album : QDir(imported).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        sweepUnfinishedCopies(album.filePath(), kept, *state.owner);
}

SharedAssetList FolderPhotoService::sortedAssets(State& state)
{
    auto assets = std::make_shared<AssetList>();
    assets->reserve(size_t(state.rows.size()));
    for (const CatalogRow& row : state.rows)
        assets->push_back(row.toAsset(state.root));
    std::sort(assets->begin(), assets->end(), sortsBefore);
    state.fetch = SharedAssetList(assets);
    state.positions.clear();
    return assets;
}

AssetFetch FolderPhotoService::fetchAfter(State& state, const AssetList& changed)
{
    const SharedAssetList& list = state.fetch.list();
    if (!list || list->size() != size_t(state.rows.size()))
        return sortedAssets(state);
    if (changed.empty())
        return state.fetch;
    if (state.positions.isEmpty()) {
        state.positions.reserve(qsizetype(list->size()));
        for (qsizetype i = 0; i < qsizetype(list->size()); ++i)
            state.positions.insert((*list)[size_t(i)].localIdentifier, i);
    }
    std::vector<AssetFetch::Replacement> replacements;
    replacements.reserve(changed.size());
    for (const Asset& asset : changed) {
        const auto found = state.positions.constFind(asset.localIdentifier);
        // A photo with another date (its file read again) takes another place.
        if (found == state.positions.cend() || !sortsTogether((*list)[size_t(*found)], asset))
            return sortedAssets(state);
        replacements.push_back({*found, asset});
    }
    state.fetch = state.fetch.replacing(std::move(replacements));
    return state.fetch;
}

qint64 FolderPhotoService::owedSeen(const CatalogRow& row)
{
    quint64 hash = 14695981039346656037ULL; // FNV-1a: the same digest in every run and version
    const auto mix = [&hash](quint64 value) {
        for (int byte = 0; byte < 8; ++byte, value >>= 8) {
            hash ^= value & 0xff;
            hash *= 1099511628211ULL;
        }
    };
    for (const quint64 value :
         {quint64(row.sidecarIdentity), quint64(qint64(row.rating)), quint64(qint64(row.sidecarStars)),
          quint64(qint64(row.rawSidecarStars)), quint64(qint64(row.owedSidecars))})
        mix(value);
    for (const QString* path : {&row.relativePath, &row.rawRelativePath}) {
        mix(quint64(path->size()));
        for (const QChar c : *path)
            mix(c.unicode());
    }
    return hash == 0 ? 1 : qint64(hash);
}

FolderPhotoService::Paid FolderPhotoService::payOwedSidecars(State& state, const SidecarWriter& writer)
{
    const auto started = std::chrono::steady_clock::now();
    Paid paid;
    const int bits[] = {CatalogRow::photoSidecarOwed, CatalogRow::rawSidecarOwed};
    // One owed sidecar to look at and write, in parallel: reading and writing
    // XMP is the cost of a round.
    struct Attempt
    {
        size_t row; // in `rows`
        int index; // 0 beside the photo, 1 beside its RAW alternate
        QString relative;
        bool open; // its folder may be written
        enum class Result { skipped, landed, changedSince, refused, owed } result = Result::skipped;
        bool wrote = false;
        QString why; // owed: why, for the user; refused: the error
    };
    std::vector<CatalogRow> rows; // copies of the owing rows, as they are to be
    // The folder each row waits for while it is owed only because that
    // cannot be written; empty where it is tried again at every retry.
    std::vector<QString> waitsFor;
    std::vector<Attempt> attempts;
    QHash<QString, bool> writable; // by folder, asked once a slice
    QHash<QString, QString> notWritable; // why, by folder
    const auto whyNot = [&notWritable](const QString& folder) {
        auto why = notWritable.find(folder);
        if (why == notWritable.end())
            why = notWritable.insert(folder, notWritableWhy(folder));
        return why.value();
    };
    State::OwedRound& round = state.owedRound;
    const auto oweNow = [&state, &round](const QString& relative, const QString& photo, const QString& why) {
        if (!state.owedSidecars.contains(relative) && round.owedNow++ == 0) {
            round.first = relative;
            round.why = why;
        }
        state.owe(relative, photo, why);
    };
    const QStringList ids = state.owing.take(owedSlice);
    for (const QString& id : ids) {
        const auto found = state.rows.constFind(id);
        if (found == state.rows.cend() || found->owedSidecars == 0) {
            state.owing.forget(id);
            continue;
        }
        rows.push_back(found.value());
        CatalogRow& row = rows.back();
        // Seen owed for a cause that may pass, and the row says what it said
        // then: while its folder cannot be written, nothing it may hold is read.
        const bool seen = row.owedSeen != 0 && row.owedSeen == owedSeen(row);
        QString waitFolder;
        bool waits = true;
        const QString* photos[] = {&row.relativePath, &row.rawRelativePath};
        for (int i = 0; i < 2; ++i) {
            if ((row.owedSidecars & bits[i]) == 0)
                continue;
            if (photos[i]->isEmpty()) {
                row.owedSidecars &= ~bits[i]; // its RAW alternate is gone
                continue;
            }
            const QString relative = XmpSidecar::pathFor(*photos[i]);
            const QString folder = QFileInfo(state.root + QLatin1Char('/') + relative).absolutePath();
            auto open = writable.find(folder);
            if (open == writable.end())
                open = writable.insert(folder, !writer.folderWritable || writer.folderWritable(folder));
            waits = waits && !open.value() && (waitFolder.isEmpty() || waitFolder == folder);
            waitFolder = folder;
            if (!open.value() && seen) {
                oweNow(relative, row.id, whyNot(folder));
                continue;
            }
            attempts.push_back({rows.size() - 1, i, relative, open.value(), Attempt::Result::skipped, false, {}});
        }
        waitsFor.push_back(waits ? waitFolder : QString());
    }
    const QString root = state.root;
    const std::atomic<bool>& ending = state.ending;
    QtConcurrent::blockingMap(workerPool(), attempts, [&root, &rows, &writer, &ending](Attempt& attempt) {
        using Result = Attempt::Result;
        if (ending.load(std::memory_order_relaxed))
            return; // the next start pays it
        const CatalogRow& row = rows[attempt.row];
        const int held = attempt.index == 0 ? row.sidecarStars : row.rawSidecarStars;
        const QString sidecar = root + QLatin1Char('/') + attempt.relative;
        QString error;
        std::optional<int> now;
        const XmpSidecar::Failure failure = XmpSidecar::check(sidecar, &error, &now);
        if (failure == XmpSidecar::Failure::refused) {
            attempt.result = Result::refused;
            attempt.why = error;
        } else if (failure == XmpSidecar::Failure::none && now.value_or(CatalogRow::noStars) == row.rating) {
            attempt.result = Result::landed;
        } else if (failure == XmpSidecar::Failure::none && now.value_or(CatalogRow::noStars) != held) {
            // Another program's stars since it was owed: a change the scan takes.
            attempt.result = Result::changedSince;
        } else if (!attempt.open) {
            attempt.result = Result::owed;
            attempt.why = notWritableWhy(QFileInfo(sidecar).absolutePath());
        } else if (failure == XmpSidecar::Failure::passing) {
            attempt.result = Result::owed;
            attempt.why = reasonOf(sidecar, error);
        } else {
            // Said before the first byte, as for a rating given here: the
            // watcher must not take the write for another program's.
            if (writer.ownWrites)
                writer.ownWrites->begin(sidecar);
            XmpSidecar::Failure written = XmpSidecar::Failure::none;
            if (XmpSidecar::writeRating(sidecar, row.rating, &error, &written)) {
                if (writer.ownWrites)
                    writer.ownWrites->note(sidecar);
                attempt.result = Result::landed;
                attempt.wrote = true;
            } else {
                if (writer.ownWrites)
                    writer.ownWrites->giveUp(sidecar);
                attempt.result = written == XmpSidecar::Failure::refused ? Result::refused : Result::owed;
                attempt.why = written == XmpSidecar::Failure::refused ? error : reasonOf(sidecar, error);
            }
        }
    });

    std::vector<int> landed(rows.size(), 0);
    std::vector<bool> changedSince(rows.size(), false);
    std::vector<bool> skipped(rows.size(), false);
    for (const Attempt& attempt : attempts) {
        CatalogRow& row = rows[attempt.row];
        switch (attempt.result) {
        case Attempt::Result::skipped:
            skipped[attempt.row] = true;
            break;
        case Attempt::Result::landed:
            landed[attempt.row] |= bits[attempt.index];
            paid.wrote = paid.wrote || attempt.wrote;
            break;
        case Attempt::Result::changedSince:
            changedSince[attempt.row] = true;
            break;
        case Attempt::Result::refused:
            Log::info(LogCategory::photos,
                      QStringLiteral("the sidecar %1 keeps other stars than its pair's: %2")
                          .arg(attempt.relative, attempt.why));
            row.owedSidecars &= ~bits[attempt.index];
            state.owedSidecars.remove(attempt.relative);
            break;
        case Attempt::Result::owed:
            oweNow(attempt.relative, row.id, attempt.why);
            break;
        }
    }
    std::vector<CatalogRow> changed;
    for (size_t r = 0; r < rows.size(); ++r) {
        CatalogRow& row = rows[r];
        if (landed[r] != 0) {
            int* held[] = {&row.sidecarStars, &row.rawSidecarStars};
            const int kept[] = {*held[0], *held[1]};
            const int stillOwed = row.owedSidecars & ~landed[r];
            // Noted as they stand now, each landed one with the rating; the
            // others keep the stars noted of them, so only a change of their
            // own stars says the photo's.
            FolderScanner::noteSidecars(state.root, row);
            for (int i = 0; i < 2; ++i) {
                if ((landed[r] & bits[i]) != 0)
                    state.owedSidecars.remove(XmpSidecar::pathFor(i == 0 ? row.relativePath : row.rawRelativePath));
                else
                    *held[i] = kept[i];
            }
            row.owedSidecars = stillOwed;
        }
        // One another program changed meanwhile is read by the next scan.
        if (changedSince[r])
            row.sidecarIdentity = 0;
        // What each sidecar still owed held was read now, or seen before.
        else if (!skipped[r] && row.owedSidecars != 0)
            row.owedSeen = owedSeen(row);
        auto stored = state.rows.find(row.id);
        if (!(row == stored.value())) {
            changed.push_back(row);
            // What the pair shows of its sidecars changed: told like a new rating.
            if (Asset asset = row.toAsset(state.root); !(asset == stored->toAsset(state.root)))
                paid.changed.push_back(std::move(asset));
            stored.value() = row;
        }
        if (row.owedSidecars == 0)
            state.owing.forget(row.id);
        else if (skipped[r])
            state.owing.queue(row.id);
        else if (changedSince[r] || waitsFor[r].isEmpty())
            state.owing.tryAgain(row.id);
        else
            state.owing.wait(row.id, waitsFor[r]);
    }
    if (!changed.empty())
        if (auto error = state.catalog->write(changed, {}))
            logPhotos(QStringLiteral("cannot note the sidecars brought to their pair's stars: %1").arg(error->message));
    if (!paid.changed.empty())
        paid.assets = fetchAfter(state, paid.changed);
    paid.more = state.owing.hasQueued() && !state.ending.load(std::memory_order_relaxed);
    paid.unpaid = !state.owing.isEmpty();
    if (!paid.more) {
        // Owed anew this round, logged in one line: a folder that cannot be
        // written owes every pair of it.
        if (round.owedNow > 0)
            logPhotos(plural(round.owedNow,
                             QStringLiteral("the sidecar %1 is not brought to its pair's stars yet (%2)"),
                             QStringLiteral("%n sidecars are not brought to their pair's stars yet (the first: %1, "
                                            "%2)"))
                          .arg(round.first, round.why));
        round = {};
        paid.owed = owedSummary(state);
    }
    Trace::report("photos.owed", started);
    return paid;
}

FolderPhotoService::ScanOutcome FolderPhotoService::scanInto(State& state, const FolderScanner::Scope& scope,
                                                             const FolderScanner::Progress& progress,
                                                             const ScanStep& step, const std::vector<CatalogRow>* known)
{
    ScanOutcome outcome;
    // A folder unmounted, moved away or replaced while we watch it: what is below
    // that path now says nothing about the photos the catalogue knows.
    const std::optional<Bookmark> folder = Bookmark::make(state.root);
    if (!folder || folder->device != state.device || folder->inode != state.inode) {
        Log::info(LogCategory::photos,
                  QStringLiteral("the library folder %1 is no longer there; nothing is scanned").arg(state.root));
        outcome.assets = sortedAssets(state);
        outcome.albums = state.albums;
        return outcome;
    }
    std::vector<CatalogRow> every;
    if (!known) {
        every.reserve(size_t(state.rows.size()));
        for (const CatalogRow& row : std::as_const(state.rows))
            every.push_back(row);
        known = &every;
    }
    const auto stopping = [&state, &step] {
        if (step)
            step(state.ending);
        return state.ending.load(std::memory_order_relaxed);
    };
    FolderScanner::Result result = FolderScanner::scan(state.root, *known, state.unreadable, scope, progress, stopping);
    if (result.stopped) {
        // The program is ending: the catalogue stays as it was, and the next
        // start scans again what this scan did not finish.
        Log::info(LogCategory::photos, QStringLiteral("a scan of the library stopped as the program ends"));
        outcome.problem = QStringLiteral("The program ended before the library was read.");
        return outcome;
    }
    // Files that came back readable, or went away, are forgotten as unreadable.
    for (auto it = state.unreadable.begin(); it != state.unreadable.end();)
        it = scope.contains(it.key()) ? state.unreadable.erase(it) : std::next(it);
    state.unreadable.insert(result.unreadable);
    if (auto error = state.catalog->write(result.written, result.removed))
        logPhotos(QStringLiteral("cannot update the catalogue: %1").arg(error->message));
    for (const QString& id : std::as_const(result.removed)) {
        state.rows.remove(id);
        state.unsettled.forget(id);
        state.owing.forget(id);
    }
    // Rows whose photo changed in place: laid over the last list when no photo
    // came, went or moved. One that differs only in what is noted of its
    // sidecars (a second read of 100,000 just written) changes nothing of it.
    const bool inPlace = result.inserted.isEmpty() && result.removed.isEmpty() && result.moved.isEmpty();
    const QSet<QString> changedIDs
        = inPlace ? QSet<QString>(result.changed.cbegin(), result.changed.cend()) : QSet<QString>();
    AssetList rewritten;
    for (CatalogRow& row : result.rows) {
        if (changedIDs.contains(row.id))
            rewritten.push_back(row.toAsset(state.root));
        if (row.owedSidecars != 0 || state.owing.contains(row.id)) {
            const auto was = state.rows.constFind(row.id);
            const CatalogRow* before = was == state.rows.cend() ? nullptr : &was.value();
            // An owed sidecar another program changed since owes nothing: its change was taken.
            if (before && state.owing.contains(row.id)) {
                const int paid = before->owedSidecars & ~row.owedSidecars;
                if ((paid & CatalogRow::photoSidecarOwed) != 0)
                    state.owedSidecars.remove(XmpSidecar::pathFor(before->relativePath));
                if ((paid & CatalogRow::rawSidecarOwed) != 0 && !before->rawRelativePath.isEmpty())
                    state.owedSidecars.remove(XmpSidecar::pathFor(before->rawRelativePath));
            }
            // Looked at by a round only when it came or changed.
            state.noteOwing(row, before);
        }
        state.unsettled.note(row);
        state.rows.emplace(row.id, std::move(row));
    }
    if (!result.removed.isEmpty()) {
        const QSet<QString> gone(result.removed.begin(), result.removed.end());
        for (PhotoCatalog::Album& album : state.albums)
            album.members.removeIf([&gone](const QString& id) { return gone.contains(id); });
    }
    // A path changed is among the changes (a move, a RAW alternate come or gone).
    if (!state.owedSidecars.isEmpty() && (!result.removed.isEmpty() || !result.changed.isEmpty()))
        state.forgetOwedElsewhere();
    outcome.inserted = result.inserted;
    outcome.removed = result.removed;
    outcome.moved = result.moved;
    for (const QString& id : std::as_const(result.changed))
        outcome.changed.push_back(state.rows.value(id).toAsset(state.root));
    outcome.assets = inPlace ? fetchAfter(state, rewritten) : AssetFetch(sortedAssets(state));
    outcome.albums = state.albums;
    outcome.folders = std::move(result.folders);
    outcome.settleIn = state.unsettled.soonest(FolderScanner::fileClock());
    // Written after the list is handed on: a pair's other sidecar never holds it back.
    outcome.owesSidecars = state.owing.hasQueued();
    return outcome;
}

void FolderPhotoService::settleLater(qint64 nanoseconds)
{
    // One wake-up for many notes: those due later than it are put off again then.
    if (m_settleTimer.isActive())
        return;
    // A little past the tick, so the clock that says it is past has seen it pass too.
    m_settleTimer.setInterval(int(nanoseconds / 1'000'000) + 250);
    m_settleTimer.start();
}

QCoro::Task<> FolderPhotoService::settle()
{
    // The writes come first: it waits until they pause.
    const int sinceWrites = m_writesOut > 0 ? 0 : int((Clock::monotonic() - m_writesEnded) * 1000);
    if (sinceWrites < settleAfterWritesMs) {
        if (!m_settleTimer.isActive()) {
            m_settleTimer.setInterval(settleAfterWritesMs - sinceWrites);
            m_settleTimer.start();
        }
        co_return;
    }
    if (m_settling)
        co_return; // the slice out goes on with the rest
    m_settling = true;
    auto alive = m_lifetime.guard();
    QFuture<ScanOutcome> reading = onCatalogThread([step = scanStep](State& state) {
        if (!state.open || state.ending.load(std::memory_order_relaxed))
            return ScanOutcome{};
        const qint64 now = FolderScanner::fileClock();
        const QStringList due = state.unsettled.takeDue(now, settleSlice);
        if (due.isEmpty()) {
            ScanOutcome outcome;
            outcome.settleIn = state.unsettled.soonest(now);
            return outcome;
        }
        const auto started = std::chrono::steady_clock::now();
        // Their rows alone, not every row of the library: the scan looks at nothing else.
        std::vector<CatalogRow> known;
        FolderScanner::Scope scope;
        known.reserve(size_t(due.size()));
        for (const QString& id : due) {
            const auto row = state.rows.constFind(id);
            if (row == state.rows.cend() || row->sidecarNotedAt == 0)
                continue;
            known.push_back(*row);
            scope.files.insert(row->relativePath);
            if (!row->rawRelativePath.isEmpty())
                scope.files.insert(row->rawRelativePath);
        }
        ScanOutcome outcome = scanInto(state, scope, {}, step, &known);
        outcome.owed = owedSummary(state);
        outcome.settleMore = state.unsettled.hasDue(now);
        Trace::report("photos.settle", started);
        return outcome;
    });
    ScanOutcome outcome = co_await reading;
    if (!*alive)
        co_return;
    m_settling = false;
    const bool more = outcome.settleMore;
    announce(std::move(outcome));
    if (more)
        settle();
}

QCoro::Task<SharedAssetList> FolderPhotoService::fetchAllImages()
{
    auto alive = m_lifetime.guard();
    const QString root = folder();
    if (root.isEmpty() || !allowsLoading(authorizationStatus())) {
        m_loadProblem.clear();
        co_return std::make_shared<const AssetList>();
    }
    const QString catalogPath = m_catalogPath;
    std::shared_ptr<std::atomic<qint64>> readSoFar = m_readSoFar;
    if (m_fetching++ == 0)
        readSoFar->store(0);
    QFuture<ScanOutcome> scanning = onCatalogThread([root, catalogPath, readSoFar, step = scanStep](State& state) {
        // Timed here, on the thread that reads the folder: the wait to come
        // back to the GUI thread is no part of the fetch.
        const auto started = std::chrono::steady_clock::now();
        if (!ensureOpen(state, root, catalogPath)) {
            Trace::report("photos.fetch", started);
            ScanOutcome failed;
            failed.assets = std::make_shared<const AssetList>();
            failed.problem = state.error;
            failed.owed = owedSummary(state);
            return failed;
        }
        ScanOutcome outcome = scanInto(
            state, FolderScanner::Scope::everything(),
            [readSoFar](qint64 read) { readSoFar->store(read, std::memory_order_relaxed); }, step);
        outcome.owed = owedSummary(state);
        Trace::report("photos.fetch", started);
        return outcome;
    });
    ScanOutcome outcome = co_await scanning;
    if (!*alive)
        co_return outcome.assets.resolved();
    --m_fetching;
    m_loadProblem = outcome.problem;
    m_albums = std::move(outcome.albums);
    sayOwed(outcome.owed);
    if (outcome.settleIn)
        settleLater(*outcome.settleIn);
    if (m_watcher.watchCount() == 0 || m_watchedRoot != root) {
        m_watchedRoot = root;
        m_watcher.watch(root, outcome.folders); // the scan listed them already, off the GUI thread
    }
    // Queued behind this fetch: the list is handed on before a sidecar is written.
    if (outcome.owesSidecars)
        payOwed();
    co_return outcome.assets.resolved();
}

std::optional<qint64> FolderPhotoService::loadProgress() const
{
    if (m_fetching == 0)
        return std::nullopt;
    return m_readSoFar->load(std::memory_order_relaxed);
}

void FolderPhotoService::scopeChanged(const FolderScanner::Scope& scope)
{
    {
        const std::lock_guard lock(m_queuedScope->mutex);
        if (m_queuedScope->scope) {
            m_queuedScope->scope->add(scope);
            return;
        }
        m_queuedScope->scope = scope;
    }
    rescan();
}

QCoro::Task<> FolderPhotoService::rescan()
{
    auto alive = m_lifetime.guard();
    QFuture<ScanOutcome> scanning = onCatalogThread([queued = m_queuedScope, step = scanStep](State& state) {
        FolderScanner::Scope scope;
        {
            const std::lock_guard lock(queued->mutex);
            if (!queued->scope)
                return ScanOutcome{};
            scope = std::move(*queued->scope);
            queued->scope.reset();
        }
        if (!state.open || state.ending.load(std::memory_order_relaxed))
            return ScanOutcome{};
        const auto started = std::chrono::steady_clock::now();
        ScanOutcome outcome = scanInto(state, scope, {}, step);
        outcome.owed = owedSummary(state);
        Trace::report("photos.rescan", started);
        return outcome;
    });
    ScanOutcome outcome = co_await scanning;
    if (*alive)
        announce(std::move(outcome));
}

QCoro::Task<> FolderPhotoService::payOwed(bool retry)
{
    if (m_payingOwed) {
        // The round out takes what came meanwhile; a retry's folders are asked after it.
        m_retryAfterRound = m_retryAfterRound || retry;
        co_return;
    }
    m_payingOwed = true;
    auto alive = m_lifetime.guard();
    Paid paid;
    for (bool first = true;; first = false) {
        QFuture<Paid> paying = onCatalogThread([writer = sidecarWriter(), retrying = retry && first](State& state) {
            if (!state.open || state.ending.load(std::memory_order_relaxed)) {
                Paid nothing;
                nothing.owed = owedSummary(state);
                nothing.unpaid = !state.owing.isEmpty();
                return nothing;
            }
            if (retrying)
                state.owing.retry(writer.folderWritable);
            return payOwedSidecars(state, writer);
        });
        paid = co_await paying;
        if (!*alive)
            co_return;
        // Written within a tick of now: read once more when it is past.
        if (paid.wrote)
            settleLater(FolderScanner::unsettledNanoseconds);
        // A pair's sidecars brought to its stars show so at once, a slice at a time.
        if (!paid.changed.empty()) {
            PhotoChange change;
            change.fetchAfterChanges = paid.assets;
            change.changed = paid.changed;
            emit libraryDidChange(change);
        }
        if (!paid.more)
            break;
    }
    m_payingOwed = false;
    sayOwed(paid.owed);
    if (!paid.unpaid) {
        m_owedRetry.stop();
        m_owedRetry.setInterval(firstOwedRetryMs);
    } else if (!m_owedRetry.isActive()) {
        m_owedRetry.start();
    }
    if (std::exchange(m_retryAfterRound, false))
        payOwed(true);
}

void FolderPhotoService::announce(ScanOutcome outcome)
{
    if (outcome.settleIn)
        settleLater(*outcome.settleIn);
    if (!outcome.assets)
        return;
    m_albums = std::move(outcome.albums);
    sayOwed(outcome.owed);
    if (outcome.owesSidecars)
        payOwed();
    if (outcome.inserted.isEmpty() && outcome.removed.isEmpty() && outcome.changed.empty())
        return;
    PhotoChange change;
    change.fetchAfterChanges = outcome.assets;
    change.inserted = outcome.inserted;
    change.removed = outcome.removed;
    change.changed = std::move(outcome.changed);
    // A photo at a new path is a new place in the list: the whole list is rebuilt.
    if (!outcome.moved.isEmpty())
        change.hasIncrementalChanges = false;
    emit libraryDidChange(change);
}

std::vector<PhotoAlbum> FolderPhotoService::albumsTitled(const QString& title)
{
    std::vector<PhotoAlbum> albums;
    for (const PhotoCatalog::Album& album : m_albums)
        if (album.title == title)
            albums.push_back({album.id, album.title});
    return albums;
}

QSet<QString> FolderPhotoService::albumMembers(const QString& albumIdentifier)
{
    for (const PhotoCatalog::Album& album : m_albums)
        if (album.id == albumIdentifier)
            return QSet<QString>(album.members.begin(), album.members.end());
    return {};
}

QCoro::Task<PhotoChangeResult> FolderPhotoService::performChanges(PhotoChangeRequest request)
{
    auto alive = m_lifetime.guard();
    struct Outcome
    {
        std::optional<QString> error;
        AssetFetch assets;
        AssetList changed;
        std::vector<PhotoCatalog::Album> albums;
        bool albumsChanged = false;
        QStringList foreignSidecars; // relative to the library folder
        QStringList refused; // photos whose ratings are owed
        QHash<QString, int> superseded; // owed photos another program rated since
        QSet<QString> partlyWritten; // of the refused, those one of whose sidecars took the rating
        OwedSummary owed; // the sidecars owed after this batch
        bool owesSidecars = false; // a pair's sidecar kept other stars than its pair's
    };
    ++m_writesOut;
    QFuture<Outcome> applying = onCatalogThread([request, isWritable = folderWritable,
                                                 ownWrites = m_ownWrites](State& state) {
        Outcome outcome;
        if (!state.open) {
            outcome.error = QStringLiteral("The library is not loaded.");
            return outcome;
        }
        // The catalogue takes every rating; the sidecars beside the photos mirror it
        // where they can. A sidecar of another program we cannot write without
        // losing what it holds keeps its old content and the user is told once:
        // the judgement itself is not lost. A sidecar that cannot be written this
        // time (no room, an I/O error, a folder not writable for now) still holds
        // the photo's earlier rating: its photo keeps that rating in the catalogue
        // too and the write is refused, so the caller sends it again, and nothing
        // the sidecar shows meanwhile is taken for another program's change.
        std::vector<CatalogRow> rows;
        QHash<QString, bool> writable; // by folder
        QHash<QString, QString> notWritable; // why, by folder: the same for every photo of a round
        bool stopped = false;
        const auto relative = [&state](const QString& path) { return path.mid(state.root.size() + 1); };
        // The writes owed in this batch, logged in one line: a full disk owes
        // every photo of every batch until it has room again.
        qsizetype owedNow = 0;
        QString firstOwedPhoto, firstOwedError;
        for (const auto& rating : request.ratings) {
            if (state.ending.load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            auto row = state.rows.find(rating.localIdentifier);
            if (row == state.rows.end())
                continue;
            CatalogRow updated = row.value();
            updated.rating = std::clamp(rating.stars, 0, 5);
            QStringList photos{state.root + QLatin1Char('/') + updated.relativePath};
            if (!updated.rawRelativePath.isEmpty())
                photos.append(state.root + QLatin1Char('/') + updated.rawRelativePath);
            const auto canWrite = [&](const QString& photo) {
                const QString folder = QFileInfo(photo).absolutePath();
                auto known = writable.find(folder);
                if (known == writable.end())
                    known = writable.insert(folder, isWritable(folder));
                return known.value();
            };
            // An owed write looks first at what its sidecars hold now: stars
            // neither its own nor those it may land over are another program's,
            // given after the judgement it carries, and win over it.
            // What is read of them serves below too: each owed sidecar is parsed
            // once a round, however long its folder cannot be written, and
            // once where it is written.
            std::optional<int> foreign;
            std::vector<std::optional<int>> held(size_t(photos.size()));
            std::vector<std::pair<XmpSidecar::Failure, QString>> checked;
            std::vector<XmpSidecar::Read> reads(size_t(photos.size()));
            if (rating.landsOver) {
                for (qsizetype i = 0; i < photos.size(); ++i) {
                    QString error;
                    const XmpSidecar::Failure failure
                        = XmpSidecar::check(XmpSidecar::pathFor(photos.at(i)), &error, &held[size_t(i)],
                                            canWrite(photos.at(i)) ? &reads[size_t(i)] : nullptr);
                    checked.emplace_back(failure, error);
                    // Each sidecar with what that one held: a pair's two may
                    // have held other stars when it was judged.
                    const std::optional<int>& stars = held[size_t(i)];
                    const StarSet& over = i == 0 ? rating.landsOver->photo : rating.landsOver->raw;
                    if (!foreign && stars && *stars != updated.rating && !over.contains(*stars))
                        foreign = *stars;
                }
            }
            if (foreign) {
                updated.rating = *foreign;
                // The pair's other sidecar is brought to those stars, as a key
                // writes both, so every program reads the same from either.
                std::vector<bool> kept(size_t(photos.size()), false);
                // Those that may be written later are owed, as any write that could not be made.
                std::vector<QString> owedWhy(size_t(photos.size()));
                for (qsizetype i = 0; i < photos.size(); ++i) {
                    const QString sidecar = XmpSidecar::pathFor(photos.at(i));
                    state.owedSidecars.remove(relative(sidecar));
                    if (held[size_t(i)] == foreign)
                        continue;
                    QString error;
                    XmpSidecar::Failure failure = XmpSidecar::Failure::none;
                    const bool open = canWrite(photos.at(i));
                    ownWrites->begin(sidecar);
                    if (open && XmpSidecar::writeRating(sidecar, *foreign, &error, &failure)) {
                        ownWrites->note(sidecar);
                        continue;
                    }
                    ownWrites->giveUp(sidecar);
                    kept[size_t(i)] = true;
                    if (!open && checked[size_t(i)].first != XmpSidecar::Failure::refused)
                        owedWhy[size_t(i)] = notWritableWhy(QFileInfo(photos.at(i)).absolutePath());
                    else if (open && failure == XmpSidecar::Failure::passing)
                        owedWhy[size_t(i)] = reasonOf(sidecar, error);
                    logPhotos(QStringLiteral("the sidecar %1 keeps other stars than its pair's%2")
                                  .arg(relative(sidecar), error.isEmpty() ? QString() : QStringLiteral(": ") + error));
                }
                outcome.superseded.insert(rating.localIdentifier, *foreign);
                FolderScanner::noteSidecars(state.root, updated);
                // A sidecar left as it was holds the stars read from it, not the row's: only
                // a change of its own stars may say the photo's.
                int* remembered[] = {&updated.sidecarStars, &updated.rawSidecarStars};
                const int owedBits[] = {CatalogRow::photoSidecarOwed, CatalogRow::rawSidecarOwed};
                for (qsizetype i = 0; i < photos.size() && i < 2; ++i) {
                    if (!kept[size_t(i)])
                        continue;
                    if (*remembered[i] != CatalogRow::noStars)
                        *remembered[i] = held[size_t(i)].value_or(CatalogRow::noStars);
                    if (!owedWhy[size_t(i)].isEmpty()) {
                        updated.owedSidecars |= owedBits[i];
                        state.owe(relative(XmpSidecar::pathFor(photos.at(i))), rating.localIdentifier,
                                  owedWhy[size_t(i)]);
                    }
                }
                rows.push_back(updated);
                continue;
            }
            bool owed = false;
            bool wroteSome = false; // some sidecar holds the stars now
            const auto owe
                = [&](const QString& photo, const QString& sidecar, const QString& why, const QString& error) {
                      state.owe(relative(sidecar), rating.localIdentifier, why);
                      if (owedNow++ == 0) {
                          firstOwedPhoto = QFileInfo(photo).fileName();
                          firstOwedError = error;
                      }
                      owed = true;
                  };
            const auto refuse = [&](const QString& photo, const QString& sidecar, const QString& error) {
                if (!state.owedSidecars.isEmpty())
                    state.owedSidecars.remove(relative(sidecar));
                logPhotos(QStringLiteral("the rating of %1 is kept in the catalogue only: %2")
                              .arg(QFileInfo(photo).fileName(), error));
                outcome.foreignSidecars.append(relative(sidecar));
            };
            for (qsizetype i = 0; i < photos.size(); ++i) {
                const QString& photo = photos.at(i);
                const QString sidecar = XmpSidecar::pathFor(photo);
                // One read holding the stars already (a pair's sidecar
                // written before the other could be) is not written again,
                // wherever it is: a program that watches its time would see a
                // change that is none.
                if (!checked.empty() && checked[size_t(i)].first == XmpSidecar::Failure::none
                    && held[size_t(i)] == updated.rating) {
                    wroteSome = true;
                    if (!state.owedSidecars.isEmpty())
                        state.owedSidecars.remove(relative(sidecar));
                    continue;
                }
                if (!canWrite(photo)) {
                    // What the file is decides first: a sidecar no rating ever
                    // goes into is not owed, whatever its folder lets through.
                    QString error;
                    const XmpSidecar::Failure failure
                        = checked.empty() ? XmpSidecar::check(sidecar, &error) : checked[size_t(i)].first;
                    if (failure == XmpSidecar::Failure::refused) {
                        refuse(photo, sidecar, checked.empty() ? error : checked[size_t(i)].second);
                        continue;
                    }
                    const QString folder = QFileInfo(photo).absolutePath();
                    auto why = notWritable.find(folder);
                    if (why == notWritable.end())
                        why = notWritable.insert(folder, notWritableWhy(folder));
                    owe(photo, sidecar, *why, QStringLiteral("%1: %2").arg(sidecar, *why));
                    continue;
                }
                QString error;
                XmpSidecar::Failure failure = XmpSidecar::Failure::none;
                // Said before the first byte: the watcher may hear the write
                // before it is over, and must not take it for another program's.
                ownWrites->begin(sidecar);
                if (XmpSidecar::writeRating(sidecar, updated.rating, &error, &failure, &reads[size_t(i)])) {
                    ownWrites->note(sidecar);
                    wroteSome = true;
                    if (!state.owedSidecars.isEmpty())
                        state.owedSidecars.remove(relative(sidecar));
                } else if (failure == XmpSidecar::Failure::passing) {
                    ownWrites->giveUp(sidecar);
                    owe(photo, sidecar, reasonOf(sidecar, error), error);
                } else {
                    ownWrites->giveUp(sidecar);
                    refuse(photo, sidecar, error);
                }
            }
            if (owed) {
                outcome.refused.append(rating.localIdentifier);
                if (wroteSome)
                    outcome.partlyWritten.insert(rating.localIdentifier);
                continue;
            }
            // Read back by the next scan all the same when written within a tick of
            // now: another program's write in that tick would look like ours.
            FolderScanner::noteSidecars(state.root, updated);
            rows.push_back(updated);
        }
        if (owedNow > 0)
            logPhotos(plural(owedNow, QStringLiteral("the rating of %1 is not written yet, and is sent again: %2"),
                             QStringLiteral("%n sidecar writes are not done yet, and are sent again (the first, of "
                                            "%1: %2)"))
                          .arg(firstOwedPhoto, firstOwedError));
        std::vector<PhotoCatalog::Album> albums = state.albums;
        for (const auto& edit : request.albums) {
            auto album = std::find_if(albums.begin(), albums.end(),
                                      [&](const auto& a) { return a.id == edit.albumIdentifier; });
            if (edit.albumIdentifier.isEmpty()) {
                albums.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), edit.createTitle, {}});
                album = albums.end() - 1;
            }
            if (album == albums.end())
                continue;
            for (const QString& id : edit.add)
                if (state.rows.contains(id) && !album->members.contains(id))
                    album->members.append(id);
            for (const QString& id : edit.remove)
                album->members.removeAll(id);
        }
        std::optional<StoreError> error = state.catalog->transaction([&]() -> std::optional<StoreError> {
            for (const CatalogRow& row : rows)
                if (auto failure = state.catalog->write({row}, {}))
                    return failure;
            for (const PhotoCatalog::Album& album : albums) {
                const bool isNew = std::none_of(state.albums.begin(), state.albums.end(),
                                                [&](const auto& a) { return a.id == album.id; });
                if (isNew)
                    if (auto failure = state.catalog->createAlbum(album))
                        return failure;
                if (auto failure = state.catalog->setAlbumMembers(album.id, album.members))
                    return failure;
            }
            return std::nullopt;
        });
        if (error) {
            outcome.error = QStringLiteral("Couldn't update the catalogue: %1").arg(error->message);
            return outcome;
        }
        // The sidecars written so far are kept in the catalogue, so the next
        // scan does not take them for another program's edits.
        if (stopped)
            outcome.error = QStringLiteral("The program ended before every rating was written.");
        for (CatalogRow& row : rows) {
            outcome.changed.push_back(row.toAsset(state.root));
            state.noteOwing(row);
            outcome.owesSidecars = outcome.owesSidecars || row.owedSidecars != 0;
            state.unsettled.note(row);
            state.rows.insert(row.id, std::move(row));
        }
        outcome.albumsChanged = !request.albums.empty();
        state.albums = albums;
        outcome.albums = std::move(albums);
        // New ratings move no photo: the list is the last one with them laid over it.
        if (!outcome.changed.empty())
            outcome.assets = fetchAfter(state, outcome.changed);
        outcome.owed = owedSummary(state);
        return outcome;
    });
    Outcome outcome = co_await applying;
    if (!*alive)
        co_return PhotoChangeResult{outcome.error};
    --m_writesOut;
    m_writesEnded = Clock::monotonic();
    if (outcome.error)
        co_return PhotoChangeResult{outcome.error};
    m_albums = std::move(outcome.albums);
    // What this program wrote is announced like any other change of the library.
    if (!outcome.changed.empty()) {
        // Its sidecars are noted within the tick of their write: read once more when it is past.
        settleLater(FolderScanner::unsettledNanoseconds);
        PhotoChange change;
        change.fetchAfterChanges = outcome.assets;
        change.changed = std::move(outcome.changed);
        emit libraryDidChange(change);
    }
    if (outcome.albumsChanged)
        emit libraryDidChange(PhotoChange{});
    const qsizetype refused = m_foreignSidecars.size();
    for (const QString& sidecar : std::as_const(outcome.foreignSidecars)) {
        if (m_foreignSidecars.isEmpty())
            m_firstForeignSidecar = sidecar;
        m_foreignSidecars.insert(sidecar);
    }
    if (m_foreignSidecars.size() > refused)
        emit ratingsNotMirrored(foreignSidecarNote(m_firstForeignSidecar, m_foreignSidecars.size()));
    sayOwed(outcome.owed);
    if (outcome.owesSidecars && !m_owedRetry.isActive())
        m_owedRetry.start();
    co_return PhotoChangeResult{std::nullopt, std::move(outcome.refused), std::move(outcome.superseded),
                                std::move(outcome.partlyWritten)};
}

QCoro::Task<PhotoDeletion> FolderPhotoService::deleteAssets(QStringList localIdentifiers)
{
    auto alive = m_lifetime.guard();
    PhotoDeletion result;
    if (localIdentifiers.isEmpty())
        co_return result;
    if (!confirmDeletion || !confirmDeletion(int(localIdentifiers.size()))) {
        if (!confirmDeletion)
            logPhotos(QStringLiteral("no confirmation is available; nothing is deleted"));
        result.cancelled = true;
        co_return result;
    }
    struct Outcome
    {
        PhotoDeletion deletion;
        SharedAssetList assets;
        std::vector<PhotoCatalog::Album> albums;
        OwedSummary owed;
    };
    QFuture<Outcome> deleting = onCatalogThread([localIdentifiers](State& state) {
        Outcome outcome;
        QStringList gone;
        for (const QString& id : localIdentifiers) {
            auto row = state.rows.constFind(id);
            if (row == state.rows.cend()) {
                outcome.deletion.failed.insert(id, QStringLiteral("The photo is no longer in the library."));
                continue;
            }
            const QString photo = state.root + QLatin1Char('/') + row->relativePath;
            QStringList files{photo};
            if (!row->rawRelativePath.isEmpty())
                files.append(state.root + QLatin1Char('/') + row->rawRelativePath);
            for (const QString& file : QStringList(files))
                if (QFileInfo::exists(XmpSidecar::pathFor(file)))
                    files.append(XmpSidecar::pathFor(file));
            TrashOutcome trashed = Trash::moveToTrash(files);
            // The photo file decides: once it is in the trash, the asset is gone.
            if (trashed.moved.contains(photo)) {
                gone.append(id);
                outcome.deletion.deleted.append(id);
                for (auto it = trashed.failed.cbegin(); it != trashed.failed.cend(); ++it)
                    logPhotos(it.value());
            } else {
                outcome.deletion.failed.insert(
                    id, trashed.failed.value(photo, QStringLiteral("The photo could not be moved to the trash.")));
            }
        }
        if (auto error = state.catalog->write({}, gone))
            logPhotos(QStringLiteral("cannot update the catalogue after a deletion: %1").arg(error->message));
        const QSet<QString> goneSet(gone.begin(), gone.end());
        for (const QString& id : std::as_const(gone)) {
            state.rows.remove(id);
            state.owing.forget(id);
        }
        for (PhotoCatalog::Album& album : state.albums)
            album.members.removeIf([&goneSet](const QString& id) { return goneSet.contains(id); });
        if (!gone.isEmpty() && !state.owedSidecars.isEmpty())
            state.forgetOwedElsewhere();
        outcome.assets = sortedAssets(state);
        outcome.albums = state.albums;
        outcome.owed = owedSummary(state);
        return outcome;
    });
    Outcome outcome = co_await deleting;
    if (!*alive)
        co_return outcome.deletion;
    m_albums = std::move(outcome.albums);
    sayOwed(outcome.owed);
    if (!outcome.deletion.deleted.isEmpty()) {
        PhotoChange change;
        change.fetchAfterChanges = outcome.assets;
        change.removed = outcome.deletion.deleted;
        emit libraryDidChange(change);
    }
    co_return outcome.deletion;
}

QCoro::Task<QHash<QString, QString>> FolderPhotoService::cloudIdentifiers(QStringList localIdentifiers)
{
    QFuture<QHash<QString, QString>> computing = onCatalogThread([localIdentifiers](State& state) {
        QHash<QString, QString> identifiers;
        std::vector<CatalogRow> stale;
        for (const QString& id : localIdentifiers) {
            auto row = state.rows.constFind(id);
            if (row == state.rows.cend())
                continue;
            // Kept with the file identity it was computed from.
            if (!row->cloudID.isEmpty() && row->cloudSize == row->size && row->cloudMtime == row->mtime)
                identifiers.insert(id, row->cloudID);
            else
                stale.push_back(*row);
        }
        const QString root = state.root;
        QtConcurrent::blockingMap(workerPool(), stale, [&root, &state](CatalogRow& row) {
            // The program is ending: no photo is read any more, none is answered.
            if (state.ending.load(std::memory_order_relaxed)) {
                row.cloudID.clear();
                return;
            }
            QString error;
            if (auto identifier = CloudIdentifier::compute(root + QLatin1Char('/') + row.relativePath, &error)) {
                row.cloudID = *identifier;
                row.cloudSize = row.size;
                row.cloudMtime = row.mtime;
            } else {
                row.cloudID.clear();
                Log::info(LogCategory::photos,
                          QStringLiteral("no cloud identifier for %1: %2").arg(row.relativePath, error));
            }
        });
        std::vector<CatalogRow> computed;
        for (CatalogRow& row : stale) {
            if (row.cloudID.isEmpty())
                continue;
            identifiers.insert(row.id, row.cloudID);
            state.rows.insert(row.id, row);
            computed.push_back(std::move(row));
        }
        if (auto error = state.catalog->write(computed, {}))
            logPhotos(QStringLiteral("cannot keep cloud identifiers: %1").arg(error->message));
        return identifiers;
    });
    co_return co_await computing;
}

QCoro::Task<std::optional<QSet<QString>>> FolderPhotoService::existingAssets(QStringList localIdentifiers)
{
    QFuture<std::optional<QSet<QString>>> looking
        = onCatalogThread([localIdentifiers](State& state) -> std::optional<QSet<QString>> {
              // An unloaded catalogue knows nothing: that is no answer, not an empty library.
              if (!state.open)
                  return std::nullopt;
              QSet<QString> existing;
              for (const QString& id : localIdentifiers)
                  if (state.rows.contains(id))
                      existing.insert(id);
              return existing;
          });
    co_return co_await looking;
}

QCoro::Task<PhotoCreation> FolderPhotoService::createAssets(std::vector<PhotoCreationItem> items,
                                                            QString albumIdentifier)
{
    auto alive = m_lifetime.guard();
    struct Outcome
    {
        PhotoCreation creation;
        SharedAssetList assets;
        QStringList inserted;
        std::vector<PhotoCatalog::Album> albums;
    };
    QFuture<Outcome> creating = onCatalogThread([items, albumIdentifier, hook = creationStep](State& state) {
        Outcome outcome;
        if (!state.open) {
            outcome.creation.error = QStringLiteral("The library is not loaded.");
            return outcome;
        }
        auto album = std::find_if(state.albums.begin(), state.albums.end(),
                                  [&](const auto& a) { return a.id == albumIdentifier; });
        const QString folderName = album == state.albums.end()
            ? QStringLiteral("Imported")
            : QStringLiteral("Imported/") + folderNameFor(album->title);
        QDir folder(state.root + QLatin1Char('/') + folderName);
        if (!folder.mkpath(QStringLiteral("."))) {
            outcome.creation.error = QStringLiteral("Couldn't make the folder %1 in the library.").arg(folderName);
            return outcome;
        }
        // What an earlier creation already made from the same origin (it
        // landed, but its caller never heard) is reported, not copied again.
        QStringList origins;
        for (const PhotoCreationItem& item : items)
            for (const QString& origin : {item.origin, item.earlierOrigin})
                if (!origin.isEmpty())
                    origins.append(origin);
        QHash<QString, QString> earlier;
        if (!origins.isEmpty()) {
            QString readError;
            const std::optional<QHash<QString, QString>> found = state.catalog->importedFrom(origins, &readError);
            if (!found) {
                outcome.creation.error = QStringLiteral("Couldn't read the catalogue: %1").arg(readError);
                return outcome;
            }
            for (auto it = found->cbegin(); it != found->cend(); ++it)
                if (state.rows.contains(it.value()))
                    earlier.insert(it.key(), it.value());
        }
        auto step = [&hook](CreationStep which) {
            if (hook)
                hook(which);
        };
        // Every file is copied under a hidden name first; only once the rows,
        // the origins and the renames still to do are committed together do
        // the copies get their names. A run that dies before the commit leaves
        // hidden files the next start removes; one that dies after it has its
        // renames done at the next start. Nothing is ever adopted half-made.
        QStringList temporaries; // absolute paths, removed when the batch fails
        QSet<QString> reserved;
        std::vector<CatalogRow> rows;
        QStringList reused;
        std::vector<std::pair<QString, QString>> madeFrom;
        std::vector<PhotoCatalog::PendingRename> renames;
        std::vector<Unflushed> unflushed;
        auto undo = [&temporaries, &unflushed](Outcome& failed, const QString& error) {
            QString ignored;
            flushCopies(unflushed, &ignored); // closes them
            for (const QString& path : std::as_const(temporaries))
                QFile::remove(path);
            failed.creation.created.clear();
            failed.creation.error = error;
        };
        auto relative = [&folderName](const QString& name) { return folderName + QLatin1Char('/') + name; };
        const auto earlierMade = [&earlier](const QString& origin) {
            return origin.isEmpty() ? earlier.cend() : earlier.constFind(origin);
        };
        for (const PhotoCreationItem& item : items) {
            auto made = earlierMade(item.origin);
            if (made == earlier.cend())
                made = earlierMade(item.earlierOrigin);
            if (made != earlier.cend()) {
                outcome.creation.created.emplace_back(item.key, made.value());
                reused.append(made.value());
                continue;
            }
            // Only the last part of a name from outside: it can never climb out of the folder.
            const QString wanted
                = QFileInfo(item.originalName.isEmpty() ? item.photoPath : item.originalName).fileName();
            const QString suffix = dottedSuffix(wanted);
            QString base = QFileInfo(wanted).completeBaseName();
            while (base.startsWith(QLatin1Char('.'))) // a hidden copy would never be listed
                base.remove(0, 1);
            if (base.isEmpty())
                base = QStringLiteral("photo");
            const QString alternateSuffix = item.alternatePath.isEmpty() ? QString() : dottedSuffix(item.alternatePath);
            // The photo, its RAW file and their sidecars share a free base name:
            // a sidecar another program left is never taken for this photo's.
            QStringList suffixes{suffix, suffix + QStringLiteral(".xmp")};
            if (!item.alternatePath.isEmpty())
                suffixes << alternateSuffix << alternateSuffix + QStringLiteral(".xmp");
            const QString free = uniqueBase(folder, base, suffixes, reserved);
            for (const QString& end : std::as_const(suffixes))
                reserved.insert((free + end).toLower());
            CatalogRow row;
            row.id = FolderScanner::newIdentifier();
            row.relativePath = relative(free + suffix);
            QString error;
            const QString photoTemporary = folder.filePath(HiddenCopies::nameFor(*state.owner, free + suffix));
            temporaries.append(photoTemporary);
            // Not too many files open at once: a long list is flushed as it goes.
            if (unflushed.size() >= 32 && !flushCopies(unflushed, &error)) {
                undo(outcome, error);
                return outcome;
            }
            if (!copyFile(
                    item.photoPath, photoTemporary, &error, {item.expectedSize, item.expectedModified},
                    [&] { step(CreationStep::copying); }, &unflushed)) {
                undo(outcome, error);
                return outcome;
            }
            step(CreationStep::copied);
            renames.push_back({relative(QFileInfo(photoTemporary).fileName()), row.relativePath, row.id});
            QString alternateTemporary;
            if (!item.alternatePath.isEmpty()) {
                row.rawRelativePath = relative(free + alternateSuffix);
                alternateTemporary = folder.filePath(HiddenCopies::nameFor(*state.owner, free + alternateSuffix));
                temporaries.append(alternateTemporary);
                if (!copyFile(
                        item.alternatePath, alternateTemporary, &error, {}, [&] { step(CreationStep::copying); },
                        &unflushed)) {
                    undo(outcome, error);
                    return outcome;
                }
                step(CreationStep::copied);
                renames.push_back({relative(QFileInfo(alternateTemporary).fileName()), row.rawRelativePath, row.id});
            }
            // Facts of the copies, read under their hidden names.
            if (const auto identity = FolderScanner::identityOf(photoTemporary)) {
                row.size = identity->size;
                row.mtime = identity->mtime;
            }
            if (!alternateTemporary.isEmpty()) {
                if (const auto raw = FolderScanner::identityOf(alternateTemporary)) {
                    row.rawSize = raw->size;
                    row.rawMtime = raw->mtime;
                }
            }
            if (!FolderScanner::readFacts(row, photoTemporary, &error))
                row.creationDate = row.mtime; // copied all the same: the user chose to import it
            // The rating mirrored beside the copies, under hidden names too.
            row.rating = std::clamp(item.stars, 0, 5);
            if (row.rating > 0) {
                QStringList photos{row.relativePath};
                if (!row.rawRelativePath.isEmpty())
                    photos.append(row.rawRelativePath);
                for (const QString& photo : std::as_const(photos)) {
                    const QString sidecar = XmpSidecar::pathFor(photo);
                    const QString sidecarTemporary = folder.filePath(HiddenCopies::nameFor(*state.owner, sidecar));
                    temporaries.append(sidecarTemporary);
                    if (!XmpSidecar::writeRating(sidecarTemporary, row.rating, &error)) {
                        undo(outcome,
                             QStringLiteral("Couldn't write the rating of %1: %2")
                                 .arg(QFileInfo(photo).fileName(), error));
                        return outcome;
                    }
                    // Their identity stays unknown (0): the rename to come changes it,
                    // and the next scan reads the rating written here once.
                    if (const auto written = FolderScanner::identityOf(sidecarTemporary))
                        row.sidecarMtime = std::max(row.sidecarMtime, written->mtime);
                    renames.push_back({relative(QFileInfo(sidecarTemporary).fileName()), sidecar, row.id});
                }
            }
            if (!item.origin.isEmpty())
                madeFrom.emplace_back(item.origin, row.id);
            rows.push_back(std::move(row));
            outcome.creation.created.emplace_back(item.key, rows.back().id);
        }
        std::vector<PhotoCatalog::Album> albums = state.albums;
        auto target
            = std::find_if(albums.begin(), albums.end(), [&](const auto& a) { return a.id == albumIdentifier; });
        if (target != albums.end()) {
            for (const CatalogRow& row : rows)
                target->members.append(row.id);
            for (const QString& id : std::as_const(reused))
                if (!target->members.contains(id))
                    target->members.append(id);
        }
        // Every copy is on the disk before the catalogue names it.
        if (QString error; !flushCopies(unflushed, &error)) {
            undo(outcome, error);
            return outcome;
        }
        step(CreationStep::committing);
        // The rows, the origins and the renames to do commit together: either
        // all are there or none. Renames done for an earlier batch are forgotten.
        std::optional<StoreError> error = state.catalog->transaction([&]() -> std::optional<StoreError> {
            if (auto failure = state.catalog->write(rows, {}))
                return failure;
            if (auto failure = state.catalog->noteOrigins(madeFrom))
                return failure;
            if (auto failure = state.catalog->notePending(renames))
                return failure;
            if (auto failure = state.catalog->clearPending(state.renamed))
                return failure;
            if (target != albums.end())
                return state.catalog->setAlbumMembers(target->id, target->members);
            return std::nullopt;
        });
        if (error) {
            undo(outcome, QStringLiteral("Couldn't update the catalogue: %1").arg(error->message));
            return outcome;
        }
        state.renamed.clear();
        step(CreationStep::committed);
        for (CatalogRow& row : rows) {
            outcome.inserted.append(row.id);
            state.rows.insert(row.id, std::move(row));
        }
        // Now the copies take their names, one asset at a time.
        std::vector<std::vector<PhotoCatalog::PendingRename>> groups;
        for (size_t first = 0; first < renames.size();) {
            size_t last = first;
            while (last < renames.size() && renames[last].asset == renames[first].asset)
                ++last;
            groups.emplace_back(renames.begin() + qsizetype(first), renames.begin() + qsizetype(last));
            first = last;
        }
        QSet<QString> placed;
        QString why;
        auto unnamed = groups.end();
        for (auto group = groups.begin(); group != groups.end() && unnamed == groups.end(); ++group)
            if (!placeCopies(state, group->front().asset, *group, false, &placed, &why,
                             [&] { step(CreationStep::renamed); }))
                unnamed = group;
        if (unnamed != groups.end()) {
            // A copy that cannot take its name (taken away by another program,
            // a folder that turned read-only) leaves the whole batch unmade, as a
            // failure before the commit does: reporting it made would count
            // photos that are not in the library and never offer them again.
            const QString name = QFileInfo(unnamed->front().final).fileName();
            QStringList named;
            for (const auto& group : groups)
                for (const PhotoCatalog::PendingRename& rename : group) {
                    named.append(rename.temporary);
                    if (placed.contains(rename.temporary))
                        QFile::remove(state.root + QLatin1Char('/') + rename.final);
                }
            auto before = std::find_if(state.albums.begin(), state.albums.end(),
                                       [&](const auto& a) { return a.id == albumIdentifier; });
            if (auto failure = state.catalog->transaction([&]() -> std::optional<StoreError> {
                    if (auto removing = state.catalog->write({}, outcome.inserted))
                        return removing;
                    if (auto clearing = state.catalog->clearPending(named))
                        return clearing;
                    if (before != state.albums.end())
                        return state.catalog->setAlbumMembers(before->id, before->members);
                    return std::nullopt;
                }))
                logPhotos(QStringLiteral("cannot take back the batch of %1: %2").arg(name, failure->message));
            for (const QString& id : std::as_const(outcome.inserted))
                state.rows.remove(id);
            state.forgetFetch();
            outcome.inserted.clear();
            undo(outcome, QStringLiteral("Couldn't put %1 into the library: %2.").arg(name, why));
            return outcome;
        }
        for (const auto& group : groups)
            for (const PhotoCatalog::PendingRename& rename : group)
                state.renamed.append(rename.temporary);
        // The new names reach the disk with the folder.
        syncFolder(folder.path());
        state.albums = albums;
        outcome.albums = std::move(albums);
        outcome.assets = sortedAssets(state);
        return outcome;
    });
    Outcome outcome = co_await creating;
    if (!*alive || outcome.creation.error)
        co_return outcome.creation;
    m_albums = std::move(outcome.albums);
    if (!outcome.inserted.isEmpty()) {
        PhotoChange change;
        change.fetchAfterChanges = outcome.assets;
        change.inserted = outcome.inserted;
        emit libraryDidChange(change);
    }
    co_return outcome.creation;
}

} // namespace corvellane
