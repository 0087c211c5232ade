// exiv2 and libvips before Qt, like every imaging source.
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include "import/HEICConversion.h"
#include "platform/system/ErrorText.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include <lcms2.h>
#include <libraw/libraw.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace corvellane {

namespace {

using vips::VImage;

// Removes the file at `path` unless the encoding reached its end.
class PartialFile
{
public:
    explicit PartialFile(QString path)
        : m_path(std::move(path))
    {
    }
    ~PartialFile()
    {
        if (!m_kept)
            QFile::remove(m_path);
    }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

bool isCancelled(const std::atomic_bool* cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// libvips computes the pixels while it saves; this stops it when asked.
void stopWhenCancelled(VipsImage* image, VipsProgress*, void* flag)
{
    if (static_cast<const std::atomic_bool*>(flag)->load(std::memory_order_relaxed))
        vips_image_set_kill(image, TRUE);
}

QByteArray profileBytes(cmsHPROFILE profile)
{
    cmsUInt32Number length = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &length) || length == 0)
        return {};
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &length))
        return {};
    return bytes;
}

cmsHPROFILE makeDisplayP3()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) {
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", "Display P3");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    return profile;
}

cmsHPROFILE makeSrgb()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    return profile;
}

// LibRaw's output 4 with linear gamma: ProPhoto primaries adapted to a D65 white.
cmsHPROFILE makeLinearProPhotoD65()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.7351, 0.2611, 1.0}, {0.1384, 0.8775, 1.0}, {0.0686, 0.0138, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return profile;
}

// The colour route of every development, made once and kept for the process: a
// transform without a cache may be shared by threads.
struct DevelopRoute
{
    cmsHTRANSFORM toP3 = nullptr;
    QByteArray p3Profile;
    QByteArray srgbProfile;

    DevelopRoute()
    {
        cmsHPROFILE source = makeLinearProPhotoD65();
        cmsHPROFILE p3 = makeDisplayP3();
        cmsHPROFILE srgb = makeSrgb();
        if (source && p3)
            toP3 = cmsCreateTransform(source, TYPE_RGB_16, p3, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_NOCACHE);
        if (p3)
            p3Profile = profileBytes(p3);
        if (srgb)
            srgbProfile = profileBytes(srgb);
        for (cmsHPROFILE profile : {source, p3, srgb})
            if (profile)
                cmsCloseProfile(profile);
    }
};

const DevelopRoute& route()
{
    static const DevelopRoute shared;
    return shared;
}

// The tags of a RAW file that still describe the developed photo: the camera's
// and the capture's (EXIF), the place (GPS), the interoperability block, and
// from the main directory only what names the camera, the author and the time.
// The rest of the main directory describes the sensor data and its layout.
bool carriesOver(const Exiv2::Exifdatum& datum)
{
    const std::string group = datum.groupName();
    if (group == "Photo")
        return datum.tag() != 0x927c; // the maker note points into the RAW file
    if (group == "GPSInfo" || group == "Iop")
        return true;
    if (group != "Image")
        return false;
    switch (datum.tag()) {
    case 0x010e: // ImageDescription
    case 0x010f: // Make
    case 0x0110: // Model
    case 0x0131: // Software
    case 0x0132: // DateTime
    case 0x013b: // Artist
    case 0x8298: // Copyright
        return true;
    default:
        return false;
    }
}

// The RAW file's EXIF block as an "Exif\0\0" APP1 payload, orientation 1; empty
// when the file has none or exiv2 cannot read it (not a failure).
QByteArray rawExif(const QString& path)
{
    try {
        std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
        image->readMetadata();
        Exiv2::ExifData kept;
        for (const Exiv2::Exifdatum& datum : image->exifData())
            if (carriesOver(datum))
                kept.add(datum);
        if (kept.empty())
            return {};
        kept["Exif.Image.Orientation"] = uint16_t(1);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
        QByteArray bytes("Exif\0\0", 6);
        bytes.append(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
        return bytes;
    } catch (const std::exception&) {
        return {};
    }
}

void setBlob(VImage& image, const char* field, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    vips_image_set_blob_copy(image.get_image(), field, bytes.constData(), size_t(bytes.size()));
}

// Gives `target` the modification time of `source`. A photo whose EXIF holds
// no capture date is dated by its file's time in the library, as its
// unconverted copy is: the HEIC made from it must not be dated at the conversion.
void keepFileTime(const QString& source, const QString& target)
{
    struct stat info
    {
    };
    // The copy is still made; it is dated at the conversion then.
    if (::stat(QFile::encodeName(source).constData(), &info) != 0) {
        Log::error(
            LogCategory::folderImport,
            QStringLiteral("cannot read the time of %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0) != 0)
        Log::error(LogCategory::folderImport,
                   QStringLiteral("cannot give %1 the time of %2: %3")
                       .arg(target, source, QString::fromLocal8Bit(std::strerror(errno))));
}

// Writes `image`, made from the file `source`, as HEIC to a fresh name in
// `directory` with the source's file time; the path, or none.
std::optional<QString> saveHeic(VImage image, const QString& source, const QString& directory,
                                const std::atomic_bool* cancelled, QString* error)
{
    const QString name = QFileInfo(source).fileName();
    const QString target = HEICConversion::temporaryPath(directory);
    PartialFile partial(target);
    try {
        if (cancelled) {
            vips_image_set_progress(image.get_image(), TRUE);
            g_signal_connect(image.get_image(), "eval", G_CALLBACK(stopWhenCancelled),
                             const_cast<std::atomic_bool*>(cancelled));
        }
        image.heifsave(QFile::encodeName(target).constData(),
                       VImage::option()
                           ->set("Q", HEICConversion::quality)
                           ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
    } catch (const vips::VError& failure) {
        vips_error_clear();
        setError(error,
                 isCancelled(cancelled) ? QStringLiteral("cancelled")
                                        : QStringLiteral("cannot write HEIC for %1: %2")
                                              .arg(name, QString::fromUtf8(failure.what()).trimmed()));
        return std::nullopt;
    }
    if (isCancelled(cancelled)) {
        setError(error, QStringLiteral("cancelled"));
        return std::nullopt;
    }
    if (HEICConversion::size(target) <= 0) {
        setError(error, QStringLiteral("no HEIC file was written for %1").arg(name));
        return std::nullopt;
    }
    keepFileTime(source, target);
    partial.keep();
    return target;
}

int libRawProgress(void* flag, enum LibRaw_progress, int, int)
{
    // Non-zero asks LibRaw to stop.
    return static_cast<const std::atomic_bool*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

QByteArray HEICConversion::displayP3Profile()
{
    return route().p3Profile;
}

QString HEICConversion::temporaryPath(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("import-")
                                    + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                    + QStringLiteral(".heic"));
}

bool HEICConversion::isJPEG(const QString& path)
{
    return QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("image/jpeg"));
}

qint64 HEICConversion::size(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

std::optional<QString> HEICConversion::develop(const QString& rawPath, const QString& directory,
                                               const std::atomic_bool* cancelled, QString* error, qint64 maxPixels)
{
    const QString name = QFileInfo(rawPath).fileName();
    const DevelopRoute& colours = route();
    if (!colours.toP3 || colours.p3Profile.isEmpty()) {
        setError(error, QStringLiteral("no Display P3 colour route"));
        return std::nullopt;
    }
    if (isCancelled(cancelled)) {
        setError(error, QStringLiteral("cancelled"));
        return std::nullopt;
    }
    // One LibRaw object per development: it cannot be shared between threads.
    auto raw = std::make_unique<LibRaw>();
    if (cancelled)
        raw->set_progress_handler(libRawProgress, const_cast<std::atomic_bool*>(cancelled));
    if (const int rc = raw->open_file(QFile::encodeName(rawPath).constData()); rc != LIBRAW_SUCCESS) {
        setError(error, QStringLiteral("LibRaw cannot open %1: %2").arg(name, QString::fromUtf8(libraw_strerror(rc))));
        return std::nullopt;
    }
    // The size of the developed image, known from the header: too large, nothing is unpacked.
    const auto& sizes = raw->imgdata.sizes;
    const qint64 outputPixels = std::max(qint64(sizes.iwidth) * sizes.iheight, qint64(sizes.width) * sizes.height);
    if (outputPixels > maxPixels) {
        setError(error,
                 QStringLiteral("%1 is too large to convert (%2 megapixels)").arg(name).arg(outputPixels / 1'000'000));
        return std::nullopt;
    }
    auto& params = raw->imgdata.params;
    params.output_color = 4; // ProPhoto (D65-adapted), wide enough to hold all of Display P3
    params.output_bps = 16;
    params.gamm[0] = 1.0; // linear: lcms2 applies the target's curve
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.use_camera_wb = 1;
    if (const int rc = raw->unpack(); rc != LIBRAW_SUCCESS) {
        setError(error,
                 QStringLiteral("LibRaw cannot unpack %1: %2").arg(name, QString::fromUtf8(libraw_strerror(rc))));
        return std::nullopt;
    }
    if (const int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS) {
        setError(error,
                 QStringLiteral("LibRaw cannot develop %1: %2").arg(name, QString::fromUtf8(libraw_strerror(rc))));
        return std::nullopt;
    }
    int rc = LIBRAW_SUCCESS;
    // The developed image comes already turned upright.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> developed(
        raw->dcraw_make_mem_image(&rc), [](libraw_processed_image_t* image) { LibRaw::dcraw_clear_mem(image); });
    if (!developed || rc != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP || developed->colors != 3
        || developed->bits != 16 || developed->width == 0 || developed->height == 0) {
        setError(error, QStringLiteral("LibRaw gave no 16-bit image for %1").arg(name));
        return std::nullopt;
    }
    if (qint64(developed->width) * developed->height > maxPixels) {
        setError(error,
                 QStringLiteral("%1 is too large to convert (%2 megapixels)")
                     .arg(name)
                     .arg(qint64(developed->width) * developed->height / 1'000'000));
        return std::nullopt;
    }
    raw->recycle();
    const int width = developed->width;
    const int height = developed->height;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(size_t(width) * size_t(height) * 3);
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("out of memory developing %1").arg(name));
        return std::nullopt;
    }
    // LibRaw hands out 16-bit samples in the machine's byte order, as lcms2 reads them.
    const auto* samples = reinterpret_cast<const cmsUInt16Number*>(developed->data);
    for (int y = 0; y < height; ++y) {
        if (y % 256 == 0 && isCancelled(cancelled)) {
            setError(error, QStringLiteral("cancelled"));
            return std::nullopt;
        }
        cmsDoTransform(colours.toP3, samples + size_t(y) * size_t(width) * 3,
                       pixels.data() + size_t(y) * size_t(width) * 3, cmsUInt32Number(width));
    }
    developed.reset();
    VImage image = VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    image = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    setBlob(image, VIPS_META_ICC_NAME, colours.p3Profile);
    setBlob(image, VIPS_META_EXIF_NAME, rawExif(rawPath));
    image.set(VIPS_META_ORIENTATION, 1);
    return saveHeic(image, rawPath, directory, cancelled, error);
}

std::optional<QString> HEICConversion::recompress(const QString& path, const QString& directory,
                                                  const std::atomic_bool* cancelled, QString* error, qint64 maxPixels)
{
    const QString name = QFileInfo(path).fileName();
    if (isCancelled(cancelled)) {
        setError(error, QStringLiteral("cancelled"));
        return std::nullopt;
    }
    try {
        VImage image = VImage::new_from_file(QFile::encodeName(path).constData(),
                                             VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        // Only the header is read so far: too many pixels, none is decoded.
        const qint64 pixels = qint64(image.width()) * image.height();
        if (pixels > maxPixels) {
            setError(error,
                     QStringLiteral("%1 is too large to convert (%2 megapixels)").arg(name).arg(pixels / 1'000'000));
            return std::nullopt;
        }
        // Upright pixels: the orientation is applied here and written as 1.
        image = image.autorot();
        image = image.copy();
        image.set(VIPS_META_ORIENTATION, 1);
        if (image.get_typeof(VIPS_META_ICC_NAME) == 0)
            setBlob(image, VIPS_META_ICC_NAME, route().srgbProfile);
        return saveHeic(image, path, directory, cancelled, error);
    } catch (const vips::VError& failure) {
        vips_error_clear();
        setError(error, QStringLiteral("cannot read %1: %2").arg(name, QString::fromUtf8(failure.what()).trimmed()));
        return std::nullopt;
    }
}

} // namespace corvellane
