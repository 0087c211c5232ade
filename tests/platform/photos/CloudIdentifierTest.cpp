#include "platform/photos/CloudIdentifier.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace corvellane;

namespace {

constexpr qsizetype KiB = 1024;

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(rng());
    return bytes;
}

// The definition, written out independently of the code under test.
QString expectedIdentifier(const QByteArray& hashedContent, qint64 fileSize)
{
    QByteArray input(8, '\0');
    for (int i = 0; i < 8; ++i)
        input[i] = char((quint64(fileSize) >> (8 * i)) & 0xFF);
    input += hashedContent;
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

class CloudIdentifierTest : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(content), content.size());
        return path;
    }

    static QString identifier(const QString& path)
    {
        QString error;
        const std::optional<QString> id = CloudIdentifier::compute(path, &error);
        EXPECT_TRUE(id) << error.toStdString();
        return id.value_or(QString());
    }

    QTemporaryDir dir;
};

TEST_F(CloudIdentifierTest, SmallFileHashesSizeAndContent)
{
    const QByteArray content = "0123456789";
    const QString id = identifier(write(QStringLiteral("ten.jpg"), content));
    EXPECT_EQ(id, expectedIdentifier(content, 10));
    EXPECT_EQ(id.size(), 64);
    EXPECT_EQ(id, id.toLower());
}

TEST_F(CloudIdentifierTest, EmptyFileHashesItsSizeAlone)
{
    EXPECT_EQ(identifier(write(QStringLiteral("empty.jpg"), {})), expectedIdentifier({}, 0));
}

TEST_F(CloudIdentifierTest, LargeFileHashesSizeFirstAndLastEdge)
{
    const QByteArray content = randomBytes(200 * KiB, 1);
    const QString id = identifier(write(QStringLiteral("large.jpg"), content));
    EXPECT_EQ(id, expectedIdentifier(content.first(64 * KiB) + content.last(64 * KiB), 200 * KiB));
    EXPECT_NE(id, expectedIdentifier(content, 200 * KiB));
}

TEST_F(CloudIdentifierTest, FilesAroundTheThresholdHashEveryByteOnce)
{
    for (const qsizetype size : {128 * KiB - 1, 128 * KiB, 128 * KiB + 1}) {
        SCOPED_TRACE(size);
        const QByteArray content = randomBytes(size, unsigned(size));
        const QString id = identifier(write(QStringLiteral("edge-%1.jpg").arg(size), content));
        const QByteArray hashed = size < 128 * KiB ? content : content.first(64 * KiB) + content.last(64 * KiB);
        EXPECT_EQ(id, expectedIdentifier(hashed, size));
        if (size == 128 * KiB) {
            EXPECT_EQ(id, expectedIdentifier(content, size));
        }
    }
}

TEST_F(CloudIdentifierTest, SameContentSameIdentifierAndLastByteMatters)
{
    const QByteArray content = randomBytes(300 * KiB, 2);
    const QString first = identifier(write(QStringLiteral("one.jpg"), content));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    const QString copy = identifier(write(QStringLiteral("elsewhere/one.jpg"), content));
    EXPECT_EQ(first, copy);

    QByteArray changed = content;
    changed[changed.size() - 1] = char(changed.back() ^ 0x01);
    EXPECT_NE(identifier(write(QStringLiteral("three.jpg"), changed)), first);

    // The middle is not read: only the size and the edges count.
    QByteArray middle = content;
    middle[150 * KiB] = char(middle[150 * KiB] ^ 0x01);
    EXPECT_EQ(identifier(write(QStringLiteral("four.jpg"), middle)), first);
}

TEST_F(CloudIdentifierTest, UnreadableFileHasNoIdentifier)
{
    QString error;
    EXPECT_FALSE(CloudIdentifier::compute(dir.filePath(QStringLiteral("missing.jpg")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.jpg"))) << error.toStdString();

    error.clear();
    EXPECT_FALSE(CloudIdentifier::compute(dir.path(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(CloudIdentifier::compute(QString()));
}

} // namespace
