#include <exiv2/exiv2.hpp>

#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/XmpSidecar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using namespace corvellane;

namespace {

// Written the way Lightroom and darktable write theirs: attributes, a language alternative, a
// structure, a date with its zone, and two namespaces exiv2 has never heard of (one URI without
// the usual trailing slash).
const QByteArray richSidecar = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"
    xmlns:cvtest="http://ns.example.org/cvtest/1.0/"
    xmlns:darkroom="urn:example:darkroom"
    xmp:Rating="2"
    xmp:CreateDate="2021-07-04T15:30:00.25+02:00"
    cvtest:Mood="calm"
    darkroom:History="exposure +0.7">
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">Harbour at dusk</rdf:li>
     <rdf:li xml:lang="de-DE">Hafen in der Dämmerung</rdf:li>
    </rdf:Alt>
   </dc:title>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>harbour</rdf:li>
     <rdf:li>boats</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <Iptc4xmpCore:CreatorContactInfo rdf:parseType="Resource">
    <Iptc4xmpCore:CiAdrCity>Lübeck</Iptc4xmpCore:CiAdrCity>
   </Iptc4xmpCore:CreatorContactInfo>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
)";

QString sidecarWithRating(const QString& rating)
{
    return QStringLiteral(
               R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
               R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="%1"/>)"
               R"(</rdf:RDF></x:xmpmeta>)")
        .arg(rating);
}

class XmpSidecarTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("test"); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static QByteArray contents(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What an independent reader makes of the file; empty when exiftool is not installed.
    static QString exiftool(const QString& tag, const QString& file)
    {
        QProcess process;
        process.start(QStringLiteral("exiftool"),
                      {QStringLiteral("-s"), QStringLiteral("-s"), QStringLiteral("-s"), tag, file});
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return {};
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static bool haveExiftool() { return !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty(); }

    QTemporaryDir dir;
};

TEST_F(XmpSidecarTest, PathIsThePhotoPathWithXmpAppended)
{
    EXPECT_EQ(XmpSidecar::pathFor(QStringLiteral("/photos/IMG_0001.HEIC")),
              QStringLiteral("/photos/IMG_0001.HEIC.xmp"));
}

TEST_F(XmpSidecarTest, CreatesAMissingSidecarAndReadsItBack)
{
    const QString sidecar = XmpSidecar::pathFor(path("IMG_0001.jpg"));
    QString error;
    EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), std::nullopt);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    for (int stars : {4, 0, 5}) {
        ASSERT_TRUE(XmpSidecar::writeRating(sidecar, stars, &error)) << error.toStdString();
        EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), stars);
        if (haveExiftool()) {
            EXPECT_EQ(exiftool(QStringLiteral("-XMP:Rating"), sidecar), QString::number(stars));
        }
    }
    // Nothing but the sidecar is left behind in the photo's folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("IMG_0001.jpg.xmp")});
}

TEST_F(XmpSidecarTest, KeepsEveryOtherPropertyOfAnExistingSidecar)
{
    const QString sidecar = write("IMG_0002.jpg.xmp", richSidecar);
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 2);
    QString error;
    // Twice, and into a second sidecar: exiv2 remembers the namespaces of the first one.
    const QString other = write("IMG_0003.jpg.xmp", richSidecar);
    for (const QString& file : {sidecar, sidecar, other})
        ASSERT_TRUE(XmpSidecar::writeRating(file, 4, &error)) << error.toStdString();
    EXPECT_EQ(XmpSidecar::readRating(sidecar), 4);
    EXPECT_EQ(contents(other), contents(sidecar));

    const QByteArray written = contents(sidecar);
    // The unknown namespaces keep their exact URIs, so other programs still find their data.
    EXPECT_TRUE(written.contains("\"http://ns.example.org/cvtest/1.0/\"")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"urn:example:darkroom\"")) << written.toStdString();

    Exiv2::XmpData xmp;
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, written.toStdString()), 0);
    const auto value = [&](const char* key) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        return it == xmp.end() ? std::string("<missing>") : it->toString();
    };
    EXPECT_EQ(value("Xmp.dc.title"), "lang=\"x-default\" Harbour at dusk, lang=\"de-DE\" Hafen in der Dämmerung");
    EXPECT_EQ(value("Xmp.dc.subject"), "harbour, boats");
    EXPECT_EQ(value("Xmp.xmp.CreateDate"), "2021-07-04T15:30:00.25+02:00");
    EXPECT_EQ(value("Xmp.iptc.CreatorContactInfo/Iptc4xmpCore:CiAdrCity"), "Lübeck");
    EXPECT_EQ(value("Xmp.cvtest.Mood"), "calm");

    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed";
    EXPECT_EQ(exiftool(QStringLiteral("-XMP:Rating"), sidecar), QStringLiteral("4"));
    EXPECT_EQ(exiftool(QStringLiteral("-XMP-dc:Title"), sidecar), QStringLiteral("Harbour at dusk"));
    EXPECT_EQ(exiftool(QStringLiteral("-XMP:CreatorCity"), sidecar), QStringLiteral("Lübeck"));
    EXPECT_EQ(exiftool(QStringLiteral("-XMP-darkroom:History"), sidecar), QStringLiteral("exposure +0.7"));
}

TEST_F(XmpSidecarTest, FileThatIsNotXmpIsNeitherReadNorReplaced)
{
    const QByteArray cases[] = {
        "Shopping list:\n- milk\n",
        "<html><body><p>not metadata</p></body></html>",
        // XMP cut off mid-way: exiv2 alone would read it as empty and a write would drop it.
        sidecarWithRating(QStringLiteral("3")).toUtf8().left(120),
        QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11),
    };
    int n = 0;
    for (const QByteArray& bytes : cases) {
        const QString sidecar = write(QStringLiteral("odd%1.jpg.xmp").arg(n++), bytes);
        QString error;
        EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), std::nullopt) << bytes.toStdString();
        EXPECT_FALSE(error.isEmpty()) << bytes.toStdString();
        error.clear();
        EXPECT_FALSE(XmpSidecar::writeRating(sidecar, 3, &error)) << bytes.toStdString();
        EXPECT_FALSE(error.isEmpty()) << bytes.toStdString();
        EXPECT_EQ(contents(sidecar), bytes);
    }
}

TEST_F(XmpSidecarTest, RatingsReadClampedToZeroToFive)
{
    struct Case
    {
        const char* stored;
        std::optional<int> stars;
        bool error;
    };
    const Case cases[] = {
        {"-1", 0, false},
        {"0", 0, false},
        {"3", 3, false},
        {"5", 5, false},
        {"9", 5, false},
        {"2.0", 2, false},
        {"three", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const QString sidecar
            = write(QStringLiteral("rated.jpg.xmp"), sidecarWithRating(QString::fromLatin1(c.stored)).toUtf8());
        QString error;
        EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), c.stars) << c.stored;
        EXPECT_EQ(!error.isEmpty(), c.error) << c.stored;
    }
}

TEST_F(XmpSidecarTest, RejectedSidecarWithoutRatingAndOutOfRangeWrites)
{
    const QString sidecar = write("norating.jpg.xmp", QByteArray(richSidecar).replace("xmp:Rating=\"2\"", ""));
    QString error;
    EXPECT_EQ(XmpSidecar::readRating(sidecar, &error), std::nullopt);
    EXPECT_TRUE(error.isEmpty());
    const QByteArray before = contents(sidecar);
    for (int stars : {-1, 6}) {
        EXPECT_FALSE(XmpSidecar::writeRating(sidecar, stars, &error)) << stars;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(contents(sidecar), before);
}

TEST_F(XmpSidecarTest, WritesThroughASymbolicLink)
{
    const QString real = write("real.xmp", sidecarWithRating(QStringLiteral("1")).toUtf8());
    const QString link = path("IMG_0003.jpg.xmp");
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(XmpSidecar::writeRating(link, 5));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(XmpSidecar::readRating(real), 5);
}

} // namespace
