#pragma once

#include "platform/photos/Asset.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <cmath>
#include <vector>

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

// A minimal DNG that LibRaw develops and exiv2 reads: IFD0 a 16-bit RGGB sensor
// image recording `scene` (its size, both sides even), IFD1 a JPEG preview of one
// colour, so a test can tell which of the two it was shown.
inline void writeMinimalDng(const QString& path, const QImage& picture, int previewWidth, int previewHeight,
                            QColor previewColour)
{
    const QImage scene = picture.convertToFormat(QImage::Format_RGB32);
    const int width = scene.width();
    const int height = scene.height();
    enum Type : quint16 { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SRATIONAL = 10 };
    struct Entry
    {
        quint16 tag;
        quint16 type;
        quint32 count;
        QByteArray data; // little-endian values
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto shorts = [&](std::initializer_list<quint16> values) {
        QByteArray b;
        for (auto v : values)
            b += le16(v);
        return Entry{0, SHORT, quint32(values.size()), b};
    };
    auto longs = [&](quint32 value) { return Entry{0, LONG, 1, le32(value)}; };
    auto bytes = [](std::initializer_list<quint8> values) {
        QByteArray b;
        for (auto v : values)
            b += char(v);
        return Entry{0, BYTE, quint32(values.size()), b};
    };
    auto rationals = [&](Type type, const std::vector<double>& values) {
        QByteArray b;
        for (double v : values) {
            b += le32(quint32(qint32(std::lround(v * 10000))));
            b += le32(10000);
        }
        return Entry{0, type, quint32(values.size()), b};
    };
    auto tagged = [](quint16 tag, Entry entry) {
        entry.tag = tag;
        return entry;
    };

    // Sensor values from the colour: linear light with per-channel gains, as a camera records.
    const double gain[3] = {0.48, 1.0, 0.66};
    const int black = 256, white = 16383;
    auto level = [&](int channel, int value) {
        const double s = value / 255.0;
        const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        return quint16(black + std::lround(linear * gain[channel] * (white - black)));
    };
    quint16 levels[3][256];
    for (int channel = 0; channel < 3; ++channel)
        for (int value = 0; value < 256; ++value)
            levels[channel][value] = level(channel, value);
    QByteArray raw(2 * qsizetype(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(scene.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const int channel = (y & 1) + (x & 1);
            const int value = channel == 0 ? qRed(line[x]) : channel == 1 ? qGreen(line[x]) : qBlue(line[x]);
            qToLittleEndian(levels[channel][value], raw.data() + 2 * (qsizetype(y) * width + x));
        }
    }
    QByteArray preview;
    {
        QImage image(previewWidth, previewHeight, QImage::Format_RGB32);
        image.fill(previewColour);
        QBuffer buffer(&preview);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
    }
    const double xyzToSrgb[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};
    std::vector<double> matrix;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix.push_back(xyzToSrgb[r][c] * gain[r]);
    const QByteArray model("Corvellane Test\0", 16);

    // Layout: header, IFD0, IFD1, their out-of-line values, the sensor strip, the preview.
    std::vector<Entry> ifd0{tagged(0x00FE, longs(0)),
                            tagged(0x0100, longs(quint32(width))),
                            tagged(0x0101, longs(quint32(height))),
                            tagged(0x0102, shorts({16})),
                            tagged(0x0103, shorts({1})),
                            tagged(0x0106, shorts({32803})),
                            tagged(0x010F, Entry{0, ASCII, 11, QByteArray("Corvellane\0", 11)}),
                            tagged(0x0110, Entry{0, ASCII, 5, QByteArray("Test\0", 5)}),
                            tagged(0x0111, longs(0)),
                            tagged(0x0115, shorts({1})),
                            tagged(0x0116, longs(quint32(height))),
                            tagged(0x0117, longs(quint32(raw.size()))),
                            tagged(0x011C, shorts({1})),
                            tagged(0x828D, shorts({2, 2})),
                            tagged(0x828E, bytes({0, 1, 1, 2})),
                            tagged(0xC612, bytes({1, 4, 0, 0})),
                            tagged(0xC613, bytes({1, 1, 0, 0})),
                            tagged(0xC614, Entry{0, ASCII, quint32(model.size()), model}),
                            tagged(0xC616, bytes({0, 1, 2})),
                            tagged(0xC617, shorts({1})),
                            tagged(0xC61A, longs(quint32(black))),
                            tagged(0xC61D, longs(quint32(white))),
                            tagged(0xC621, rationals(SRATIONAL, matrix)),
                            tagged(0xC628, rationals(RATIONAL, {gain[0], gain[1], gain[2]})),
                            tagged(0xC65A, shorts({21}))};
    std::vector<Entry> ifd1{tagged(0x00FE, longs(1)),
                            tagged(0x0100, longs(quint32(previewWidth))),
                            tagged(0x0101, longs(quint32(previewHeight))),
                            tagged(0x0103, shorts({6})),
                            tagged(0x0201, longs(0)),
                            tagged(0x0202, longs(quint32(preview.size())))};
    const quint32 ifd0At = 8;
    const quint32 ifd1At = ifd0At + 2 + 12 * quint32(ifd0.size()) + 4;
    quint32 dataAt = ifd1At + 2 + 12 * quint32(ifd1.size()) + 4;
    quint32 outOfLine = 0;
    for (const auto* ifd : {&ifd0, &ifd1})
        for (const Entry& entry : *ifd)
            if (entry.data.size() > 4)
                outOfLine += quint32(entry.data.size() + (entry.data.size() & 1));
    const quint32 rawAt = dataAt + outOfLine;
    const quint32 previewAt = rawAt + quint32(raw.size());
    for (Entry& entry : ifd0)
        if (entry.tag == 0x0111)
            entry.data = le32(rawAt);
    for (Entry& entry : ifd1)
        if (entry.tag == 0x0201)
            entry.data = le32(previewAt);

    QByteArray file("II*\0", 4);
    file += le32(ifd0At);
    QByteArray data;
    auto writeIfd = [&](const std::vector<Entry>& ifd, quint32 next) {
        file += le16(quint16(ifd.size()));
        for (const Entry& entry : ifd) {
            file += le16(entry.tag) + le16(entry.type) + le32(entry.count);
            if (entry.data.size() <= 4) {
                file += entry.data + QByteArray(4 - entry.data.size(), 0);
            } else {
                file += le32(dataAt + quint32(data.size()));
                data += entry.data;
                if (data.size() & 1)
                    data += char(0);
            }
        }
        file += le32(next);
    };
    writeIfd(ifd0, ifd1At);
    writeIfd(ifd1, 0);
    file += data + raw + preview;
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
}

// The same for a sensor that recorded one colour all over (`width` × `height`, both even).
inline void writeMinimalDng(const QString& path, int width, int height, QColor sensor, int previewWidth,
                            int previewHeight, QColor previewColour)
{
    QImage scene(width, height, QImage::Format_RGB32);
    scene.fill(sensor);
    writeMinimalDng(path, scene, previewWidth, previewHeight, previewColour);
}

} // namespace corvellane::test
