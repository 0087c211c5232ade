#include "TestPhotos.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/ImageDecoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// Decodes fail in parallel: each message names its own file and its own error,
// never what another decode left in the library's shared error buffer.
TEST(ImageDecoder, ParallelFailuresReportTheirOwnFile)
{
    ImagingLibraries::initialize("tests");
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.jpg"));
    test::writeTestPhoto(good, 1200, 900);
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray jpeg = source.readAll();
    auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString truncated = write(QStringLiteral("alpha-truncated.jpg"), jpeg.left(jpeg.size() / 3));
    const QString notes = write(QStringLiteral("beta-notes.png"), "just some text, not a photo\n");

    auto run = [](const QString& path, const QString& other) {
        QStringList wrong;
        for (int i = 0; i < 60; ++i) {
            const ImageDecoder::Result result = ImageDecoder::thumbnail(path, QSize(200, 200), ImageContentMode::aspectFit, 1'000'000'000);
            if (!result.image.isNull() || !result.error.contains(QFileInfo(path).fileName()) || result.error.contains(other))
                wrong << result.error;
        }
        return wrong;
    };
    QFuture<QStringList> first = QtConcurrent::run(run, truncated, QStringLiteral("beta-notes"));
    QFuture<QStringList> second = QtConcurrent::run(run, notes, QStringLiteral("alpha-truncated"));
    EXPECT_EQ(first.result(), QStringList());
    EXPECT_EQ(second.result(), QStringList());
}

} // namespace
} // namespace corvellane
