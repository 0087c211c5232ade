#pragma once

#include "platform/photos/Asset.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace corvellane::test {

// The asset the library would list for a file: named after it, with its size and time.
inline Asset assetForFile(const QString& path)
{
    const QFileInfo info(path);
    Asset asset;
    asset.localIdentifier = info.fileName() + QStringLiteral("/L0/001");
    asset.path = path;
    asset.fileSize = info.size();
    asset.modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() / 1000.0 : 0;
    return asset;
}

// A plain JPEG of one colour written to `path`, as its asset.
inline Asset writeTestPhoto(const QString& path, int width, int height, QColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "JPEG", 90));
    return assetForFile(path);
}

} // namespace corvellane::test
