#include "import/ImportPlan.h"

#include "import/HEICConversion.h"
#include "import/ImportSession.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace corvellane {

ImportPlan ImportPlan::unconverted(const ImportItem& item)
{
    ImportPlan plan;
    plan.id = item.id;
    plan.photo = item.url;
    plan.photoName = QFileInfo(item.url).fileName();
    plan.alternate = item.raw;
    if (item.bytes > 0)
        plan.expectedSize = item.bytes;
    if (item.modified > 0)
        plan.expectedModified = item.modified;
    return plan;
}

namespace {

// Whether `path` is a regular file itself, not a link, a FIFO or a device put
// there after the scan: a decoder would follow the one and block on the other.
bool isRegularFile(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the item's file is still what the scan saw (a regular file of that
// size and modification time).
bool unchangedSinceTheScan(const ImportItem& item)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(item.url).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return (item.bytes == 0 || qint64(info.st_size) == item.bytes)
        && (item.modified == 0 || qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec == item.modified);
}

} // namespace

QString ImportPlan::heicName(const QString& sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? name.left(dot) : name) + QStringLiteral(".HEIC");
}

ImportPlan ImportPlan::make(const ImportItem& item, std::optional<HEICMode> mode, const QString& temporaryDirectory,
                            const std::atomic_bool* cancelled)
{
    if (!mode)
        return unconverted(item);
    // Swapped for a link, a FIFO or a device since the scan: nothing reads it
    // here; the copy of it as it is then fails it.
    if (!isRegularFile(item.url) || (item.raw && !isRegularFile(*item.raw))) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("not converted, no longer a regular file: %1").arg(QFileInfo(item.url).fileName()));
        return unconverted(item);
    }
    const bool primaryIsRaw = item.isRaw();
    const std::optional<QString> rawFile = item.raw ? item.raw
        : primaryIsRaw                              ? std::optional<QString>(item.url)
                                                    : std::nullopt;
    const std::optional<QString> ordinaryFile = primaryIsRaw ? std::nullopt : std::optional<QString>(item.url);

    QString source;
    std::optional<QString> alternate;
    bool develop = false;
    if (*mode == HEICMode::fromRAW && rawFile) {
        source = *rawFile;
        develop = true;
    } else if (!ordinaryFile) {
        source = *rawFile;
        develop = true;
        if (*mode == HEICMode::keepRAW)
            alternate = rawFile;
    } else {
        source = *ordinaryFile;
        if (*mode == HEICMode::keepRAW)
            alternate = rawFile;
        if (!HEICConversion::isJPEG(source)) {
            // Not a JPEG (PNG, TIFF, a HEIC file already): imported as it is.
            ImportPlan plan = unconverted(item);
            plan.alternate = alternate;
            return plan;
        }
    }

    // A file changed since the scan is not converted: the copy of it as it is
    // then refuses it for that reason.
    const bool fromItsOwnFile = source == item.url;
    if (!isRegularFile(source) || (fromItsOwnFile && !unchangedSinceTheScan(item))) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("not converted, changed since the scan: %1").arg(QFileInfo(source).fileName()));
        return unconverted(item);
    }
    QString error;
    std::optional<QString> heic = develop ? HEICConversion::develop(source, temporaryDirectory, cancelled, &error)
                                          : HEICConversion::recompress(source, temporaryDirectory, cancelled, &error);
    if (heic && fromItsOwnFile && !unchangedSinceTheScan(item)) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("conversion dropped, changed meanwhile: %1").arg(QFileInfo(source).fileName()));
        QFile::remove(*heic);
        return unconverted(item);
    }
    if (!heic) {
        Log::error(LogCategory::folderImport,
                   QStringLiteral("conversion failed: %1 (%2)").arg(QFileInfo(source).fileName(), error));
        ImportPlan plan = unconverted(item);
        plan.fellBack = true;
        return plan;
    }
    ImportPlan plan;
    plan.id = item.id;
    plan.photo = *heic;
    plan.photoName = heicName(source);
    plan.alternate = alternate;
    plan.temporary = {*heic};
    plan.convertedFrom = HEICConversion::size(source);
    plan.convertedTo = HEICConversion::size(*heic);
    return plan;
}

} // namespace corvellane
