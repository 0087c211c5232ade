// The sample library script's shared folder, read the way the program reads
// any shared folder: its peer files must name the library's photos by the
// cloud identifiers that the program itself computes for them.

#include "metadata/AssetMetadata.h"
#include "model/MeasurePacking.h"
#include "photos/PhotoLibrary.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "support/SampleLibrary.h"
#include "sync/CloudIdentity.h"
#include "sync/SyncFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvellane {
namespace {

constexpr quint8 cameraBurst = 43; // the exporter's flag for frames of a camera burst

TEST(SampleSharedFolder, PeerFilesNameTheLibrarysPhotosByTheirCloudIdentifiers)
{
    if (const std::optional<QString> tool = test::missingSampleLibraryTool())
        GTEST_SKIP() << tool->toStdString() << " is not installed: the sample library script needs it";
    ImagingLibraries::initialize("tests");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.filePath(QStringLiteral("library"));
    // 26 files: the smallest library that holds a burst, a HEIC file and a screenshot.
    const std::optional<QString> failure = test::writeSampleLibrary(QStringLiteral(CORVELLANE_TEST_FIXTURES), root, 26);
    ASSERT_FALSE(failure) << failure->toStdString();

    // The library as the program sees it.
    Settings settings(QStringLiteral("corvellane-test-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(root)->toJson());
    FolderPhotoService service(settings, scratch.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    const AssetList assets = library.assets();
    ASSERT_GE(assets.size(), 26u);
    QStringList localIDs;
    for (const Asset& asset : assets)
        localIDs << asset.localIdentifier;
    const CloudIdentity::Map cloudIDs = QCoro::waitFor(CloudIdentity::cloudIDs(&service, localIDs));
    ASSERT_EQ(cloudIDs.size(), qsizetype(assets.size()));
    QHash<QString, Asset> byCloudID;
    for (const Asset& asset : assets)
        byCloudID.insert(cloudIDs.value(asset.localIdentifier), asset);

    // The bursts the script says it wrote.
    QFile manifest(root + QStringLiteral("-bursts.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QJsonArray bursts
        = QJsonDocument::fromJson(manifest.readAll()).object().value(QStringLiteral("bursts")).toArray();
    ASSERT_FALSE(bursts.isEmpty());
    QSet<QString> burstFrames;
    for (const QJsonValue& burst : bursts) {
        std::vector<double> times;
        for (const QJsonValue& frame : burst.toArray()) {
            const QString path = QDir(root).filePath(frame.toString());
            burstFrames.insert(QFileInfo(path).absoluteFilePath());
            const auto asset
                = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.path == path; });
            ASSERT_NE(asset, assets.end()) << frame.toString().toStdString();
            ASSERT_TRUE(asset->creationDate);
            times.push_back(*asset->creationDate);
        }
        // Frames a fraction of a second apart keep their order and stay apart.
        ASSERT_GE(times.size(), 3u);
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
            EXPECT_LT(times[i] - times[i - 1], 3.0) << "frame " << i;
        }
    }

    // The exporter's file: a feature row for every photo of the library, and no other.
    const std::optional<SyncFile::Payload> features = SyncFile::read(
        QDir(root + QStringLiteral("-shared")).filePath(QStringLiteral("pindlex-exporter-features.pxsync")));
    ASSERT_TRUE(features);
    EXPECT_EQ(features->deviceName, QStringLiteral("Corvellane Exporter"));
    QSet<QString> featureIDs;
    int placed = 0;
    int withCamera = 0;
    for (const SyncFile::Features& row : features->features) {
        SCOPED_TRACE(row.assetID.toStdString());
        featureIDs.insert(row.assetID);
        ASSERT_TRUE(byCloudID.contains(row.assetID)) << "a feature row for no photo of the library";
        const Asset& asset = byCloudID.value(row.assetID);
        EXPECT_EQ(row.measures.size() % MeasurePacking::recordSize, 0);
        const std::map<quint8, float> measures = MeasurePacking::unpack(row.measures);
        EXPECT_GE(measures.size(), 30u);
        ASSERT_TRUE(measures.count(cameraBurst));
        EXPECT_EQ(measures.at(cameraBurst) == 1.0f, burstFrames.contains(asset.path)) << asset.path.toStdString();
        EXPECT_GT(row.sharpness, 0);
        EXPECT_GT(row.exposure, 0);
        EXPECT_FALSE(row.terms.isEmpty());
        const std::optional<AssetMetadata> panel = AssetMetadata::fromJson(row.panel);
        ASSERT_TRUE(panel) << row.panel.toStdString();
        // A place only where the photo says where it was taken.
        EXPECT_EQ(!panel->place.isEmpty(), asset.location.has_value()) << asset.path.toStdString();
        placed += panel->place.isEmpty() ? 0 : 1;
        if (row.isScreenshot)
            EXPECT_TRUE(row.terms.contains(QStringLiteral("screenshot")));
        else
            EXPECT_FALSE(panel->scenes.isEmpty());
        // The exporter's panel replaces what the program reads from the file, so it carries
        // the camera and exposure of the photo's own EXIF, the copied backgrounds' too.
        const std::optional<PhotoFileFacts> facts = PhotoFileFacts::read(asset.path);
        if (!facts || facts->cameraModel.isEmpty())
            continue;
        ++withCamera;
        EXPECT_EQ(panel->camera, facts->cameraMake + u' ' + facts->cameraModel);
        EXPECT_EQ(panel->lens, facts->lensModel.isEmpty() ? std::nullopt : std::optional(facts->lensModel));
        EXPECT_EQ(panel->iso, facts->iso ? std::optional(qint64(*facts->iso)) : std::nullopt);
        const auto near = [](std::optional<double> shown, std::optional<double> read) {
            return shown.has_value() == read.has_value() && (!shown || std::abs(*shown - *read) < 1e-6 * *read);
        };
        EXPECT_TRUE(near(panel->aperture, facts->fNumber));
        EXPECT_TRUE(near(panel->shutter, facts->exposureTime));
        EXPECT_TRUE(near(panel->focalLength, facts->focalLength));
        EXPECT_EQ(panel->flash, facts->flashFired);
    }
    EXPECT_GT(withCamera, 0);
    EXPECT_EQ(featureIDs, QSet<QString>(cloudIDs.begin(), cloudIDs.end()));
    EXPECT_GT(placed, 0);

    // Another installation's ratings, of photos of this library.
    const std::optional<SyncFile::Payload> ratings = SyncFile::read(
        QDir(root + QStringLiteral("-shared")).filePath(QStringLiteral("pindlex-5a3c0de1-ratings.pxsync")));
    ASSERT_TRUE(ratings);
    EXPECT_EQ(ratings->deviceName, QStringLiteral("Studio"));
    ASSERT_FALSE(ratings->ratings.empty());
    for (const SyncFile::Rating& rating : ratings->ratings) {
        EXPECT_TRUE(byCloudID.contains(rating.assetID)) << rating.assetID.toStdString();
        EXPECT_TRUE(rating.isRated);
    }
}

} // namespace
} // namespace corvellane
