// Prints the calibration figures of the visual fingerprint on real photographs
// (Debian's mate-backgrounds): distances of re-encodes, of small shifts with an
// exposure change, of burst-like frames and of unrelated pictures, and how the
// grouping recovers bursts built from them on four timelines. Not a timing.
//
// Usage: FingerprintCalibration [folder of photos]   (default: mate-backgrounds)

// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips8>

#include "model/HalfFloat.h"
#include "photos/BurstGrouping.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/vision/VisualFingerprint.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ImagingLibraries::initialize(argv[0]);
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
            int trueBursts = 0;
            double t = 1.6e9;
            for (size_t p = 0; p < bursts.size(); ++p) {
                const bool isBurst = p % 2 == 0;
                const size_t count = isBurst ? bursts[p].size() : 1;
                trueBursts += isBurst ? 1 : 0;
                for (size_t f = 0; f < count; ++f) {
                    const QString id = QStringLiteral("%1-%2").arg(p).arg(f);
                    truth.insert(id, int(p));
                    entries.push_back({id, t, HalfFloat::pack(VisualFingerprint::stored(bursts[p][f]))});
                    if (f + 1 < count)
                        t += timeline.frameGap;
                }
                t += timeline.eventGap;
            }
            BurstGrouping::Parameters parameters;
            parameters.threshold = threshold;
            const auto groups = BurstGrouping::assemble(entries, parameters);
            int exact = 0, merged = 0, falseBursts = 0, pulled = 0;
            std::map<int, QSet<int>> placesOfBurst; // true burst -> predicted groups its frames are in
            QSet<QString> grouped;
            for (size_t g = 0; g < groups.size(); ++g) {
                QSet<int> sources;
                bool anyBurst = false;
                for (const QString& id : groups[g]) {
                    grouped.insert(id);
                    const int source = truth.value(id);
                    sources.insert(source);
                    if (source % 2 == 0)
                        placesOfBurst[source].insert(int(g));
                    else
                        ++pulled;
                    anyBurst = anyBurst || source % 2 == 0;
                }
                if (!anyBurst)
                    ++falseBursts;
                else if (sources.size() > 1)
                    ++merged;
                else if (qsizetype(groups[g].size()) == qsizetype(bursts[size_t(*sources.begin())].size()))
                    ++exact;
            }
            int split = 0;
            for (size_t p = 0; p < bursts.size(); p += 2) {
                int places = int(placesOfBurst[int(p)].size());
                for (size_t f = 0; f < bursts[p].size(); ++f)
                    if (!grouped.contains(QStringLiteral("%1-%2").arg(p).arg(f)))
                        ++places;
                if (places >= 2)
                    ++split;
            }
            std::printf("| %s | %.2f | %d | %d | %d | %d | %d | %d |\n", timeline.name, double(threshold), trueBursts,
                        exact, split, merged, falseBursts, pulled);
        }
    }
    return 0;
}
