#include "import/ImportScan.h"

// exiv2 before Qt, like every imaging header.
#include <exiv2/exiv2.hpp>

#include "import/FolderIdentity.h"
#include "platform/photos/Exiv2Quiet.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace corvellane {

namespace {

struct FolderEntry
{
    QByteArray name;
    unsigned char type;
};

// The entries of one folder, sorted by name so the walk (and with it which file
// of a name is met first) does not depend on the file system's order.
bool listFolder(const QByteArray& path, std::vector<FolderEntry>& entries)
{
    DIR* listing = ::opendir(path.constData());
    if (!listing)
        return false;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue; // ".", ".." and hidden entries
        entries.push_back({QByteArray(entry->d_name), entry->d_type});
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

QString asciiExifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->count() == 0 || found->typeId() != Exiv2::asciiString)
        return {};
    std::string text = found->toString();
    // Writers pad with NULs.
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
}

bool isHeif(const QString& path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".heic")) || lower.endsWith(QLatin1String(".heif"))
        || lower.endsWith(QLatin1String(".hif")) || lower.endsWith(QLatin1String(".avif"));
}

struct Described
{
    int width = 0;
    int height = 0;
    PhotoFileFacts::ExifDates dates;
};

// HEIF keeps its EXIF where exiv2 0.27 does not look: the library's reader finds it.
std::optional<Described> describeHeif(const QString& path)
{
    const std::optional<PhotoFileFacts> facts = PhotoFileFacts::read(path);
    if (!facts)
        return std::nullopt;
    return Described{facts->pixelWidth, facts->pixelHeight, facts->exifDates};
}

std::optional<Described> describe(const QString& path)
{
    if (isHeif(path))
        return describeHeif(path);
    muteExiv2Once();
    std::unique_ptr<Exiv2::Image> image;
    try {
        image.reset(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
        if (!image)
            return std::nullopt;
        image->readMetadata();
    } catch (...) {
        // Not an image exiv2 knows, or one with a broken metadata block: the
        // library's reader still gets the size of the latter.
        const std::optional<PhotoFileFacts> facts = PhotoFileFacts::read(path);
        if (!facts)
            return std::nullopt;
        return Described{facts->pixelWidth, facts->pixelHeight, facts->exifDates};
    }
    try {
        const std::string mime = image->mimeType();
        if (mime == "image/heic" || mime == "image/heif" || mime == "image/avif")
            return describeHeif(path);
        Described described;
        described.width = std::max(0, image->pixelWidth());
        described.height = std::max(0, image->pixelHeight());
        const Exiv2::ExifData& exif = image->exifData();
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end() && orientation->count() > 0 && orientation->toLong(0) > 4)
            std::swap(described.width, described.height);
        described.dates = PhotoFileFacts::ExifDates{
            asciiExifText(exif, "Exif.Photo.DateTimeOriginal"),   asciiExifText(exif, "Exif.Photo.DateTimeDigitized"),
            asciiExifText(exif, "Exif.Image.DateTime"),           asciiExifText(exif, "Exif.Photo.OffsetTimeOriginal"),
            asciiExifText(exif, "Exif.Photo.SubSecTimeOriginal"), asciiExifText(exif, "Exif.Photo.SubSecTimeDigitized"),
            asciiExifText(exif, "Exif.Photo.SubSecTime")};
        return described;
    } catch (...) {
        return std::nullopt;
    }
}

// The name without its last extension; a leading dot is no extension.
QString withoutExtension(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash + 1 ? path.left(dot) : path;
}

} // namespace

ImportScan::Listing ImportScan::imageFiles(const QString& folder)
{
    Listing listing;
    QMimeDatabase types;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString root = FolderIdentity::standardizedPath(folder);
    // Folders still to list, the next one last; every path was met as valid UTF-8.
    std::vector<QString> pending{root};
    while (!pending.empty()) {
        const QString directory = pending.back();
        pending.pop_back();
        const QByteArray encoded = QFile::encodeName(directory);
        std::vector<FolderEntry> entries;
        auto below
            = [&root](const QString& path) { return path == root ? QStringLiteral(".") : path.mid(root.size() + 1); };
        if (!listFolder(encoded, entries)) {
            ++listing.unreadableFolders;
            listing.leftOut.append(
                QCoreApplication::translate("ImportScan", "%1 (a folder that can't be read)").arg(below(directory)));
            Log::error(
                LogCategory::folderImport,
                QStringLiteral("cannot list %1: %2").arg(directory, QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        std::vector<QString> subfolders;
        for (const FolderEntry& entry : entries) {
            const QString name = utf8.decode(entry.name);
            if (utf8.hasError()) {
                utf8.resetState();
                ++listing.skippedNames;
                // Shown with replacement characters where its bytes are no text.
                const QString shown = directory == root ? QString::fromUtf8(entry.name)
                                                        : below(directory) + u'/' + QString::fromUtf8(entry.name);
                listing.leftOut.append(
                    QCoreApplication::translate("ImportScan", "%1 (a name that is not valid UTF-8)").arg(shown));
                continue;
            }
            const QString path = directory + u'/' + name;
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat info
                {
                };
                if (::lstat(QByteArray(encoded + '/' + entry.name).constData(), &info) != 0)
                    continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            // Links are not followed: a link to a parent folder would never end.
            if (type == DT_DIR) {
                subfolders.push_back(path);
            } else if (type == DT_REG) {
                const QMimeType mime = types.mimeTypeForFile(path);
                if (mime.name().startsWith(QLatin1String("image/")))
                    listing.files.push_back({path, mime.inherits(QStringLiteral("image/x-dcraw"))});
            }
        }
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    if (listing.skippedNames > 0)
        Log::error(LogCategory::folderImport,
                   QStringLiteral("skipped %1 files whose names are not valid UTF-8 below %2")
                       .arg(listing.skippedNames)
                       .arg(root));
    return listing;
}

std::vector<ImportScan::Frame> ImportScan::frames(const std::vector<File>& files)
{
    struct Slot
    {
        std::optional<QString> shown;
        std::optional<QString> raw;
    };
    std::vector<Slot> entries;
    // Only pairing keys are looked up: a file standing alone gets a slot of its
    // own that no other file's key can reach, whatever its name.
    QHash<QString, size_t> byName;
    for (const File& file : files) {
        const QString key = withoutExtension(file.path).toLower();
        auto found = byName.find(key);
        if (found == byName.end()) {
            found = byName.insert(key, entries.size());
            entries.push_back({});
        }
        Slot& slot = entries[*found];
        std::optional<QString>& wanted = file.isRaw ? slot.raw : slot.shown;
        if (!wanted)
            wanted = file.path;
        else if (file.isRaw)
            entries.push_back({std::nullopt, file.path});
        else
            entries.push_back({file.path, std::nullopt});
    }
    std::vector<Frame> frames;
    frames.reserve(entries.size());
    for (const Slot& slot : entries) {
        if (slot.shown)
            frames.push_back({*slot.shown, slot.raw});
        else if (slot.raw)
            frames.push_back({*slot.raw, std::nullopt});
    }
    return frames;
}

std::vector<ImportScan::Frame> ImportScan::frames(const QString& folder)
{
    return frames(imageFiles(folder).files);
}

std::optional<ImportItem> ImportScan::item(const Frame& frame, const QString& folder)
{
    const std::optional<Described> described = describe(frame.primary);
    if (!described)
        return std::nullopt;
    ImportItem item;
    const QString root = FolderIdentity::standardizedPath(folder);
    const QString path = FolderIdentity::standardizedPath(frame.primary);
    QString id = path.startsWith(root) ? path.mid(root.size()) : path;
    while (id.startsWith(u'/'))
        id.remove(0, 1);
    while (id.endsWith(u'/'))
        id.chop(1);
    item.id = id;
    item.url = frame.primary;
    item.date = captureDate(described->dates);
    item.capturedAs = capturedAs(described->dates);
    item.pixelWidth = described->width;
    item.pixelHeight = described->height;
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(frame.primary).constData(), &info) == 0) {
        item.bytes = qint64(info.st_size);
        item.modified = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    item.raw = frame.raw;
    return item;
}

std::optional<QDateTime> ImportScan::captureDate(const PhotoFileFacts::ExifDates& texts)
{
    return captureDate(texts.original, texts.digitized, texts.dateTime, texts.offsetOriginal, texts.subSecOriginal,
                       texts.subSecDigitized, texts.subSecTime);
}

namespace {

// The capture date's parts as the file writes them, before any zone reads them.
struct WrittenDate
{
    QDate date;
    QTime time;
    std::optional<int> offset; // seconds east of UTC
};

std::optional<WrittenDate> writtenDate(const QString& original, const QString& digitized, const QString& tiffDateTime,
                                       const QString& offsetOriginal, const QString& subSecOriginal,
                                       const QString& subSecDigitized, const QString& subSecTiff)
{
    const QString text = !original.isEmpty() ? original : !digitized.isEmpty() ? digitized : tiffDateTime;
    const QString fraction = (!original.isEmpty()        ? subSecOriginal
                                  : !digitized.isEmpty() ? subSecDigitized
                                                         : subSecTiff)
                                 .trimmed();
    static const QRegularExpression layout(
        QStringLiteral("\\A(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})\\z"));
    const QRegularExpressionMatch parts = layout.match(text);
    if (!parts.hasMatch())
        return std::nullopt;
    WrittenDate written;
    written.date = QDate(parts.captured(1).toInt(), parts.captured(2).toInt(), parts.captured(3).toInt());
    written.time = QTime(parts.captured(4).toInt(), parts.captured(5).toInt(), parts.captured(6).toInt());
    if (!written.date.isValid() || !written.time.isValid())
        return std::nullopt;
    // Frames of a burst share their second: the fraction keeps them in shooting order.
    // Anything but digits (some writers pad with spaces) is no fraction.
    if (!fraction.isEmpty()
        && std::all_of(fraction.cbegin(), fraction.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        written.time = written.time.addMSecs(QString(fraction + QStringLiteral("00")).left(3).toInt());
    static const QRegularExpression offsetLayout(QStringLiteral("\\A([+-])(\\d{2}):(\\d{2})\\z"));
    const QRegularExpressionMatch offset = offsetLayout.match(offsetOriginal);
    if (offset.hasMatch()) {
        const int hours = offset.captured(2).toInt();
        const int minutes = offset.captured(3).toInt();
        if (hours <= 23 && minutes <= 59)
            written.offset = (hours * 3600 + minutes * 60) * (offset.captured(1) == u"-" ? -1 : 1);
    }
    return written;
}

} // namespace

std::optional<QDateTime> ImportScan::captureDate(const QString& original, const QString& digitized,
                                                 const QString& tiffDateTime, const QString& offsetOriginal,
                                                 const QString& subSecOriginal, const QString& subSecDigitized,
                                                 const QString& subSecTiff)
{
    const std::optional<WrittenDate> written
        = writtenDate(original, digitized, tiffDateTime, offsetOriginal, subSecOriginal, subSecDigitized, subSecTiff);
    if (!written)
        return std::nullopt;
    if (written->offset)
        return QDateTime(written->date, written->time, Qt::OffsetFromUTC, *written->offset);
    const QDateTime local(written->date, written->time, Qt::LocalTime);
    return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
}

QString ImportScan::capturedAs(const PhotoFileFacts::ExifDates& texts)
{
    const std::optional<WrittenDate> written
        = writtenDate(texts.original, texts.digitized, texts.dateTime, texts.offsetOriginal, texts.subSecOriginal,
                      texts.subSecDigitized, texts.subSecTime);
    if (!written)
        return {};
    QString text = written->date.toString(Qt::ISODate) + u'T' + written->time.toString(QStringLiteral("HH:mm:ss.zzz"));
    if (written->offset) {
        const int minutes = std::abs(*written->offset) / 60;
        text += QStringLiteral("%1%2:%3")
                    .arg(*written->offset < 0 ? u'-' : u'+')
                    .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                    .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

void ImportScan::sort(std::vector<ImportItem>& items)
{
    // The C locale's collator ignores numeric mode; file names then sort as in English.
    QCollator names(QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale());
    names.setNumericMode(true);
    names.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&names](const ImportItem& a, const ImportItem& b) {
        if (a.date && b.date && *a.date != *b.date)
            return *a.date < *b.date;
        if (a.date.has_value() != b.date.has_value())
            return a.date.has_value();
        return names.compare(a.id, b.id) < 0;
    });
}

} // namespace corvellane
