#include "ImportFixture.h"

#include "import/FolderIdentity.h"
#include "import/ImportFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace corvellane::test {
namespace {

using ImportFilesTest = ImportFixture;

ino_t inodeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QJsonObject indexObject()
{
    return QJsonDocument::fromJson(ImportFixture::readAll(ImportFiles::file(QStringLiteral("index")))).object();
}

TEST_F(ImportFilesTest, KeysOfAFolderOnAVolumeAndOfOneWithoutAUuid)
{
    const QString onVolume = folderOnVolume(QStringLiteral("DCIM/100"));
    const QStringList keys = FolderIdentity::keys(onVolume);
    ASSERT_EQ(keys.size(), 3);
    EXPECT_TRUE(keys[0].startsWith(volumeUuid + QStringLiteral("|id|")));
    EXPECT_EQ(keys[0].size(), volumeUuid.size() + 4 + 16);
    EXPECT_EQ(keys[1], volumeUuid + QStringLiteral("|path|/DCIM/100"));
    EXPECT_EQ(keys[2], QStringLiteral("legacy|") + FolderIdentity::legacyName(onVolume));

    const QString elsewhere = home.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    EXPECT_EQ(FolderIdentity::keys(elsewhere),
              QStringList{QStringLiteral("legacy|") + FolderIdentity::legacyName(elsewhere)});
    // Dot segments do not change the legacy name.
    EXPECT_EQ(FolderIdentity::legacyName(elsewhere + QStringLiteral("/../plain/.")),
              FolderIdentity::legacyName(elsewhere));
    EXPECT_TRUE(ImportFiles::isStoreName(FolderIdentity::legacyName(elsewhere)));
}

TEST_F(ImportFilesTest, StoreNameFormsAreTheOnlyOnesTaken)
{
    const QString fresh = ImportFiles::newStoreName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{2}\\z")).match(fresh).hasMatch())
        << fresh.toStdString();
    for (const char* name : {"0123456789abcdef", "01234567-89ab-cd"})
        EXPECT_TRUE(ImportFiles::isStoreName(QString::fromLatin1(name))) << name;
    for (const char* name : {"", "../../etc/passwd", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0",
                             "01234567-89ab-cd/", "01234567-89ab-cd\n", "/tmp/x"})
        EXPECT_FALSE(ImportFiles::isStoreName(QString::fromLatin1(name))) << name;
}

TEST_F(ImportFilesTest, AMovedFolderKeepsItsNameAndTheIndexLearnsItsNewKeys)
{
    const QString before = folderOnVolume(QStringLiteral("Card/2024"));
    const QString name = ImportFiles::storeName(before);
    EXPECT_EQ(indexObject().size(), 3);

    const QString after = volumeRoot + QStringLiteral("/Moved 2024");
    ASSERT_TRUE(QDir().rename(before, after));
    EXPECT_EQ(ImportFiles::storeName(after), name);
    const QJsonObject index = indexObject();
    EXPECT_EQ(index.size(), 5); // one id key, two path keys, two legacy keys
    for (const QString& key : index.keys())
        EXPECT_EQ(index.value(key).toString(), name) << key.toStdString();

    // The volume mounted elsewhere: same id and path keys.
    const QString otherRoot = home.filePath(QStringLiteral("mnt"));
    ASSERT_TRUE(QDir().rename(volumeRoot, otherRoot));
    volumeRoot = otherRoot;
    EXPECT_EQ(ImportFiles::storeName(otherRoot + QStringLiteral("/Moved 2024")), name);

    // Known keys all pointing at the name: the index file is left as it is.
    const ino_t inode = inodeOf(ImportFiles::file(QStringLiteral("index")));
    EXPECT_EQ(ImportFiles::storeName(otherRoot + QStringLiteral("/Moved 2024")), name);
    EXPECT_EQ(inodeOf(ImportFiles::file(QStringLiteral("index"))), inode);
}

TEST_F(ImportFilesTest, IdKeyWinsAndALegacyDecisionsFileIsAdopted)
{
    const QString folder = folderOnVolume(QStringLiteral("A"));
    const QStringList keys = FolderIdentity::keys(folder);
    writeAll(ImportFiles::file(QStringLiteral("index")),
             QJsonDocument(QJsonObject{{keys[0], QStringLiteral("aaaaaaaa-aaaa-aa")},
                                       {keys[1], QStringLiteral("bbbbbbbb-bbbb-bb")}})
                 .toJson());
    EXPECT_EQ(ImportFiles::storeName(folder), QStringLiteral("aaaaaaaa-aaaa-aa"));
    EXPECT_EQ(indexObject().value(keys[1]).toString(), QStringLiteral("aaaaaaaa-aaaa-aa"));

    const QString plain = home.filePath(QStringLiteral("legacy folder"));
    ASSERT_TRUE(QDir().mkpath(plain));
    const QString legacy = FolderIdentity::legacyName(plain);
    writeAll(ImportFiles::file(legacy), "{}");
    EXPECT_EQ(ImportFiles::storeName(plain), legacy);
    EXPECT_EQ(indexObject().value(QStringLiteral("legacy|") + legacy).toString(), legacy);
}

TEST_F(ImportFilesTest, AHostileOrDamagedIndexBuildsNoPathAndLosesNoOtherFolder)
{
    const QString folder = folderOnVolume(QStringLiteral("B"));
    const QStringList keys = FolderIdentity::keys(folder);
    // A store name that would lead out of the imports folder is no store name.
    writeAll(ImportFiles::file(QStringLiteral("index")),
             QJsonDocument(QJsonObject{{keys[0], QStringLiteral("../../../../tmp/evil")},
                                       {QStringLiteral("legacy|other"), QStringLiteral("cccccccc-cccc-cc")},
                                       {QStringLiteral("legacy|odd"), 42}})
                 .toJson());
    const QString name = ImportFiles::storeName(folder);
    EXPECT_TRUE(ImportFiles::isStoreName(name));
    EXPECT_NE(name, QStringLiteral("cccccccc-cccc-cc"));
    EXPECT_EQ(indexObject().value(QStringLiteral("legacy|other")).toString(), QStringLiteral("cccccccc-cccc-cc"));

    // Not JSON at all: moved aside, and the new index holds the folder's keys.
    const QString indexPath = ImportFiles::file(QStringLiteral("index"));
    writeAll(indexPath, "{\"legacy|x\": \"dddd");
    const QString again = ImportFiles::storeName(folder);
    EXPECT_TRUE(ImportFiles::isStoreName(again));
    EXPECT_EQ(indexObject().size(), 3);
    ASSERT_EQ(asideOf(indexPath).size(), 1);
    EXPECT_EQ(readAll(QFileInfo(indexPath).dir().filePath(asideOf(indexPath)[0])), QByteArray("{\"legacy|x\": \"dddd"));
}

TEST_F(ImportFilesTest, DecisionsAreReadEntryByEntry)
{
    const QString path = ImportFiles::file(QStringLiteral("0123456789abcdef"));
    writeAll(path, R"({"a.jpg":{"stars":3,"rejected":false},
                       "b.jpg":{"stars":0,"rejected":true,"imported":"ID-1/L0/001"},
                       "c.jpg":{"stars":2,"rejected":false,"imported":null},
                       "d.jpg":{"stars":4},
                       "e.jpg":{"stars":"5","rejected":false},
                       "f.jpg":{"stars":1.5,"rejected":false},
                       "g.jpg":{"stars":1,"rejected":false,"imported":7},
                       "h.jpg":[1,2]})");
    const ImportFiles::Decisions decisions = ImportFiles::readDecisions(path);
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(decisions.at(QStringLiteral("a.jpg")), (ImportDecision{3, false, std::nullopt}));
    EXPECT_EQ(decisions.at(QStringLiteral("b.jpg")), (ImportDecision{0, true, QStringLiteral("ID-1/L0/001")}));
    EXPECT_EQ(decisions.at(QStringLiteral("c.jpg")), (ImportDecision{2, false, std::nullopt}));
    EXPECT_TRUE(asideOf(path).isEmpty());
    EXPECT_TRUE(log->lines(u"import").join(u'\n').contains(QStringLiteral("skipped 5")));

    // Written back compactly, without "imported" when there is none.
    ASSERT_TRUE(ImportFiles::writeDecisions(decisions, path));
    const QByteArray text = readAll(path);
    EXPECT_FALSE(text.contains('\n'));
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    EXPECT_FALSE(object.value(QStringLiteral("a.jpg")).toObject().contains(QStringLiteral("imported")));
    EXPECT_EQ(ImportFiles::readDecisions(path), decisions);
}

TEST_F(ImportFilesTest, AnUndecodableFileIsMovedAsideNotOverwritten)
{
    const QString path = ImportFiles::file(QStringLiteral("0123456789abcdef"), QStringLiteral("-scores"));
    writeAll(path, "\x89PNG not json");
    EXPECT_TRUE(ImportFiles::readScores(path).empty());
    ASSERT_EQ(asideOf(path).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(path));

    // A damaged file that reappears in place before a write is moved aside too.
    writeAll(path, "[1,2,3]");
    ASSERT_TRUE(ImportFiles::writeScores({{QStringLiteral("a.jpg"), ImportScore{0.5f, false}}}, path));
    EXPECT_EQ(asideOf(path).size(), 2);
    EXPECT_EQ(ImportFiles::readScores(path).size(), 1u);

    // Also when it replaced a file this program wrote itself.
    writeAll(path, "garbage that is longer than what was written before it");
    ASSERT_TRUE(ImportFiles::writeScores({{QStringLiteral("b.jpg"), ImportScore{0.5f, false}}}, path));
    EXPECT_EQ(asideOf(path).size(), 3);
}

TEST_F(ImportFilesTest, ScoresThatAreNotFiniteAreNeitherWrittenNorRead)
{
    const QString path = ImportFiles::file(QStringLiteral("0123456789abcdef"), QStringLiteral("-scores"));
    const ImportFiles::Scores scores{{QStringLiteral("a.jpg"), {0.25f, true}},
                                     {QStringLiteral("nan.jpg"), {std::numeric_limits<float>::quiet_NaN(), false}},
                                     {QStringLiteral("inf.jpg"), {std::numeric_limits<float>::infinity(), false}}};
    ASSERT_TRUE(ImportFiles::writeScores(scores, path));
    const ImportFiles::Scores read = ImportFiles::readScores(path);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at(QStringLiteral("a.jpg")), (ImportScore{0.25f, true}));

    writeAll(
        path,
        R"({"a.jpg":{"overall":1e300,"utility":false},"b.jpg":{"overall":-0.5,"utility":false},"c.jpg":{"overall":0.1}})");
    const ImportFiles::Scores hostile = ImportFiles::readScores(path);
    ASSERT_EQ(hostile.size(), 1u);
    EXPECT_EQ(hostile.at(QStringLiteral("b.jpg")).overall, -0.5f);
}

} // namespace
} // namespace corvellane::test
