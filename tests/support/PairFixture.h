#pragma once

#include "support/StoreTestSupport.h"
#include "support/WaitUntil.h"

#include "model/Focus.h"
#include "model/Review.h"
#include "model/Series.h"
#include "photos/Judgements.h"
#include "photos/PairReview.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"

#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace corvellane::test {

// A store file, a library in memory and the judging object over both, with
// helpers to store bursts of photos named "<burst>-<n>".
class PairFixture : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        library.setDelays(5, 5);
        judgements = std::make_unique<Judgements>(context, &library);
    }

    static QString idOf(const QString& burst, int n) { return QStringLiteral("%1-%2").arg(burst).arg(n); }

    // Photos for the bursts, added before the library starts.
    void addPhotos(const QString& burst, int count, QSize pixels = {4000, 3000})
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(burst, i);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(asset.localIdentifier);
            asset.creationDate = 1'700'000'000.0 + i;
            asset.pixelWidth = pixels.width();
            asset.pixelHeight = pixels.height();
            service.addAsset(asset);
        }
    }
    void startLibrary() { QCoro::waitFor(library.start()); }

    Series* storeBurst(const QString& burst, int count)
    {
        QStringList members;
        for (int i = 0; i < count; ++i)
            members.append(idOf(burst, i));
        Series* series = context->insert(std::make_unique<Series>(members));
        EXPECT_FALSE(context->save());
        return series;
    }

    Review* reviewOf(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }
    // The star rating the library holds once its writes have landed.
    int libraryRating(const QString& id)
    {
        QCoro::waitFor(library.writesSettled());
        return service.find(id)->rating;
    }
    // The photo leaves the library, and the library sees it go.
    void removeFromLibrary(const QString& id)
    {
        service.removeAsset(id);
        library.reload();
        ASSERT_TRUE(waitUntil([&] { return library.asset(id) == nullptr; }));
    }

    Settings settings{QStringLiteral("test-pairs-") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    Focus focus;
    std::unique_ptr<Judgements> judgements;
};

} // namespace corvellane::test
