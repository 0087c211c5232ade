#pragma once

#include "import/ImportImageCache.h"
#include "import/ImportScore.h"

#include <QImage>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QThreadPool;

namespace corvellane {

// The images of the folder import: grid thumbnails and the viewer's large
// frames, each in a process-wide cache shared by every session and view, and
// the aesthetics score of a photo file.
class ImportImages
{
public:
    static constexpr int gridSide = 400; // a tile, and the prefetch
    static constexpr int viewerSide = 3200; // the viewer
    static constexpr int scoringSide = 512; // what the score is computed on

    // Sides up to gridSide: 1500 entries within 256 MiB; larger ones: 6 within 256 MiB.
    static ImportImageCache& thumbnails();
    static ImportImageCache& frames();
    static ImportImageCache& cacheFor(int side);
    // The side, "|", the file's path.
    static QString key(const QString& path, int side);

    // The cached image, or one made on a worker thread and then cached. Null when
    // the file cannot be read as an image; failures are not cached.
    static QCoro::Task<QImage> load(QString path, int side);
    // Makes the image now, on the calling thread: the longest side at most `side`,
    // turned upright; shrink-on-load for JPEG, the embedded preview for RAW files.
    static QImage make(const QString& path, int side);

    // The score of a photo file from a scoringSide image; none when it cannot be read.
    static std::optional<ImportScore> score(const QString& path);
    // Low-priority threads for scoring, so scans and thumbnails go first.
    static QThreadPool& scoringPool();
};

} // namespace corvellane
