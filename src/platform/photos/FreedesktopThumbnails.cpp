#include "platform/photos/FreedesktopThumbnails.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QUrl>
#include <QtEndian>

#include <cstring>

namespace corvellane {

namespace {

// The largest side of a thumbnail in the "large" folder.
constexpr int largeSide = 256;

// Path bytes GLib leaves as they are in a file URI.
bool keptInUri(uchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr char kept[] = "-_.!~*'()/:@&=+$,";
    return c != 0 && std::strchr(kept, c) != nullptr;
}

// The uncompressed text chunks (tEXt, iTXt) ahead of a PNG's pixels, read from its
// first bytes without decoding anything; empty when there are none or the file is
// no PNG. QImageReader::text cannot be used: it splits its keys at the first colon.
QHash<QString, QString> leadingTexts(QIODevice& file)
{
    QHash<QString, QString> texts;
    const QByteArray head = file.read(64 * 1024);
    if (!head.startsWith("\x89PNG\r\n\x1a\n"))
        return texts;
    qsizetype at = 8;
    while (at + 8 <= head.size()) {
        const quint32 length = qFromBigEndian<quint32>(head.constData() + at);
        const QByteArray type = head.mid(at + 4, 4);
        if (type == "IDAT" || length > quint32(head.size()) || at + 12 + qsizetype(length) > head.size())
            break;
        const QByteArray data = head.mid(at + 8, qsizetype(length));
        const qsizetype nul = data.indexOf('\0');
        if (type == "tEXt" && nul > 0) {
            texts.insert(QString::fromLatin1(data.left(nul)), QString::fromLatin1(data.mid(nul + 1)));
        } else if (type == "iTXt" && nul > 0 && nul + 2 < data.size() && data[nul + 1] == 0) {
            // Uncompressed: the language tag and the translated key come before the text.
            const qsizetype language = data.indexOf('\0', nul + 3);
            const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
            if (translated >= 0)
                texts.insert(QString::fromLatin1(data.left(nul)), QString::fromUtf8(data.mid(translated + 1)));
        }
        at += 12 + qsizetype(length);
    }
    return texts;
}

} // namespace

FreedesktopThumbnails::FreedesktopThumbnails(QString root)
    : root(std::move(root))
{
}

QString FreedesktopThumbnails::defaultDirectory()
{
    // An empty or relative value is invalid and ignored, as the XDG base directory rules say.
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || QDir::isRelativePath(cache))
        return QDir::homePath() + QStringLiteral("/.cache/thumbnails");
    return QDir::cleanPath(cache) + QStringLiteral("/thumbnails");
}

QString FreedesktopThumbnails::uriOf(const QString& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray uri("file://");
    for (const char byte : QFile::encodeName(path)) {
        const auto c = uchar(byte);
        if (keptInUri(c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return QString::fromLatin1(uri);
}

QString FreedesktopThumbnails::pathFor(const QString& uri, const QString& size) const
{
    const QByteArray md5 = QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex();
    return root + QLatin1Char('/') + size + QLatin1Char('/') + QString::fromLatin1(md5) + QStringLiteral(".png");
}

QImage FreedesktopThumbnails::find(const QString& path, qint64 modifiedSeconds, int longSide) const
{
    if (root.isEmpty() || QFileInfo(path).isRelative())
        return {};
    // GLib's escaping first, the most common writer's; Qt's (KDE's thumbnailers)
    // leaves a few more characters as they are, and so names another file.
    QStringList uris{uriOf(path)};
    const QString qtUri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    if (qtUri != uris.first())
        uris << qtUri;
    const QStringList sizes = longSide > largeSide ? QStringList{QStringLiteral("x-large"), QStringLiteral("large")}
                                                   : QStringList{QStringLiteral("large"), QStringLiteral("x-large")};
    for (const QString& size : sizes)
        for (const QString& uri : uris) {
            const QString file = pathFor(uri, size);
            if (!QFileInfo::exists(file))
                continue;
            if (QImage image = validThumbnail(file, uri, modifiedSeconds); !image.isNull())
                return image;
        }
    return {};
}

QImage FreedesktopThumbnails::validThumbnail(const QString& file, const QString& uri, qint64 modifiedSeconds) const
{
    const auto valid = [&](const QString& thumbUri, const QString& thumbTime) {
        bool ok = false;
        const qint64 seconds = thumbTime.trimmed().toLongLong(&ok);
        return thumbUri == uri && ok && seconds == modifiedSeconds;
    };
    QFile png(file);
    if (!png.open(QIODevice::ReadOnly))
        return {};
    // The text usually comes before the pixels: a stale thumbnail costs no decode.
    const QHash<QString, QString> leading = leadingTexts(png);
    const bool leadingUri = leading.contains(QStringLiteral("Thumb::URI"));
    if (leadingUri
        && !valid(leading.value(QStringLiteral("Thumb::URI")), leading.value(QStringLiteral("Thumb::MTime"))))
        return {};
    png.seek(0);
    QImageReader reader(&png, "png");
    QImage image = reader.read();
    if (image.isNull()) {
        Log::write(
            LogCategory::photos, LogLevel::Info,
            QStringLiteral("an unreadable shared thumbnail was passed over: %1: %2").arg(file, reader.errorString()));
        return {};
    }
    if (!leadingUri && !valid(image.text(QStringLiteral("Thumb::URI")), image.text(QStringLiteral("Thumb::MTime"))))
        return {};
    return image;
}

} // namespace corvellane
