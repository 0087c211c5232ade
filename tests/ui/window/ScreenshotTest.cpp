// Pictures of the screens for review, written only when asked for:
// scripts/screenshots sets CORVELLANE_SCREENSHOT_DIR and CORVELLANE_SAMPLE_LIBRARY.

#include "support/StoreTestSupport.h"

#include "model/FeatureIndex.h"
#include "model/FilterCount.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/Measure.h"
#include "model/MeasurePacking.h"
#include "model/PerfMonitor.h"
#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PairReview.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/imaging/ImagingLibraries.h"
#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Bookmark.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/common/Thumbnail.h"
#include "ui/common/TileGrid.h"
#include "ui/compare/CompareView.h"
#include "ui/cull/CullView.h"
#include "ui/cull/FilmStrip.h"
#include "ui/cull/Loupe.h"
#include "ui/filters/FilterPanel.h"
#include "ui/grid/GridView.h"
#include "ui/metadata/MetadataPanel.h"
#include "ui/pairs/PairView.h"
#include "ui/review/DeletionReview.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cmath>

using namespace corvellane;

namespace {

// The program's dark appearance.
void darken(QWidget& window)
{
    window.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette palette = Appearance::darkPalette();
    window.setPalette(palette);
    for (QWidget* child : window.findChildren<QWidget*>())
        child->setStyle(window.style());
}

class Screenshots : public test::StoreTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("CORVELLANE_SCREENSHOT_DIR");
        photos = qEnvironmentVariable("CORVELLANE_SAMPLE_LIBRARY");
        if (out.isEmpty() || photos.isEmpty())
            GTEST_SKIP() << "scripts/screenshots runs these";
        StoreTest::SetUp();
        ImagingLibraries::initialize("screenshots");
        QDir().mkpath(out);
    }

    QString out;
    QString photos;
};

} // namespace

TEST_F(Screenshots, Grid)
{
    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    settings.setDouble(QStringLiteral("grid.thumb"), 150);
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    ASSERT_GT(library.assetCount(), 20);
    Filters filters(settings);
    filters.setAll(library.sharedAssets());
    FeatureIndex features;
    Focus focus;
    PerfMonitor monitor;

    // A few judgements, straight into the store (the sample library's files stay as they are).
    const auto& assets = library.assets();
    const auto id = [&](size_t i) { return assets[std::min(i, assets.size() - 1)].localIdentifier; };
    Review::rate({id(1), id(4), id(9)}, 5.0, context);
    Review::rate({id(2), id(6), id(11), id(14)}, 3.0, context);
    Review::rate({id(3)}, 1.0, context);
    Review::mark({id(5), id(12)}, true, context);
    processEvents();

    Judgements judgements(context, &library);
    JudgedReviews judged(context, &library);
    GridView grid(&library, &monitor, &filters, &features, &focus, &judgements, &judged, nullptr, &settings);
    darken(grid);
    grid.resize(1280, 720);
    focus.setID(id(2));
    focus.setSelection({id(2), id(3), id(4)});
    grid.show();
    const auto settled = [&] {
        const auto [first, end] = grid.tileGrid()->shownItems();
        for (qsizetype i = first; i < end; ++i) {
            const Thumbnail* tile = grid.thumbnail(grid.visible()[i].localIdentifier);
            if (!tile || !tile->isSettled())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 60000));
    QTest::qWait(400);
    EXPECT_TRUE(grid.grab().save(QDir(out).filePath(QStringLiteral("grid-flat.png"))));

    filters.setOrder(Filters::Order::day);
    focus.setSelection({});
    processEvents();
    grid.tileGrid()->setScrollOffset(grid.tileGrid()->tileLayout().sections().front().rowsTop + 60);
    ASSERT_TRUE(QTest::qWaitFor(settled, 60000));
    QTest::qWait(200);
    EXPECT_TRUE(grid.grab().save(QDir(out).filePath(QStringLiteral("grid-by-day.png"))));
}

TEST_F(Screenshots, DeletionReviewAndCompare)
{
    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    ASSERT_GT(library.assetCount(), 20);
    const auto& assets = library.assets();
    const auto id = [&](size_t i) { return assets[std::min(i, assets.size() - 1)].localIdentifier; };
    Judgements judgements(context, &library);
    JudgedReviews judged(context, &library);
    Review::mark({id(5), id(12), id(13), id(20), id(21)}, true, context);
    Review::rate({id(7)}, 4.0, context);
    Review::rate({id(8)}, 2.0, context);
    processEvents();

    {
        DeletionReview review(&library, &judgements, &judged);
        darken(review);
        review.show(); // at the size it opens at
        QTest::qWait(3000); // the photos arrive from the image manager
        EXPECT_TRUE(review.grab().save(QDir(out).filePath(QStringLiteral("deletion-review.png"))));
    }

    std::vector<Asset> queue(assets.begin() + 6, assets.begin() + std::min<qsizetype>(qsizetype(assets.size()), 16));
    CompareView compare(queue, &library, RootView::ComparePair{queue[1].localIdentifier, queue[2].localIdentifier},
                        QStringLiteral("Library order"), &judgements, &judged, nullptr, &settings);
    darken(compare);
    compare.resize(1280, 720);
    compare.show();
    QTest::qWait(3000);
    EXPECT_TRUE(compare.grab().save(QDir(out).filePath(QStringLiteral("compare.png"))));
    // The strip along the bottom, each photo whole on black.
    EXPECT_TRUE(compare.strip()->grab().save(QDir(out).filePath(QStringLiteral("compare-strip.png"))));
}

TEST_F(Screenshots, CullAndLoupe)
{
    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    settings.setBool(CullView::stripKey, true);
    settings.setBool(CullView::metadataKey, true);
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    ASSERT_GT(library.assetCount(), 20);
    Filters filters(settings);
    filters.setAll(library.sharedAssets());
    FeatureIndex features;
    Focus focus;
    PerfMonitor monitor;
    const auto& assets = library.assets();
    const auto id = [&](size_t i) { return assets[std::min(i, assets.size() - 1)].localIdentifier; };
    Review::rate({id(3), id(5)}, 4.0, context);
    Review::rate({id(4)}, 2.0, context);
    Review::mark({id(6)}, true, context);
    processEvents();

    // The companion exporter's record of the photo shown, as the sample
    // library's shared file carries them, with every section of the panel filled.
    ASSERT_TRUE(Review::upsert(id(4), context, [](Review& r) {
        r.setPanel(QStringLiteral(
            R"({"people":["Ada","Ben"],"pets":["Rex"],"place":["Lisbon","Lisboa","Portugal"],)"
            R"("scenes":["harbour","boat","sky"],"occasion":["holiday"],"words":["CAIS","DO","SODRÉ"],)"
            R"("camera":"X100V","lens":"Fujinon 23mm f/2","iso":200,"aperture":5.6,"shutter":0.002,"focal":23,)"
            R"("flash":true})"));
    }));
    ASSERT_FALSE(context->save());

    focus.setID(id(4));
    Judgements judgements(context, &library);
    JudgedReviews judged(context, &library);
    CullView cull(&library, &filters, &monitor, &features, &focus, &judgements, &judged, nullptr, &settings);
    darken(cull);
    cull.resize(1280, 720);
    cull.show();
    QTest::qWait(3000);
    if (auto* words = cull.metadataPanel()->content()->findChild<QToolButton*>(QStringLiteral("wordsToggle")))
        QTest::mouseClick(words, Qt::LeftButton);
    QTest::qWait(300);
    EXPECT_TRUE(cull.grab().save(QDir(out).filePath(QStringLiteral("cull.png"))));

    // The film strip under the pointer: with "blurry" chosen, the tile hovered
    // shows its sharpness, as the focused one does.
    for (size_t i = 0; i < assets.size(); ++i)
        Review::upsert(assets[i].localIdentifier, context,
                       [&](Review& r) { r.setSharpness(0.12 + 0.5 * double((i * 37) % 100) / 100.0); });
    ASSERT_FALSE(context->save());
    QCoro::waitFor(features.load(context));
    filters.setFeature(Filters::Feature::blurry);
    processEvents();
    QTest::qWait(1500);
    TileGrid* tiles = cull.filmStrip()->tileGrid();
    const qsizetype hovered = std::min<qsizetype>(cull.filmStrip()->index() + 2, tiles->shownItems().second - 1);
    QTest::mouseMove(tiles->viewport(), tiles->tileRect(hovered).center());
    processEvents();
    QTest::qWait(1500);
    EXPECT_EQ(tiles->hoveredTile(), hovered);
    EXPECT_TRUE(cull.filmStrip()->grab().save(QDir(out).filePath(QStringLiteral("film-strip-hover.png"))));

    Loupe loupe(assets[4], &library, QPointF(0.5, 0.4));
    darken(loupe);
    loupe.resize(1100, 680); // as it opens on a 1280 × 720 screen
    loupe.show();
    QTest::qWait(3000);
    EXPECT_TRUE(loupe.grab().save(QDir(out).filePath(QStringLiteral("loupe.png"))));
}

TEST_F(Screenshots, FilterSidebar)
{
    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    ASSERT_GT(library.assetCount(), 20);
    const auto& assets = library.assets();
    const auto id = [&](size_t i) { return assets[std::min(i, assets.size() - 1)].localIdentifier; };
    Review::rate({id(1), id(4), id(9)}, 5.0, context);
    Review::rate({id(2), id(6), id(11), id(14)}, 3.0, context);
    Review::mark({id(5), id(12)}, true, context);
    // Analysis values as the exporter would leave them, until the sample library carries its own.
    for (size_t i = 0; i < assets.size(); ++i) {
        Review::upsert(assets[i].localIdentifier, context, [&](Review& r) {
            const double wave = double((i * 37) % 100) / 100.0;
            r.setSharpness(wave);
            r.setExposure(1.0 - wave / 2);
            r.setFaces(i % 4 == 0 ? 1 : 0);
            r.setEyesClosed(i % 16 == 0 ? 1 : 0);
            r.setIsScreenshot(i % 30 == 7);
            std::vector<std::pair<quint8, float>> values;
            for (const Measure& m : Measure::all())
                values.emplace_back(m.code,
                                    m.kind == Measure::Kind::flag ? float((i + m.code) % 5 == 0)
                                                                  : float(std::sin(double(i * m.code))));
            r.setMeasures(MeasurePacking::pack(values));
        });
    }
    ASSERT_FALSE(context->save());
    processEvents();
    Filters filters(settings);
    filters.setAll(library.sharedAssets());
    FeatureIndex features;
    QCoro::waitFor(features.load(context));
    filters.setGrades({Filters::Grade::three, Filters::Grade::five});
    filters.setFeature(Filters::Feature::blurry);
    // A measure chosen, so its slider shows.
    for (const Measure& m : Measure::all())
        if (m.kind == Measure::Kind::continuous) {
            filters.setMeasure(m.code);
            break;
        }

    FilterPanel panel(library, filters, features, settings, context);
    darken(panel);
    panel.resize(240, 760);
    panel.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.tally().total > 0 && !panel.count().isCounting(); }, 10000));
    processEvents();
    EXPECT_TRUE(panel.grab().save(QDir(out).filePath(QStringLiteral("filter-sidebar.png"))));
}

TEST_F(Screenshots, PairReview)
{
    Settings settings(QStringLiteral("corvellane-screenshots-") + QUuid::createUuid().toString(QUuid::Id128));
    settings.setString(FolderPhotoService::folderKey, Bookmark::make(photos)->toJson());
    FolderPhotoService service(settings, folder.filePath(QStringLiteral("photos.catalog")));
    PhotoLibrary library(&service);
    QCoro::waitFor(library.start());
    ASSERT_GT(library.assetCount(), 20);

    // The sample library's bursts, found the way the toolbar's button finds them.
    Similarity similarity;
    QCoro::waitFor(similarity.computeFingerprints(library.assets(), &library, context));
    processEvents();
    ASSERT_FALSE(similarity.groups().isEmpty()) << "the sample library holds bursts";
    settings.setInt(PairReview::minimumSizeKey, 2);

    Focus focus;
    Judgements judgements(context, &library);
    PairView pairs(&similarity, &focus, &judgements, &settings);
    darken(pairs);
    pairs.resize(1280, 720);
    pairs.show();
    processEvents();
    ASSERT_EQ(pairs.page(), PairView::Page::duel);
    // One duel in, so the header counts and the leader has moved.
    QTest::keyClick(&pairs, Qt::Key_Right);
    QTest::qWait(3000);
    EXPECT_TRUE(pairs.grab().save(QDir(out).filePath(QStringLiteral("pair-review.png"))));

    pairs.resize(640, 720); // narrow: the photos stand one above the other
    QTest::qWait(1500);
    EXPECT_TRUE(pairs.grab().save(QDir(out).filePath(QStringLiteral("pair-review-stacked.png"))));
}
