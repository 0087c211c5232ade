#include "platform/photos/XmpSidecar.h"

#include "platform/photos/Exiv2Quiet.h"
#include "platform/photos/SidecarTemporary.h"
#include "platform/system/ErrorText.h"

#include <exiv2/exiv2.hpp>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>

namespace corvellane {

namespace {

// Sidecars hold text; anything this large is not one of ours and is not read into memory.
constexpr qint64 maxSidecarSize = 64 * 1024 * 1024;
constexpr const char* ratingKey = "Xmp.xmp.Rating";
constexpr const char* rdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct LoadedSidecar
{
    bool exists = false;
    Exiv2::XmpData data;
    QByteArray bytes;
};

const QRegularExpression& namespaceDeclaration()
{
    static const QRegularExpression declaration(QStringLiteral(R"(xmlns:([A-Za-z_][\w.-]*)\s*=\s*["']([^"']+)["'])"));
    return declaration;
}

// exiv2 registers a namespace it does not know with a "/" appended when its URI ends in neither
// "/" nor "#", and writes it back that way: the properties would move to another namespace.
// Put the URIs the sidecar declared back in place of the altered ones.
QByteArray restoreNamespaces(const QByteArray& original, QByteArray packet)
{
    QStringList declared;
    auto originalDeclarations = namespaceDeclaration().globalMatch(QString::fromUtf8(original));
    while (originalDeclarations.hasNext())
        declared.append(originalDeclarations.next().captured(2));
    QStringList altered;
    for (const QString& uri : std::as_const(declared)) {
        if (!uri.endsWith(u'/') && !uri.endsWith(u'#') && !declared.contains(uri + u'/'))
            altered.append(uri);
    }
    if (altered.isEmpty())
        return packet;
    QString text = QString::fromUtf8(packet);
    QString restored;
    qsizetype copied = 0;
    auto declarations = namespaceDeclaration().globalMatch(text);
    while (declarations.hasNext()) {
        const QRegularExpressionMatch match = declarations.next();
        const QString uri = match.captured(2);
        if (!uri.endsWith(u'/') || !altered.contains(uri.chopped(1)))
            continue;
        // Everything up to the URI's closing "/", without that "/".
        const qsizetype slash = match.capturedEnd(2) - 1;
        restored += QStringView(text).mid(copied, slash - copied);
        copied = slash + 1;
    }
    restored += QStringView(text).mid(copied);
    return restored.toUtf8();
}

// The sidecar's properties; an absent or empty file holds none. nullopt with an error when the
// file exists but cannot be read as XMP: exiv2 alone would hand back nothing and let a write
// replace what we could not read.
std::optional<LoadedSidecar> load(const QString& path, QString* error, bool* passing = nullptr)
{
    LoadedSidecar sidecar;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return sidecar;
    sidecar.exists = true;
    // A link to nothing now may name a file on a disk that is not mounted, or
    // in a folder renamed for a while: written once it is back. A loop of
    // links never leads to a file.
    struct stat followed
    {
    };
    if (info.isSymLink() && ::stat(QFile::encodeName(path).constData(), &followed) != 0 && errno != ELOOP) {
        const int cause = errno;
        setError(error,
                 cause == ENOENT || cause == ENOTDIR
                     ? QStringLiteral("%1: it links to a file that is not there now").arg(path)
                     : QStringLiteral("%1: cannot read: %2").arg(path, qt_error_string(cause)));
        if (passing)
            *passing = true;
        return std::nullopt;
    }
    if (!info.isFile()) {
        setError(error, QStringLiteral("%1: not a regular file").arg(path));
        return std::nullopt;
    }
    if (info.size() > maxSidecarSize) {
        setError(error, QStringLiteral("%1: too large for an XMP sidecar (%2 bytes)").arg(path).arg(info.size()));
        return std::nullopt;
    }
    // A file that cannot be read now (an I/O error, a disk gone for a moment) may be read later.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
        if (passing)
            *passing = true;
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    sidecar.bytes = bytes;
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
        if (passing)
            *passing = true;
        return std::nullopt;
    }
    if (bytes.trimmed().isEmpty())
        return sidecar;
    // Any XML parses; only RDF is XMP.
    if (!bytes.contains(rdfNamespace)) {
        setError(error, QStringLiteral("%1: not an XMP file").arg(path));
        return std::nullopt;
    }
    try {
        if (Exiv2::XmpParser::decode(sidecar.data, bytes.toStdString()) != 0) {
            setError(error, QStringLiteral("%1: malformed XMP").arg(path));
            return std::nullopt;
        }
    } catch (...) {
        setError(error, QStringLiteral("%1: malformed XMP (%2)").arg(path, currentExceptionText()));
        return std::nullopt;
    }
    return sidecar;
}

// The rating the properties hold: nullopt without an error when there is
// none, with one when the value is not a number.
std::optional<int> ratingIn(const Exiv2::XmpData& data, const QString& path, QString* error)
{
    const auto it = data.findKey(Exiv2::XmpKey(ratingKey));
    if (it == data.end())
        return std::nullopt;
    // XMP types the rating as a real number; -1 means "rejected".
    bool ok = false;
    const double value = QString::fromStdString(it->toString()).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        setError(
            error,
            QStringLiteral("%1: xmp:Rating is not a number: %2").arg(path, QString::fromStdString(it->toString())));
        return std::nullopt;
    }
    return std::clamp(int(std::lround(std::clamp(value, -1.0, 5.0))), 0, 5);
}

// What a sidecar's file is: any write of it changes one of these, but one in
// place in the same tick of the file system's clock. None for a link.
struct FileNow
{
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified
    {
    };
    struct timespec changed
    {
    };
    bool operator==(const FileNow& other) const
    {
        const auto same = [](const struct timespec& a, const struct timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return present == other.present && device == other.device && inode == other.inode && size == other.size
            && same(modified, other.modified) && same(changed, other.changed);
    }
};

std::optional<FileNow> fileNow(const QString& path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? std::optional<FileNow>(FileNow{}) : std::nullopt;
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return FileNow{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

} // namespace

struct XmpSidecar::Read::Content
{
    QString path;
    FileNow file; // as it was before it was read
    LoadedSidecar sidecar;
};

namespace {

// The sidecar's new content with xmp:Rating set to stars, or nullopt with the
// error and how the write fails. Nothing is written. It starts from what
// `reuse` read where the file is as it was then.
struct Rewrite
{
    bool exists = false;
    QByteArray content;
};

std::optional<Rewrite> rewriteOf(const QString& path, int stars, QString* error, XmpSidecar::Failure* failure,
                                 std::optional<int>* held = nullptr, const XmpSidecar::Read* reuse = nullptr)
{
    bool unreadable = false;
    std::optional<LoadedSidecar> sidecar;
    const bool reusable = reuse && reuse->content && reuse->content->path == path;
    if (const std::optional<FileNow> now = reusable ? fileNow(path) : std::nullopt; now && reuse->content->file == *now)
        sidecar = reuse->content->sidecar;
    else
        sidecar = load(path, error, &unreadable);
    if (!sidecar) {
        *failure = unreadable ? XmpSidecar::Failure::passing : XmpSidecar::Failure::refused;
        return std::nullopt;
    }
    if (held) {
        // A value that is no number is one a write replaces: it holds no stars.
        QString ignored;
        *held = ratingIn(sidecar->data, path, &ignored);
    }
    std::string packet;
    try {
        sidecar->data[ratingKey] = std::to_string(stars);
        if (Exiv2::XmpParser::encode(packet, sidecar->data,
                                     Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat)
            != 0) {
            setError(error, QStringLiteral("%1: cannot encode the XMP").arg(path));
            *failure = XmpSidecar::Failure::refused;
            return std::nullopt;
        }
    } catch (...) {
        setError(error, QStringLiteral("%1: cannot encode the XMP (%2)").arg(path, currentExceptionText()));
        *failure = XmpSidecar::Failure::refused;
        return std::nullopt;
    }
    // The packet wrapper other XMP readers expect at the top of a sidecar.
    const QByteArray header = QByteArrayLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    const QByteArray footer = QByteArrayLiteral("<?xpacket end=\"w\"?>\n");
    return Rewrite{sidecar->exists,
                   header + restoreNamespaces(sidecar->bytes, QByteArray::fromStdString(packet)) + footer};
}

} // namespace

QString XmpSidecar::pathFor(const QString& photoPath)
{
    return photoPath + QStringLiteral(".xmp");
}

std::optional<int> XmpSidecar::readRating(const QString& sidecarPath, QString* error)
{
    muteExiv2Once();
    setError(error, QString());
    const std::optional<LoadedSidecar> sidecar = load(sidecarPath, error);
    if (!sidecar)
        return std::nullopt;
    return ratingIn(sidecar->data, sidecarPath, error);
}

bool XmpSidecar::writeRating(const QString& sidecarPath, int stars, QString* error, Failure* failure, const Read* read)
{
    muteExiv2Once();
    setError(error, QString());
    const auto failed = [failure](Failure why) {
        if (failure)
            *failure = why;
        return false;
    };
    if (failure)
        *failure = Failure::none;
    if (stars < 0 || stars > 5) {
        setError(error, QStringLiteral("%1: rating %2 is outside 0…5").arg(sidecarPath).arg(stars));
        return failed(Failure::refused);
    }
    Failure why = Failure::none;
    const std::optional<Rewrite> rewrite = rewriteOf(sidecarPath, stars, error, &why, nullptr, read);
    if (!rewrite)
        return failed(why);

    // A symbolic link stays a link: the file it names gets the new content.
    const QString target = rewrite->exists ? QFileInfo(sidecarPath).canonicalFilePath() : sidecarPath;
    // Written beside it, synced and renamed over it, so a crash leaves either the
    // old sidecar or the new one, never half of one.
    SidecarTemporary file(target);
    QString reason;
    if (!file.open(&reason) || !file.write(rewrite->content, &reason) || !file.commit(&reason)) {
        setError(error, QStringLiteral("%1: cannot write: %2").arg(sidecarPath, reason));
        return failed(file.refusedForGood() ? Failure::refused : Failure::passing);
    }
    return true;
}

XmpSidecar::Failure XmpSidecar::check(const QString& sidecarPath, QString* error, std::optional<int>* held, Read* read)
{
    muteExiv2Once();
    setError(error, QString());
    if (held)
        held->reset();
    Failure failure = Failure::none;
    if (!read) {
        (void)rewriteOf(sidecarPath, 0, error, &failure, held);
        return failure;
    }
    // Taken before it is read: a change since tells the write to read it again.
    read->content.reset();
    const std::optional<FileNow> before = fileNow(sidecarPath);
    bool unreadable = false;
    std::optional<LoadedSidecar> sidecar = load(sidecarPath, error, &unreadable);
    if (!sidecar)
        return unreadable ? Failure::passing : Failure::refused;
    if (held) {
        QString ignored;
        *held = ratingIn(sidecar->data, sidecarPath, &ignored);
    }
    if (before)
        read->content = std::make_shared<const Read::Content>(Read::Content{sidecarPath, *before, std::move(*sidecar)});
    return failure;
}

} // namespace corvellane
