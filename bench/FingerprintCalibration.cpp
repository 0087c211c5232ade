// Prints the calibration figures of the visual fingerprint on real photographs
// (Debian's mate-backgrounds): distances of re-encodes, of small shifts with an
// exposure change, of burst-like frames and of unrelated pictures, and how the
// grouping recovers bursts built from them on four timelines. Not a timing.
//
// Usage: FingerprintCalibration [folder of photos]   (default: mate-backgrounds)
//        FingerprintCalibration --library DIR
// The second form measures a library written by scripts/make-sample-library
// against the bursts it lists in DIR-bursts.json: distances within and across
// its bursts, and the grouping on the photos' own capture times (read as the
// library reads them, sub-seconds included) and on compressed timelines.

// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips8>

#include "photos/BurstGrouping.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/system/HalfFloat.h"
#include "platform/vision/VisualFingerprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

using namespace corvellane;
using vips::VImage;

namespace {

using Vector = std::vector<float>;

float distance(const Vector& a, const Vector& b)
{
    return BurstGrouping::distance(HalfFloat::unpack(HalfFloat::pack(a)), HalfFloat::unpack(HalfFloat::pack(b)));
}

double percentile(std::vector<float> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::clamp(p / 100.0 * double(values.size() - 1), 0.0, double(values.size() - 1)));
    return values[at];
}

double shareBelow(const std::vector<float>& values, float limit)
{
    if (values.empty())
        return NAN;
    return 100.0 * double(std::count_if(values.begin(), values.end(), [limit](float v) { return v < limit; }))
        / double(values.size());
}

struct Calibration
{
    QTemporaryDir folder;
    int written = 0;

    // A frame of the picture: 94 % of it, offset by (dx, dy) of its size from
    // the centre, exposure scaled, stored as a JPEG of that quality.
    Vector frame(const VImage& picture, double dx, double dy, double exposure, int quality = 92)
    {
        const int w = int(picture.width() * 0.94), h = int(picture.height() * 0.94);
        const int left = std::clamp(int(picture.width() * (0.03 + dx)), 0, picture.width() - w);
        const int top = std::clamp(int(picture.height() * (0.03 + dy)), 0, picture.height() - h);
        VImage cut = picture.extract_area(left, top, w, h);
        if (exposure != 1.0)
            cut = (cut * exposure).cast(VIPS_FORMAT_UCHAR);
        const QString path = folder.filePath(QStringLiteral("f%1.jpg").arg(written++));
        cut.jpegsave(path.toUtf8().constData(), VImage::option()->set("Q", quality));
        const auto values = VisualFingerprint::compute(path);
        if (!values)
            return {};
        return Vector(values->begin(), values->begin() + VisualFingerprint::valueCount);
    }
};

void row(const char* name, const std::vector<float>& d)
{
    std::printf("| %s | %zu | %.3f | %.3f | %.3f | %.3f | %.1f %% | %.1f %% |\n", name, d.size(), percentile(d, 50),
                percentile(d, 95), percentile(d, 99), d.empty() ? NAN : *std::max_element(d.begin(), d.end()),
                shareBelow(d, 0.42f), shareBelow(d, 0.924f));
}

struct Score
{
    int trueBursts = 0, exact = 0, split = 0, merged = 0, falseBursts = 0, pulled = 0;
    // Merged and false groups whose photos all come from one source picture.
    int mergedOneSource = 0, falseOneSource = 0;
};

// Predicted groups against the truth: every photo's event, and the photos of
// the events that are bursts. A group is exact when it is one whole burst,
// merged when it mixes events, false when it holds no burst frame at all; a
// burst is split when its frames lie in two or more places (groups, or none).
// `sourceOf` names the picture a photo was cut from, where that is known.
Score score(const std::vector<QStringList>& groups, const QHash<QString, int>& eventOf,
            const std::map<int, QStringList>& bursts, const QHash<QString, int>& sourceOf = {})
{
    Score s;
    s.trueBursts = int(bursts.size());
    std::map<int, QSet<int>> placesOfBurst; // true burst -> predicted groups its frames are in
    QSet<QString> grouped;
    for (size_t g = 0; g < groups.size(); ++g) {
        QSet<int> sources;
        QSet<int> pictures;
        bool anyBurst = false;
        for (const QString& id : groups[g]) {
            pictures.insert(sourceOf.value(id, -1));
            grouped.insert(id);
            const int source = eventOf.value(id);
            sources.insert(source);
            const bool inBurst = bursts.count(source) > 0;
            if (inBurst)
                placesOfBurst[source].insert(int(g));
            else
                ++s.pulled;
            anyBurst = anyBurst || inBurst;
        }
        const bool oneSource = pictures.size() == 1 && !pictures.contains(-1);
        if (!anyBurst) {
            ++s.falseBursts;
            s.falseOneSource += oneSource ? 1 : 0;
        } else if (sources.size() > 1) {
            ++s.merged;
            s.mergedOneSource += oneSource ? 1 : 0;
        } else if (groups[g].size() == bursts.at(*sources.begin()).size()) {
            ++s.exact;
        }
    }
    for (const auto& [event, members] : bursts) {
        int places = int(placesOfBurst[event].size());
        for (const QString& id : members)
            if (!grouped.contains(id))
                ++places;
        if (places >= 2)
            ++s.split;
    }
    return s;
}

void scoreRow(const char* timeline, float threshold, const Score& s, bool withSources = false)
{
    if (withSources)
        std::printf("| %s | %.2f | %d | %d | %d | %d (%d) | %d (%d) | %d |\n", timeline, double(threshold),
                    s.trueBursts, s.exact, s.split, s.merged, s.mergedOneSource, s.falseBursts, s.falseOneSource,
                    s.pulled);
    else
        std::printf("| %s | %.2f | %d | %d | %d | %d | %d | %d |\n", timeline, double(threshold), s.trueBursts, s.exact,
                    s.split, s.merged, s.falseBursts, s.pulled);
}

struct Photo
{
    QString path;
    double takenAt = 0;
    QByteArray packed; // the stored fingerprint, as half floats
    int event = 0; // its burst, or a single of its own
};

int calibrateLibrary(const QString& root)
{
    QFile manifest(root + QStringLiteral("-bursts.json"));
    if (!manifest.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "FingerprintCalibration: no %s (write the library with scripts/make-sample-library)\n",
                     qPrintable(manifest.fileName()));
        return 1;
    }
    QHash<QString, int> burstOf; // absolute path -> burst number
    QHash<QString, int> sceneOf; // absolute path -> the drawn scene it was cut from
    const QJsonObject truth = QJsonDocument::fromJson(manifest.readAll()).object();
    const QJsonArray listed = truth.value(QStringLiteral("bursts")).toArray();
    for (qsizetype b = 0; b < listed.size(); ++b)
        for (const QJsonValue& frame : listed[b].toArray())
            burstOf.insert(QDir(root).absoluteFilePath(frame.toString()), int(b));
    const QJsonArray scenes = truth.value(QStringLiteral("scenes")).toArray();
    for (qsizetype n = 0; n < scenes.size(); ++n)
        for (const QJsonValue& photo : scenes[n].toArray())
            sceneOf.insert(QDir(root).absoluteFilePath(photo.toString()), int(n));
    // mate-backgrounds holds one picture at three sizes.
    for (const QString& size : {QStringLiteral("Elephants.jpg"), QStringLiteral("Elephants_3840x2160.jpg"),
                                QStringLiteral("Elephants_5640x3172.jpg")})
        sceneOf.insert(QDir(root).absoluteFilePath(QStringLiteral("mate-backgrounds/") + size), int(scenes.size()));

    std::vector<Photo> photos;
    int undated = 0, failed = 0;
    // Hidden folders are left out, as the library leaves them out.
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (!PhotoFileFacts::isPhotoFile(path))
            continue;
        // The RAW file of a RAW+JPEG pair is the JPEG's alternate, not a photo of its own.
        if (PhotoFileFacts::isRawFile(path)) {
            const QFileInfo raw(path);
            const QString stem = raw.dir().filePath(raw.completeBaseName());
            if (QFileInfo::exists(stem + QStringLiteral(".jpg")) || QFileInfo::exists(stem + QStringLiteral(".JPG")))
                continue;
        }
        const std::optional<PhotoFileFacts> facts = PhotoFileFacts::read(path);
        if (!facts || !facts->captureDate) {
            ++undated;
            continue;
        }
        const auto values = VisualFingerprint::compute(path);
        if (!values) {
            ++failed;
            continue;
        }
        photos.push_back({QFileInfo(path).absoluteFilePath(), double(facts->captureDate->toMSecsSinceEpoch()) / 1000.0,
                          HalfFloat::pack(*values), 0});
    }
    std::stable_sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) {
        return a.takenAt != b.takenAt ? a.takenAt < b.takenAt : a.path < b.path;
    });
    const int singlesFrom = int(listed.size());
    int nextSingle = singlesFrom;
    std::map<int, QStringList> bursts;
    QHash<QString, int> eventOf;
    for (Photo& photo : photos) {
        photo.event = burstOf.value(photo.path, -1);
        if (photo.event < 0)
            photo.event = nextSingle++;
        else
            bursts[photo.event] << photo.path;
        eventOf.insert(photo.path, photo.event);
    }

    std::vector<float> within, sameScene, across;
    int sharedSecond = 0, gaps = 0;
    double widestGap = 0;
    for (size_t a = 0; a < photos.size(); ++a) {
        const std::vector<float> va = HalfFloat::unpack(photos[a].packed);
        for (size_t b = a + 1; b < photos.size(); ++b) {
            const float d = BurstGrouping::distance(va, HalfFloat::unpack(photos[b].packed));
            const int scene = sceneOf.value(photos[a].path, -1);
            if (photos[a].event == photos[b].event)
                within.push_back(d);
            else if (scene >= 0 && scene == sceneOf.value(photos[b].path, -2))
                sameScene.push_back(d);
            else
                across.push_back(d);
        }
    }
    for (const auto& [event, members] : bursts) {
        std::vector<double> times;
        for (const Photo& photo : photos)
            if (photo.event == event)
                times.push_back(photo.takenAt);
        for (size_t i = 1; i < times.size(); ++i) {
            ++gaps;
            sharedSecond += std::floor(times[i]) == std::floor(times[i - 1]) ? 1 : 0;
            widestGap = std::max(widestGap, times[i] - times[i - 1]);
        }
    }

    std::printf("Fingerprint calibration over the sample library %s: %zu dated photos (%d without a capture time, "
                "%d unreadable), %zu bursts\n",
                qPrintable(root), photos.size(), undated, failed, bursts.size());
    std::printf("Burst frames: %d of %d gaps within one whole second, widest gap %.2f s\n\n", sharedSecond, gaps,
                widestGap);
    std::printf("| pairs | n | p50 | p95 | p99 | max | < 0.42 | < 0.924 |\n|---|---|---|---|---|---|---|---|\n");
    row("frames of one burst, all pairs", within);
    row("other photos cut from the same drawn scene, all pairs", sameScene);
    row("photos of different scenes or pictures, all pairs", across);

    struct Timeline
    {
        const char* name;
        double eventGap, frameGap; // 0: the photos' own capture times
    };
    const Timeline timelines[] = {{"real", 0, 0}, {"2", 2, 1}, {"10", 10, 1}, {"60/5", 60, 5}};
    std::printf("\n| timeline | thr | true bursts | exact | split | merged (of one scene) | false (of one scene) "
                "| singles pulled in |\n|---|---|---|---|---|---|---|---|\n");
    for (const Timeline& timeline : timelines) {
        std::vector<BurstGrouping::Entry> entries;
        double t = 1.6e9;
        for (size_t i = 0; i < photos.size(); ++i) {
            if (timeline.eventGap > 0 && i > 0)
                t += photos[i].event == photos[i - 1].event ? timeline.frameGap : timeline.eventGap;
            entries.push_back({photos[i].path, timeline.eventGap > 0 ? t : photos[i].takenAt, photos[i].packed});
        }
        for (const float threshold : {0.3f, 0.42f, 0.55f}) {
            BurstGrouping::Parameters parameters;
            parameters.threshold = threshold;
            scoreRow(timeline.name, threshold,
                     score(BurstGrouping::assemble(entries, parameters), eventOf, bursts, sceneOf), true);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ImagingLibraries::initialize(argv[0]);
    if (argc > 2 && QByteArray(argv[1]) == "--library")
        return calibrateLibrary(QDir(QString::fromLocal8Bit(argv[2])).absolutePath());
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/usr/share/backgrounds/mate");
    QStringList files;
    for (QDirIterator it(root, {QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        // One picture at three sizes: keep one.
        if (file.contains(QStringLiteral("Elephants_")))
            continue;
        files << file;
    }
    files.sort();
    if (files.size() < 4) {
        std::fprintf(stderr, "FingerprintCalibration: too few photos under %s\n", qPrintable(root));
        return 1;
    }

    Calibration c;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    auto sign = [&] { return unit(rng) < 0.5 ? -1.0 : 1.0; };
    std::vector<float> reencode, shift, burst, unrelated;
    std::vector<Vector> references;
    std::vector<std::vector<Vector>> bursts; // frames of each picture's burst

    for (const QString& file : files) {
        VImage picture = VImage::thumbnail(file.toUtf8().constData(), 2400, VImage::option()->set("height", 2400));
        if (picture.has_alpha())
            picture = picture.flatten();
        picture = picture.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR).copy_memory();
        const Vector reference = c.frame(picture, 0, 0, 1.0);
        if (reference.empty())
            continue;
        references.push_back(reference);
        reencode.push_back(distance(reference, c.frame(picture, 0, 0, 1.0, 60)));
        shift.push_back(distance(reference, c.frame(picture, 0.005, 0, 1.02)));
        std::vector<Vector> frames{reference};
        for (int f = 1; f < 4; ++f)
            frames.push_back(c.frame(picture, sign() * (0.01 + 0.02 * unit(rng)), sign() * (0.01 + 0.02 * unit(rng)),
                                     1.0 + sign() * 0.05 * unit(rng)));
        for (size_t a = 0; a < frames.size(); ++a)
            for (size_t b = a + 1; b < frames.size(); ++b)
                burst.push_back(distance(frames[a], frames[b]));
        bursts.push_back(frames);
    }
    for (size_t a = 0; a < references.size(); ++a)
        for (size_t b = a + 1; b < references.size(); ++b)
            unrelated.push_back(distance(references[a], references[b]));

    std::printf("Fingerprint calibration over %zu pictures under %s\n\n", references.size(), qPrintable(root));
    std::printf("| pairs | n | p50 | p95 | p99 | max | < 0.42 | < 0.924 |\n|---|---|---|---|---|---|---|---|\n");
    row("same frame, re-encoded at q60", reencode);
    row("same frame, 0.5 % shift and 2 % exposure", shift);
    row("burst-like frames (shift 1-3 %, exposure ±5 %), all pairs", burst);
    row("unrelated pictures, all pairs", unrelated);

    // Grouping: even pictures give a burst of four frames, odd ones a single.
    struct Timeline
    {
        const char* name;
        double eventGap, frameGap;
    };
    const Timeline timelines[] = {{"real (events 1 h apart)", 3600, 1}, {"2", 2, 1}, {"10", 10, 1}, {"60/5", 60, 5}};
    std::printf("\n| timeline | thr | true bursts | exact | split | merged | false | singles pulled in |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Timeline& timeline : timelines) {
        for (const float threshold : {0.3f, 0.42f, 0.55f}) {
            std::vector<BurstGrouping::Entry> entries;
            QHash<QString, int> truth; // photo -> true group
            std::map<int, QStringList> trueBursts;
            double t = 1.6e9;
            for (size_t p = 0; p < bursts.size(); ++p) {
                const bool isBurst = p % 2 == 0;
                const size_t count = isBurst ? bursts[p].size() : 1;
                for (size_t f = 0; f < count; ++f) {
                    const QString id = QStringLiteral("%1-%2").arg(p).arg(f);
                    truth.insert(id, int(p));
                    if (isBurst)
                        trueBursts[int(p)] << id;
                    entries.push_back({id, t, HalfFloat::pack(VisualFingerprint::stored(bursts[p][f]))});
                    if (f + 1 < count)
                        t += timeline.frameGap;
                }
                t += timeline.eventGap;
            }
            BurstGrouping::Parameters parameters;
            parameters.threshold = threshold;
            scoreRow(timeline.name, threshold, score(BurstGrouping::assemble(entries, parameters), truth, trueBursts));
        }
    }
    return 0;
}
