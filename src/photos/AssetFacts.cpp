/*
 * Gathers optional facts about a photo from its path, its file's metadata and its location, and
 * formats such values as short texts. The file read and the place lookup are synchronous
 * functions; the coroutines run them on a small private thread pool and await the result, taking
 * the asset by value so it outlives each suspension. A metadata value that fails its range or
 * length check is logged and left absent, while the others stay. A file that cannot be read gives
 * no facts at all, and only the detailed path then falls back on the file name.
 */
#include "photos/AssetFacts.h"

#include "platform/geo/Gazetteer.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QFileInfo>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace corvellane {

namespace {

const QString middleDot = QStringLiteral(" \u00B7 ");

QThreadPool* pool()
{
    // Its own pool: a panel read must not queue behind a library scan.
    static QThreadPool* const threads = [] {
        // Made on the first call and never deleted, so no pool destructor waits for running reads
        // at exit.
        auto* p = new QThreadPool;
        // File reads and place lookups share these two threads; a third task waits in this pool's
        // queue.
        p->setMaxThreadCount(2);
        return p;
    }();
    return threads;
}

// Keeps a value only within a range a real camera could record; EXIF
// rationals can say anything (4294967295/1 s), and such a value is noise.
std::optional<double> plausible(std::optional<double> value, double low, double high, const char* what,
                                const QString& path)
{
    // An absent value is normal and is not logged, unlike one out of range.
    if (!value)
        return std::nullopt;
    // The lower bound is excluded and the upper one included: with 0 and 4096, an f-number of 0 is
    // dropped and 4096 is kept.
    if (std::isfinite(*value) && *value > low && *value <= high)
        return value;
    Log::error(LogCategory::metadata,
               QStringLiteral("%1 %2 in %3 ignored").arg(QLatin1String(what)).arg(*value).arg(path));
    return std::nullopt;
}

std::optional<QString> boundedText(const QString& text, const char* what, const QString& path)
{
    if (text.isEmpty())
        return std::nullopt;
    // Counted in UTF-16 units: 1024 pass, and 1025 drop the whole text instead of cutting it.
    if (text.size() > 1024) {
        Log::error(
            LogCategory::metadata,
            QStringLiteral("%1 of %2 characters in %3 ignored").arg(QLatin1String(what)).arg(text.size()).arg(path));
        return std::nullopt;
    }
    return text;
}

} // namespace

AssetFacts AssetFacts::quick(const Asset& asset)
{
    AssetFacts facts;
    // Works on the path string alone; an empty path, or one ending in a slash, leaves the name
    // absent.
    const QString name = QFileInfo(asset.path).fileName();
    if (!name.isEmpty())
        facts.filename = name;
    return facts;
}

std::optional<AssetFacts> AssetFacts::read(const Asset& asset)
{
    if (asset.path.isEmpty())
        return std::nullopt;
    QString error;
    const std::optional<PhotoFileFacts> file = PhotoFileFacts::read(asset.path, &error);
    if (!file) {
        Log::error(LogCategory::metadata, QStringLiteral("cannot read the facts of %1: %2").arg(asset.path, error));
        return std::nullopt;
    }
    AssetFacts facts = quick(asset);
    // Make first; a model that repeats the make stays as the camera wrote it.
    QStringList camera;
    // Make and model are checked separately, so an overlong make still leaves the model to show.
    if (const auto make = boundedText(file->cameraMake, "camera make", asset.path))
        camera.append(*make);
    if (const auto model = boundedText(file->cameraModel, "camera model", asset.path))
        camera.append(*model);
    if (!camera.isEmpty())
        facts.camera = camera.join(u' ');
    facts.lens = boundedText(file->lensModel, "lens", asset.path);
    // The range check has to come before the rounding: llround has no defined result for a value
    // beyond the 64-bit range.
    if (const auto iso = plausible(file->iso, 0, 1e7, "ISO", asset.path))
        facts.iso = qint64(std::llround(*iso));
    facts.aperture = plausible(file->fNumber, 0, 4096, "f-number", asset.path);
    facts.shutter = plausible(file->exposureTime, 0, 1e6, "exposure time", asset.path);
    facts.focalLength = plausible(file->focalLength, 0, 1e5, "focal length", asset.path);
    facts.flash = file->flashFired;
    return facts;
}

QCoro::Task<std::optional<AssetFacts>> AssetFacts::tryDetailed(Asset asset, bool allowNetwork)
{
    Q_UNUSED(allowNetwork) // every photo file is on this machine
    QFuture<std::optional<AssetFacts>> reading = QtConcurrent::run(pool(), [asset] { return read(asset); });
    // Suspends instead of blocking the calling thread; the task reads through its own copy of the
    // asset.
    const std::optional<AssetFacts> facts = co_await reading;
    co_return facts;
}

QCoro::Task<AssetFacts> AssetFacts::detailed(Asset asset, bool allowNetwork)
{
    QCoro::Task<std::optional<AssetFacts>> reading = tryDetailed(asset, allowNetwork);
    const std::optional<AssetFacts> facts = co_await reading;
    co_return facts ? *facts : quick(asset);
}

std::optional<QString> AssetFacts::placeName(const GeoLocation& location)
{
    const std::optional<Gazetteer::Place> place = Gazetteer::nearest(location.latitude, location.longitude);
    if (!place)
        return std::nullopt;
    QStringList parts;
    // With name and region both "Luxembourg", the second is skipped; only exact, case-sensitive
    // repeats are.
    for (const QString& part : {place->name, place->region, place->country})
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    return parts.join(middleDot);
}

QCoro::Task<std::optional<QString>> AssetFacts::place(Asset asset)
{
    // Decided before the pool is used, so a photo without a location takes up no thread.
    if (!asset.location)
        co_return std::nullopt;
    const GeoLocation location = *asset.location;
    QFuture<std::optional<QString>> looking = QtConcurrent::run(pool(), [location] { return placeName(location); });
    const std::optional<QString> name = co_await looking;
    co_return name;
}

QString AssetFacts::shutterText(double seconds)
{
    if (seconds > 0 && seconds < 1) {
        // An exposure so short that its reciprocal leaves the 64-bit range is
        // no exposure a camera made; it shows like none.
        const double reciprocal = std::round(1.0 / seconds);
        // The bound is 2^63, one above the largest qint64, and must be tested before the cast,
        // which is undefined beyond it. An infinite reciprocal fails here too. For 0.004 s the
        // reciprocal is 250, giving "1/250".
        if (!(reciprocal < 9223372036854775808.0))
            return QStringLiteral("\u2014");
        return QStringLiteral("1/") + QString::number(qint64(reciprocal));
    }
    if (seconds >= 1 && std::isfinite(seconds))
        return QString::asprintf("%.1f s", seconds);
    // Zero, negative, infinite and NaN exposures end here, since NaN fails both comparisons above.
    return QStringLiteral("\u2014");
}

QStringList AssetFacts::traits(quint32 subtypes, bool representsBurst)
{
    // Labels follow the order of these tests, and unknown bits are ignored: 5 (1 + 4) gives
    // "panorama", "screenshot".
    QStringList labels;
    if (subtypes & panorama)
        labels.append(QStringLiteral("panorama"));
    if (subtypes & hdr)
        labels.append(QStringLiteral("HDR"));
    if (subtypes & screenshot)
        labels.append(QStringLiteral("screenshot"));
    if (subtypes & livePhoto)
        labels.append(QStringLiteral("Live"));
    if (subtypes & depthEffect)
        labels.append(QStringLiteral("portrait"));
    if (representsBurst)
        labels.append(QStringLiteral("burst"));
    return labels;
}

QStringList AssetFacts::traits(const Asset& asset)
{
    // What the file says; no Live or depth photos here, and every photo is its own burst of one.
    quint32 subtypes = 0;
    if (asset.isPanorama)
        subtypes |= panorama;
    if (asset.isHDR)
        subtypes |= hdr;
    if (asset.isScreenshot)
        subtypes |= screenshot;
    return traits(subtypes, false);
}

std::optional<QString> AssetFacts::exposureLine(std::optional<double> focalLength, std::optional<double> aperture,
                                                std::optional<double> shutter, std::optional<qint64> iso)
{
    // QString::asprintf and QString::number format in the C locale: a point, whatever the user's locale.
    QStringList parts;
    // Absent values leave no gap or stray separator: 26, none, 0.01 and 50 give "26 mm · 1/100 ·
    // ISO 50".
    if (focalLength)
        parts.append(QString::asprintf("%.0f mm", *focalLength));
    if (aperture)
        parts.append(QString::asprintf("f/%.1f", *aperture));
    // A present exposure of 0 still takes its place in the line, as a dash.
    if (shutter)
        parts.append(shutterText(*shutter));
    if (iso)
        parts.append(QStringLiteral("ISO ") + QString::number(*iso));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(middleDot);
}

} // namespace corvellane
