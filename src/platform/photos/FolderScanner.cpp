#include "platform/photos/FolderScanner.h"

#include "platform/photos/CloudIdentifier.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/SidecarTemporary.h"
#include "platform/photos/XmpSidecar.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/WorkerPool.h"

#include <QDateTime>
#include <QFile>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <initializer_list>
#include <map>

namespace corvellane {

namespace {

struct Found
{
    QString relativePath;
    FolderScanner::FileIdentity identity;
};

double seconds(const struct timespec& time)
{
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

std::atomic<qint64> fileClockOverride{0};
std::atomic<qint64> filesFoundSoFar{0};

// The wall clock the file system stamps files with: not the program's Clock,
// which tests set to times long before their files were written.
qint64 fileClockNow()
{
    if (const qint64 set = fileClockOverride.load(std::memory_order_relaxed))
        return set;
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return FolderScanner::nanoseconds(now);
}

// What a sidecar's file is. Any write of it by any program changes one of
// these, even one that sets the modification time back: a write renamed over
// it brings a new inode, one in place a new size or change time (which no
// program can set), unless it falls in the same tick of the file system's
// clock as the change before it.
struct SidecarFile
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    struct timespec modified
    {
    };
    struct timespec changed
    {
    };
};

SidecarFile sidecarFrom(const struct stat& info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), info.st_mtim, info.st_ctim};
}

// What the catalogue keeps of a photo's sidecars (beside the photo, beside its
// RAW alternate; null where there is none): a digest of their files; 0 when
// there is none.
qint64 sidecarDigest(std::initializer_list<const SidecarFile*> sidecars)
{
    quint64 hash = 14695981039346656037ULL; // FNV-1a: the same digest in every run and version
    const auto mix = [&hash](quint64 value) {
        for (int byte = 0; byte < 8; ++byte, value >>= 8) {
            hash ^= value & 0xff;
            hash *= 1099511628211ULL;
        }
    };
    bool any = false;
    for (const SidecarFile* sidecar : sidecars) {
        mix(sidecar ? 1 : 0);
        if (!sidecar)
            continue;
        any = true;
        for (const quint64 value : {sidecar->device, sidecar->inode, quint64(sidecar->size),
                                    quint64(FolderScanner::nanoseconds(sidecar->modified)),
                                    quint64(FolderScanner::nanoseconds(sidecar->changed))})
            mix(value);
    }
    if (!any)
        return 0;
    return hash == 0 ? 1 : qint64(hash);
}

// Whether a sidecar changed too shortly before `notedAt` to tell it from a write
// yet to come in the same tick. The change time says it: every write moves it
// on and no program can set it, while a modification time may be set anywhere,
// a day ahead by a device whose clock runs ahead. (On a card read with a
// time-zone offset the change time is ahead too; such a sidecar is read once
// more a tick later, and then noted for good.)
bool changedLately(std::initializer_list<const SidecarFile*> sidecars, qint64 notedAt)
{
    return std::any_of(sidecars.begin(), sidecars.end(), [notedAt](const SidecarFile* sidecar) {
        return sidecar && FolderScanner::nanoseconds(sidecar->changed) > notedAt - FolderScanner::unsettledNanoseconds;
    });
}

std::optional<FolderScanner::FileIdentity> identityFrom(const struct stat& info, bool* isDirectory)
{
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderScanner::FileIdentity{qint64(info.st_size), seconds(info.st_mtim)};
}

std::optional<FolderScanner::FileIdentity> identityOf(const QByteArray& path, bool* isDirectory = nullptr)
{
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return identityFrom(info, isDirectory);
}

// The same for an entry of an open folder: the kernel does not walk the whole
// path again for each of a folder's files.
std::optional<FolderScanner::FileIdentity> identityAt(int folder, const char* name, bool* isDirectory)
{
    struct stat info
    {
    };
    if (::fstatat(folder, name, &info, 0) != 0)
        return std::nullopt;
    return identityFrom(info, isDirectory);
}

QString baseKey(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? name.left(dot) : name).toString().toLower();
}

bool isPreferredPartner(const QString& name)
{
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))
        || lower.endsWith(QLatin1String(".heic")) || lower.endsWith(QLatin1String(".heif"));
}

// One folder's photo files, paired: a RAW file and a JPEG or HEIC of the same
// name form one asset with the RAW as its alternate.
struct Pair
{
    Found photo;
    std::optional<Found> raw;
};

std::vector<Pair> pairUp(std::vector<Found> files)
{
    // Groups by base name in the order of the names. A sorted list of keys
    // rather than a map of vectors: a folder can hold tens of thousands of
    // files, and nearly every group has one.
    struct Keyed
    {
        QString base;
        size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const QString& path = files[i].relativePath;
        keys.push_back({baseKey(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1)), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) { return a.base < b.base; });
    std::vector<Pair> pairs;
    pairs.reserve(files.size());
    std::vector<Found> raws, others;
    for (size_t start = 0, end = 0; start < keys.size(); start = end) {
        for (end = start + 1; end < keys.size() && keys[end].base == keys[start].base; ++end) { }
        raws.clear();
        others.clear();
        for (size_t k = start; k < end; ++k) {
            Found& file = files[keys[k].index];
            (PhotoFileFacts::isRawFile(file.relativePath) ? raws : others).push_back(std::move(file));
        }
        int partner = -1;
        if (!raws.empty())
            for (int i = 0; i < int(others.size()); ++i)
                if (isPreferredPartner(others[size_t(i)].relativePath)) {
                    partner = i;
                    break;
                }
        for (int i = 0; i < int(others.size()); ++i) {
            Pair pair{std::move(others[size_t(i)]), std::nullopt};
            if (i == partner) {
                pair.raw = std::move(raws.front());
                raws.erase(raws.begin());
            }
            pairs.push_back(std::move(pair));
        }
        for (Found& raw : raws)
            pairs.push_back({std::move(raw), std::nullopt});
    }
    return pairs;
}

struct Walk
{
    QByteArray root;
    const FolderScanner::Stopping* stopping = nullptr;
    bool stopped = false;
    std::vector<std::vector<Found>> folders; // the photo files of each folder
    QStringList folderNames; // the folders walked, relative
    QStringList unreadableFolders; // there, but could not be read
    // The sidecars found, so a photo without one costs no stat.
    QHash<QString, SidecarFile> sidecars;
    int skippedNames = 0;
    QSet<QString> lookedAt; // photos named alone, found

    void run(const QString& relative, bool recursive)
    {
        const QByteArray relativeBytes = QFile::encodeName(relative);
        const QByteArray folder = relativeBytes.isEmpty() ? root : root + '/' + relativeBytes;
        DIR* directory = ::opendir(folder.constData());
        if (!directory) {
            // A folder that went away took its photos along; one we cannot read
            // (permissions, an I/O error) still holds them.
            if (errno != ENOENT && errno != ENOTDIR)
                unreadableFolders.append(relative);
            Log::info(LogCategory::photos, QStringLiteral("cannot read folder %1").arg(QFile::decodeName(folder)));
            return;
        }
        const int folderFd = ::dirfd(directory);
        std::vector<Found> files;
        QStringList subfolders, leftovers;
        while (dirent* entry = ::readdir(directory)) {
            if (*stopping && (*stopping)()) {
                stopped = true;
                break;
            }
            const QByteArray name(entry->d_name);
            if (name.startsWith('.'))
                continue; // hidden files and folders, "." and ".."
            const QString decoded = QString::fromUtf8(name);
            if (QFile::encodeName(decoded) != name) {
                ++skippedNames;
                Log::info(
                    LogCategory::photos,
                    QStringLiteral("skipped a file whose name is not UTF-8 in %1").arg(QFile::decodeName(folder)));
                continue;
            }
            const QString relativeName = relative.isEmpty() ? decoded : relative + QLatin1Char('/') + decoded;
            if (entry->d_type == DT_DIR) {
                subfolders.append(relativeName);
                continue;
            }
            if (SidecarTemporary::mayBeLeftover(decoded))
                leftovers.append(decoded);
            if (entry->d_type == DT_LNK) {
                // A link to a file is followed; a link to a folder is not.
                bool isDirectory = false;
                if (!identityAt(folderFd, entry->d_name, &isDirectory) || isDirectory)
                    continue;
            }
            if (decoded.endsWith(QLatin1String(".xmp"))) {
                struct stat info
                {
                };
                if (::fstatat(folderFd, entry->d_name, &info, 0) == 0 && identityFrom(info, nullptr)) {
                    sidecars.insert(relativeName, sidecarFrom(info));
                    filesFoundSoFar.fetch_add(1, std::memory_order_relaxed);
                }
                continue;
            }
            if (!PhotoFileFacts::isPhotoFile(decoded))
                continue;
            bool isDirectory = false;
            auto identity = identityAt(folderFd, entry->d_name, &isDirectory);
            if (entry->d_type == DT_UNKNOWN && isDirectory) {
                subfolders.append(relativeName);
                continue;
            }
            if (!identity || isDirectory)
                continue;
            files.push_back({relativeName, *identity});
            filesFoundSoFar.fetch_add(1, std::memory_order_relaxed);
        }
        if (!leftovers.isEmpty())
            SidecarTemporary::removeLeftovers(folderFd, QFile::decodeName(folder), leftovers,
                                              double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        ::closedir(directory);
        if (stopped)
            return;
        folders.push_back(std::move(files));
        folderNames.append(relative);
        if (recursive)
            for (const QString& subfolder : std::as_const(subfolders))
                if (!stopped)
                    run(subfolder, true);
    }

    // The photos named and their sidecars alone, each folder's paired as a
    // walk of it pairs them.
    void look(const QStringList& named)
    {
        std::map<QString, std::vector<Found>> byFolder;
        for (const QString& relative : named) {
            if (*stopping && (*stopping)()) {
                stopped = true;
                return;
            }
            const QByteArray path = root + '/' + QFile::encodeName(relative);
            bool isDirectory = false;
            const auto identity = ::corvellane::identityOf(path, &isDirectory);
            if (!identity || isDirectory)
                continue;
            lookedAt.insert(relative);
            byFolder[relative.left(std::max<qsizetype>(0, relative.lastIndexOf(QLatin1Char('/'))))].push_back(
                {relative, *identity});
            filesFoundSoFar.fetch_add(1, std::memory_order_relaxed);
            const QString sidecar = XmpSidecar::pathFor(relative);
            struct stat info
            {
            };
            if (::stat((root + '/' + QFile::encodeName(sidecar)).constData(), &info) == 0
                && identityFrom(info, nullptr)) {
                sidecars.insert(sidecar, sidecarFrom(info));
                filesFoundSoFar.fetch_add(1, std::memory_order_relaxed);
            }
        }
        for (auto& [folder, files] : byFolder)
            folders.push_back(std::move(files));
    }
};

// The scope's moves by the path each one left. A path is followed through the
// moves that concern it (it or a folder above it), in the order they were made,
// at the cost of a few lookups for each step rather than a look at every move
// heard: a burst of renames elsewhere costs a photo nothing.
class MoveIndex
{
public:
    explicit MoveIndex(const std::vector<FolderScanner::Scope::Move>& moves)
        : m_moves(moves)
    {
        for (int i = 0; i < int(moves.size()); ++i)
            m_byFrom[moves[size_t(i)].from].push_back(i);
    }

    bool isEmpty() const { return m_byFrom.isEmpty(); }

    QString follow(QString path, qint64* lookups) const
    {
        int after = -1; // the last move taken: only later ones can move the path on
        for (;;) {
            int next = INT_MAX;
            qsizetype matched = 0;
            // The path itself, then each folder above it.
            for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 1)) {
                ++*lookups;
                const auto found = m_byFrom.constFind(end == path.size() ? path : path.left(end));
                if (found == m_byFrom.cend())
                    continue;
                const auto later = std::upper_bound(found->cbegin(), found->cend(), after);
                if (later != found->cend() && *later < next) {
                    next = *later;
                    matched = end;
                }
            }
            if (next == INT_MAX)
                return path;
            QString moved = m_moves[size_t(next)].to;
            moved.append(QStringView(path).mid(matched));
            path = std::move(moved);
            after = next;
        }
    }

private:
    const std::vector<FolderScanner::Scope::Move>& m_moves;
    QHash<QString, std::vector<int>> m_byFrom; // move indexes, ascending
};

} // namespace

std::optional<FolderScanner::FileIdentity> FolderScanner::identityOf(const QString& path)
{
    return ::corvellane::identityOf(QFile::encodeName(path));
}

bool FolderScanner::readFacts(CatalogRow& row, const QString& path, QString* error)
{
    std::optional<PhotoFileFacts> facts = PhotoFileFacts::read(path, error);
    if (!facts)
        return false;
    // Without a capture time the file's modification time stands in.
    row.creationDate = facts->captureDate
        ? std::optional<double>(double(facts->captureDate->toMSecsSinceEpoch()) / 1000.0)
        : std::optional<double>(row.mtime);
    row.width = facts->pixelWidth;
    row.height = facts->pixelHeight;
    row.location = facts->location;
    row.isScreenshot = facts->isScreenshot;
    row.isPanorama = facts->isPanorama;
    row.isHDR = facts->isHDR;
    row.factsVersion = PhotoFileFacts::version;
    return true;
}

void FolderScanner::noteSidecars(const QString& root, CatalogRow& row)
{
    const qint64 notedAt = fileClock();
    std::optional<SidecarFile> files[2];
    double newest = 0;
    const QString* photos[] = {&row.relativePath, &row.rawRelativePath};
    for (int i = 0; i < 2; ++i) {
        if (photos[i]->isEmpty())
            continue;
        struct stat info
        {
        };
        const QByteArray sidecar = QFile::encodeName(XmpSidecar::pathFor(root + QLatin1Char('/') + *photos[i]));
        if (::stat(sidecar.constData(), &info) != 0 || !identityFrom(info, nullptr))
            continue;
        files[i] = sidecarFrom(info);
        newest = std::max(newest, seconds(info.st_mtim));
    }
    row.sidecarMtime = newest;
    const SidecarFile* noted[] = {files[0] ? &*files[0] : nullptr, files[1] ? &*files[1] : nullptr};
    row.sidecarIdentity = sidecarDigest({noted[0], noted[1]});
    row.sidecarNotedAt = changedLately({noted[0], noted[1]}, notedAt) ? notedAt : 0;
    // Just written with the row's stars, or read with them: none is owed.
    row.sidecarStars = files[0] ? row.rating : CatalogRow::noStars;
    row.rawSidecarStars = files[1] ? row.rating : CatalogRow::noStars;
    row.owedSidecars = 0;
}

qint64 FolderScanner::nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

qint64 FolderScanner::fileClock()
{
    return fileClockNow();
}

qint64 FolderScanner::unsettledFor(qint64 notedAt, qint64 now)
{
    // A clock set back since: nothing tells how long ago that was.
    if (now < notedAt)
        return 0;
    return std::max<qint64>(0, notedAt + unsettledNanoseconds - now);
}

qint64 FolderScanner::filesFound()
{
    return filesFoundSoFar.load(std::memory_order_relaxed);
}

void FolderScanner::setFileClock(qint64 now)
{
    fileClockOverride.store(now, std::memory_order_relaxed);
}

QString FolderScanner::newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/L0/001");
}

// Asked for every catalogued photo of a scan: it compares in place, making no strings.
bool FolderScanner::Scope::contains(const QString& relativePath) const
{
    if (files.contains(relativePath))
        return true;
    for (const QString& subtree : subtrees)
        if (subtree.isEmpty()
            || (relativePath.size() > subtree.size() && relativePath.at(subtree.size()) == QLatin1Char('/')
                && relativePath.startsWith(subtree)))
            return true;
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QStringView folder = slash < 0 ? QStringView() : QStringView(relativePath).left(slash);
    return std::any_of(folders.cbegin(), folders.cend(), [folder](const QString& each) { return each == folder; });
}

void FolderScanner::Scope::add(const Scope& later)
{
    for (const QString& subtree : later.subtrees)
        if (!subtrees.contains(subtree))
            subtrees.append(subtree);
    for (const QString& folder : later.folders)
        if (!folders.contains(folder))
            folders.append(folder);
    moves.insert(moves.end(), later.moves.begin(), later.moves.end());
    files.unite(later.files);
}

FolderScanner::Result FolderScanner::scan(const QString& root, const std::vector<CatalogRow>& known)
{
    return scan(root, known, {}, Scope::everything());
}

FolderScanner::Result FolderScanner::scan(const QString& root, const std::vector<CatalogRow>& known,
                                          const QHash<QString, FileIdentity>& knownUnreadable, const Scope& scope,
                                          const Progress& progress, const Stopping& stopping)
{
    Result result;
    // Before any sidecar is looked at: one changed after this is read again.
    const qint64 notedAt = fileClockNow();
    Walk walk;
    walk.root = QFile::encodeName(root);
    walk.stopping = &stopping;
    // A subtree inside another is walked once, as part of the outer one.
    // A folder inside a subtree is walked once, as part of it.
    Scope walked;
    for (const QString& subtree : scope.subtrees) {
        Scope others{scope.subtrees, {}, {}};
        others.subtrees.removeAll(subtree);
        if (!others.contains(subtree + QStringLiteral("/x")) && !walked.subtrees.contains(subtree))
            walked.subtrees.append(subtree);
    }
    for (const QString& folder : scope.folders) {
        const Scope outer{walked.subtrees, {}, {}};
        if (!outer.contains(folder + QStringLiteral("/x")) && !walked.folders.contains(folder))
            walked.folders.append(folder);
    }
    for (const QString& subtree : std::as_const(walked.subtrees))
        walk.run(subtree, true);
    for (const QString& folder : std::as_const(walked.folders))
        walk.run(folder, false);
    QStringList named;
    for (const QString& file : scope.files)
        if (!walked.contains(file))
            named.append(file);
    walk.look(named);
    walked.files = QSet<QString>(named.cbegin(), named.cend());
    result.skippedNames = walk.skippedNames;
    result.folders = walk.folderNames;
    if (walk.stopped) {
        result.stopped = true;
        return result;
    }

    // Rows of renamed files and folders are looked for at their new paths.
    std::vector<CatalogRow> renamed;
    QHash<QString, size_t> renamedByID;
    const MoveIndex moves(scope.moves);
    if (!moves.isEmpty()) {
        for (const CatalogRow& row : known) {
            const QString path = moves.follow(row.relativePath, &result.moveLookups);
            if (path == row.relativePath)
                continue;
            renamedByID.insert(row.id, renamed.size());
            renamed.push_back(row);
            renamed.back().relativePath = path;
            if (!row.rawRelativePath.isEmpty())
                renamed.back().rawRelativePath = moves.follow(row.rawRelativePath, &result.moveLookups);
        }
    }
    QHash<QString, const CatalogRow*> byPath;
    byPath.reserve(qsizetype(known.size()));
    for (const CatalogRow& knownRow : known) {
        auto moved = renamedByID.constFind(knownRow.id);
        const CatalogRow& row = moved == renamedByID.cend() ? knownRow : renamed[moved.value()];
        if (walked.contains(row.relativePath))
            byPath.insert(row.relativePath, &row);
    }
    // Rows below a folder that could not be read stay as they are.
    if (!walk.unreadableFolders.isEmpty()) {
        const Scope unreadable{walk.unreadableFolders, {}, {}};
        for (auto it = byPath.begin(); it != byPath.end();)
            it = unreadable.contains(it.key()) ? byPath.erase(it) : std::next(it);
    }

    struct Pending
    {
        CatalogRow row;
        bool isNew = false;
        bool readFacts = false;
        // The file is as it was; only facts a newer reader knows are read again,
        // and a failure keeps the row as it is.
        bool refresh = false;
        QString rawPath;
        FileIdentity rawIdentity;
        bool sidecarSaid = false; // a sidecar's stars, changed since it was last read, gave the rating
    };
    std::vector<Pending> pending;
    size_t found = 0;
    for (const std::vector<Found>& folder : walk.folders)
        found += folder.size();
    pending.reserve(found);
    for (std::vector<Found>& folder : walk.folders) {
        for (Pair& pair : pairUp(std::move(folder))) {
            Pending item;
            const CatalogRow* old = byPath.take(pair.photo.relativePath);
            // A file named alone is no photo of the catalogue there (the RAW
            // alternate of one gone): a scan of its folder takes it in.
            if (!old && walk.lookedAt.contains(pair.photo.relativePath))
                continue;
            if (old)
                item.row = *old;
            else {
                item.row.id = newIdentifier();
                item.isNew = true;
            }
            const FileIdentity rawIdentity = pair.raw ? pair.raw->identity : FileIdentity{};
            const QString rawPath = pair.raw ? pair.raw->relativePath : QString();
            const bool same = old && old->size == pair.photo.identity.size && old->mtime == pair.photo.identity.mtime
                && old->rawRelativePath == rawPath && old->rawSize == rawIdentity.size
                && old->rawMtime == rawIdentity.mtime;
            if (same && old->factsVersion < PhotoFileFacts::version) {
                item.readFacts = true;
                item.refresh = true;
            } else if (!same) {
                auto bad = knownUnreadable.constFind(pair.photo.relativePath);
                if (bad != knownUnreadable.cend() && bad.value() == pair.photo.identity) {
                    result.unreadable.insert(pair.photo.relativePath, pair.photo.identity);
                    if (old)
                        byPath.insert(old->relativePath, old); // gone from the library below
                    continue;
                }
                item.readFacts = true;
                item.row.relativePath = pair.photo.relativePath;
                item.row.rawRelativePath = rawPath;
                item.row.size = pair.photo.identity.size;
                item.row.mtime = pair.photo.identity.mtime;
                item.row.rawSize = rawIdentity.size;
                item.row.rawMtime = rawIdentity.mtime;
            }
            item.rawPath = rawPath;
            item.rawIdentity = rawIdentity;
            pending.push_back(std::move(item));
        }
    }

    // Rows of photos named alone and not found as photos of their own stay as
    // they are: a scan of their folder tells where they went.
    if (!walked.files.isEmpty())
        for (auto it = byPath.begin(); it != byPath.end();)
            it = walked.files.contains(it.key()) ? byPath.erase(it) : std::next(it);

    // A new file with the size and time of a file gone is that photo moved: it keeps
    // its row, its identifier and so every judgement made of it.
    std::multimap<std::pair<qint64, double>, const CatalogRow*> gone;
    for (const CatalogRow* row : std::as_const(byPath))
        gone.emplace(std::make_pair(row->size, row->mtime), row);
    if (!gone.empty()) {
        std::map<std::pair<qint64, double>, int> newWithKey;
        for (const Pending& item : pending)
            if (item.isNew)
                ++newWithKey[{item.row.size, item.row.mtime}];
        for (Pending& item : pending) {
            if (!item.isNew)
                continue;
            if (stopping && stopping()) {
                result.stopped = true;
                return result;
            }
            const std::pair<qint64, double> key{item.row.size, item.row.mtime};
            auto [first, last] = gone.equal_range(key);
            if (first == last)
                continue;
            const CatalogRow* match = nullptr;
            QString content;
            for (auto it = first; it != last && !match; ++it) {
                const CatalogRow* row = it->second;
                if (row->cloudID.isEmpty() || row->cloudSize != row->size || row->cloudMtime != row->mtime)
                    continue;
                if (content.isEmpty())
                    content = CloudIdentifier::compute(root + QLatin1Char('/') + item.row.relativePath)
                                  .value_or(QStringLiteral("-"));
                if (content == row->cloudID)
                    match = row;
            }
            // Without a known content, only a pairing that nothing else could claim.
            if (!match && content.isEmpty() && std::next(first) == last && newWithKey[key] == 1)
                match = first->second;
            if (!match)
                continue;
            for (auto it = first; it != last; ++it)
                if (it->second == match) {
                    gone.erase(it);
                    break;
                }
            byPath.remove(match->relativePath);
            CatalogRow row = *match;
            row.relativePath = item.row.relativePath;
            row.rawRelativePath = item.rawPath;
            row.rawSize = item.rawIdentity.size;
            row.rawMtime = item.rawIdentity.mtime;
            if (!content.isEmpty() && content != QLatin1String("-")) {
                row.cloudID = content;
                row.cloudSize = row.size;
                row.cloudMtime = row.mtime;
            }
            item.row = std::move(row);
            item.isNew = false;
            item.readFacts = item.row.factsVersion < PhotoFileFacts::version;
            item.refresh = item.readFacts;
        }
    }

    // Facts and sidecar ratings, read in parallel: this is the cost of a first scan.
    const QString rootPath = root;
    const QHash<QString, SidecarFile>& sidecars = walk.sidecars;
    // Counted as each photo is done; told now and then, so telling costs the readers nothing.
    constexpr qint64 progressStep = 32;
    std::atomic<qint64> handled{0};
    auto done = [&handled, &progress] {
        if (progress && (handled.fetch_add(1, std::memory_order_relaxed) + 1) % progressStep == 0)
            progress(handled.load(std::memory_order_relaxed));
    };
    // Once told to stop, every reading thread leaves the photos it has not begun.
    std::atomic<bool> halted{false};
    auto halt = [&halted, &stopping] {
        if (!halted.load(std::memory_order_relaxed) && stopping && stopping())
            halted.store(true, std::memory_order_relaxed);
        return halted.load(std::memory_order_relaxed);
    };
    // Off Qt's shared pool: a scan holding all of it would freeze the window until its last file was read.
    QtConcurrent::blockingMap(workerPool(), pending, [&rootPath, &sidecars, notedAt, &done, &halt](Pending& item) {
        if (halt())
            return;
        struct Counted
        {
            decltype(done)& tell;
            ~Counted() { tell(); }
        } counted{done};
        CatalogRow& row = item.row;
        const QString path = rootPath + QLatin1Char('/') + row.relativePath;
        if (item.readFacts) {
            QString error;
            CatalogRow fresh = row;
            if (readFacts(fresh, path, &error)) {
                row = std::move(fresh);
            } else if (item.refresh) {
                Log::info(LogCategory::photos,
                          QStringLiteral("kept the earlier facts of %1: %2").arg(row.relativePath, error));
            } else {
                Log::info(LogCategory::photos, QStringLiteral("skipped %1: %2").arg(row.relativePath, error));
                row.width = -1; // marks the file as unreadable below
                return;
            }
        }
        // The sidecar beside the photo and the one beside its RAW alternate (where a
        // RAW editor writes). The row keeps the identity of both, so any change of
        // either is noticed, and the stars each held, so a change that leaves them
        // alone (a touch, a keyword added) says nothing of the photo's stars.
        struct Sidecar
        {
            int index; // 0 beside the photo, 1 beside its RAW alternate
            QString relativePath;
            double mtime;
        };
        std::vector<Sidecar> present;
        const SidecarFile* files[2] = {nullptr, nullptr};
        double newest = 0;
        const QString* photos[] = {&row.relativePath, &row.rawRelativePath};
        for (int i = 0; i < 2; ++i) {
            if (photos[i]->isEmpty())
                continue;
            auto found = sidecars.constFind(XmpSidecar::pathFor(*photos[i]));
            if (found == sidecars.cend())
                continue;
            files[i] = &found.value();
            present.push_back({i, found.key(), seconds(found->modified)});
            newest = std::max(newest, present.back().mtime);
        }
        const qint64 identity = sidecarDigest({files[0], files[1]});
        int* held[] = {&row.sidecarStars, &row.rawSidecarStars};
        // Read when they changed, or once more when they were noted within a tick
        // of their change and that tick is past; never again while they stand.
        bool read = false;
        if (identity != row.sidecarIdentity) {
            read = true;
            row.sidecarNotedAt = changedLately({files[0], files[1]}, notedAt) ? notedAt : 0;
        } else if (row.sidecarNotedAt != 0 && FolderScanner::unsettledFor(row.sidecarNotedAt, notedAt) == 0) {
            read = true;
            row.sidecarNotedAt = 0;
        }
        const int owed[] = {CatalogRow::photoSidecarOwed, CatalogRow::rawSidecarOwed};
        if (present.empty()) {
            // Gone, an owed one owes nothing: that is a change of its own.
            for (int i = 0; i < 2; ++i)
                if (*held[i] != CatalogRow::noStars)
                    row.owedSidecars &= ~owed[i];
            *held[0] = *held[1] = CatalogRow::noStars;
            row.sidecarNotedAt = 0;
        } else if (read) {
            int stars[2] = {CatalogRow::noStars, CatalogRow::noStars};
            for (const Sidecar& sidecar : present) {
                QString error;
                if (std::optional<int> rating
                    = XmpSidecar::readRating(rootPath + QLatin1Char('/') + sidecar.relativePath, &error))
                    stars[sidecar.index] = *rating;
                else if (!error.isEmpty())
                    Log::info(LogCategory::photos,
                              QStringLiteral("ignored the sidecar %1: %2").arg(sidecar.relativePath, error));
            }
            // A sidecar whose stars changed since it was last read says the
            // photo's; where both did, the newer, and at equal times the
            // photo's own. Stars never read before (a new photo, a row of an
            // older catalogue) are noted as they are and are no change: a new
            // photo takes the newer sidecar's, a known one keeps its own, and
            // neither sidecar is written because of them.
            std::stable_sort(present.begin(), present.end(),
                             [](const Sidecar& a, const Sidecar& b) { return a.mtime > b.mtime; });
            std::optional<int> firstSight;
            for (const Sidecar& sidecar : present) {
                const int now = stars[sidecar.index];
                const int before = *held[sidecar.index];
                if (now == CatalogRow::noStars || before == now)
                    continue;
                if (before == CatalogRow::starsUnknown) {
                    if (item.isNew && !firstSight)
                        firstSight = now;
                    continue;
                }
                row.rating = now;
                item.sidecarSaid = true;
                break;
            }
            if (!item.sidecarSaid && firstSight)
                row.rating = *firstSight;
            for (int i = 0; i < 2; ++i) {
                // An owed sidecar changed by another program is owed no more:
                // its change is taken like any other.
                if (stars[i] != *held[i])
                    row.owedSidecars &= ~owed[i];
                *held[i] = stars[i];
                // The pair's other sidecar is brought to the stars one of them
                // gave, once the list is handed on.
                if (item.sidecarSaid && !photos[i]->isEmpty() && !row.rawRelativePath.isEmpty()
                    && stars[i] != row.rating)
                    row.owedSidecars |= owed[i];
            }
        }
        row.sidecarMtime = newest;
        row.sidecarIdentity = identity;
    });

    if (halted) {
        result.stopped = true;
        return result;
    }
    if (progress)
        progress(qint64(pending.size()));

    QHash<QString, const CatalogRow*> knownByID;
    knownByID.reserve(qsizetype(known.size()));
    result.rows.reserve(pending.size());
    for (const CatalogRow& row : known)
        knownByID.insert(row.id, &row);
    for (Pending& item : pending) {
        if (item.row.width < 0) {
            result.unreadable.insert(item.row.relativePath, {item.row.size, item.row.mtime});
            if (!item.isNew)
                result.removed.append(item.row.id);
            continue;
        }
        const CatalogRow* old = item.isNew ? nullptr : knownByID.value(item.row.id);
        const CatalogRow& row = item.row;
        if (item.sidecarSaid && !row.rawRelativePath.isEmpty()
            && (row.sidecarStars != row.rating || row.rawSidecarStars != row.rating))
            result.pairsToMatch.append(row.id);
        if (item.isNew) {
            result.inserted.append(item.row.id);
            result.written.push_back(item.row);
        } else if (old && !(*old == item.row)) {
            result.written.push_back(item.row);
            if (old->relativePath != item.row.relativePath)
                result.moved.append(item.row.id);
            if (old->rating != item.row.rating || old->creationDate != item.row.creationDate
                || old->width != item.row.width || old->height != item.row.height || old->location != item.row.location
                || old->relativePath != item.row.relativePath || old->isScreenshot != item.row.isScreenshot
                || old->isPanorama != item.row.isPanorama || old->isHDR != item.row.isHDR
                || old->rawRelativePath != item.row.rawRelativePath || old->size != item.row.size
                || old->mtime != item.row.mtime
                || (!item.row.rawRelativePath.isEmpty() && old->pairStars() != item.row.pairStars()))
                result.changed.append(item.row.id);
        }
        result.rows.push_back(std::move(item.row));
    }
    for (const CatalogRow* gone : std::as_const(byPath))
        result.removed.append(gone->id);
    return result;
}

} // namespace corvellane
