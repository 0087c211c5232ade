#include "BenchSupport.h"

#include "model/JudgementSchema.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/store/ModelContainer.h"
#include "platform/system/CapturingLogSink.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace corvellane::bench {

void fail(const char* why, const QString& detail)
{
    std::fprintf(stderr, "%s: %s %s\n", program_invocation_short_name, why, qPrintable(detail));
    std::exit(1);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void turn(int n)
{
    for (int i = 0; i < n; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

double statusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key) + ':'))
            return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

int runWithoutWidgets(int argc, char** argv, const std::function<void()>& after)
{
    ImagingLibraries::initialize(argv[0]);
    QTemporaryDir config; // the settings this run makes stay out of the user's configuration
    if (!config.isValid())
        fail("no temporary folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    Log::setSink(std::make_shared<QuietLog>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after)
        after();
    Log::setSink(nullptr);
    return 0;
}

QStringList makePhotos(const QTemporaryDir& dir, int count, QSize size)
{
    QStringList paths;
    QImage image(size, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < size.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x]
                    = qRgb((x * 255 / size.width() + i * 13) % 256, (y * 255 / size.height()) % 256, (i * 71) % 256);
        }
        const QString path = dir.filePath(QStringLiteral("photo-%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        if (!image.save(path, "JPEG", 88))
            fail("a photo cannot be written", path);
        paths << path;
    }
    return paths;
}

QString linkedPhotoFolder(const QString& name, int count)
{
    // A file takes at most 65,000 links on ext4.
    constexpr int linksPerSource = 50'000;
    const QString root = QDir::tempPath() + QLatin1Char('/') + name;
    const QString marker = root + QStringLiteral("/.ready");
    if (QFile::exists(marker))
        return root;
    QDir().mkpath(root);
    const auto start = std::chrono::steady_clock::now();
    QString source;
    for (int i = 0; i < count; ++i) {
        if (i % linksPerSource == 0) {
            source = root + QStringLiteral("/.source%1.jpg").arg(i / linksPerSource);
            QImage image(32, 24, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            if (!image.save(source, "JPEG"))
                fail("cannot write", source);
        }
        const QByteArray link = QFile::encodeName(root + QStringLiteral("/p%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        if (::link(QFile::encodeName(source).constData(), link.constData()) != 0 && errno != EEXIST)
            fail("cannot link", QFile::decodeName(link));
    }
    QFile done(marker);
    if (!done.open(QIODevice::WriteOnly))
        fail("cannot write", marker);
    std::fprintf(stderr, "%s: linked %d photos into %s: %.1f s\n", program_invocation_short_name, count,
                 qPrintable(root), secondsSince(start));
    return root;
}

void removeSidecars(const QString& folder)
{
    QDirIterator it(folder, {QStringLiteral("*.xmp")}, QDir::Files);
    while (it.hasNext())
        QFile::remove(it.next());
}

void addPhotoFiles(MemoryPhotoService& service, const QStringList& paths, QSize pixels)
{
    for (int i = 0; i < paths.size(); ++i) {
        Asset asset;
        asset.localIdentifier = QStringLiteral("B%1/L0/001").arg(i, 5, 10, QLatin1Char('0'));
        asset.path = paths[i];
        asset.pixelWidth = pixels.width();
        asset.pixelHeight = pixels.height();
        asset.creationDate = 1700000000.0 + i;
        service.addAsset(asset);
    }
}

std::unique_ptr<ModelContainer> openStore(const QString& path)
{
    StoreError error;
    auto container = ModelContainer::open(JudgementSchema::schema(), {path, false}, &error);
    if (!container)
        fail("the store cannot be opened", error.message);
    return container;
}

WidgetHost::WidgetHost(int& argc, char** argv, bool timingLines)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + QStringLiteral("/cache")).toUtf8());
    m_app = std::make_unique<QApplication>(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("xq.ardune"));
    QApplication::setApplicationName(QStringLiteral("corvellane"));
    // The views write a line per key and the filter model one per sort.
    auto sink = std::make_shared<CapturingLogSink>();
    sink->setEnabled(QStringLiteral("timing"), timingLines);
    Log::setSink(sink);
}

WidgetHost::~WidgetHost() = default;

void FrameWatch::record(double frameMs, double cpuMs)
{
    ++m_frames;
    m_worstFrame = std::max(m_worstFrame, frameMs);
    m_frameSum += frameMs;
    m_worstCpu = std::max(m_worstCpu, cpuMs);
    m_cpuSum += cpuMs;
}

} // namespace corvellane::bench
