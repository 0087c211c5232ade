#pragma once

#include "StoreTestSupport.h"
#include "TestPhotos.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/PerfMonitor.h"
#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Settings.h"
#include "ui/CullView.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace corvellane::test {

// A cull view over a library held in memory and a store file of its own,
// with every collaborator real; the timing log is captured.
class CullFixture : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        previousSink = Log::setSink(log);
    }
    void TearDown() override
    {
        view.reset();
        processEvents();
        Log::setSink(previousSink);
        StoreTest::TearDown();
    }

    static QString idOf(int n) { return QStringLiteral("P%1/L0/001").arg(n, 4, 10, QLatin1Char('0')); }

    // `count` photos of 4000 × 3000 oldest first; `perYear` a year from 2020 on.
    void makeLibrary(int count, int perYear = 100000)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = folder.filePath(QStringLiteral("missing-%1.jpg").arg(i));
            asset.pixelWidth = 4000;
            asset.pixelHeight = 3000;
            const QDate year(2020 + i / perYear, 6, 1);
            asset.creationDate = QDateTime(year, QTime(12, 0), Qt::UTC).toSecsSinceEpoch() + double(i);
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        filters->setAll(library.sharedAssets());
    }

    // Real JPEG files for the photos, so images arrive.
    void makeJpegLibrary(int count, int width = 640, int height = 480)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset = writeTestPhoto(folder.filePath(QStringLiteral("photo-%1.jpg").arg(i)), width, height,
                                         QColor::fromHsv((i * 37) % 360, 200, 200));
            asset.localIdentifier = idOf(i);
            asset.pixelWidth = width;
            asset.pixelHeight = height;
            asset.creationDate = 1700000000.0 + i;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        filters->setAll(library.sharedAssets());
    }

    void makeView(bool show = true)
    {
        judgements = std::make_unique<Judgements>(context, &library);
        view = std::make_unique<CullView>(&library, filters.get(), &monitor, &features, &focus, judgements.get(), nullptr,
                                          settings.get());
        view->resize(1200, 800);
        if (!show)
            return;
        view->show();
        QApplication::setActiveWindow(view.get());
        processEvents();
    }

    bool key(int keyCode, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, keyCode, modifiers, text);
        const bool handled = view->handleKey(&event);
        processEvents();
        return handled;
    }
    bool type(QChar c) { return key(Qt::Key_unknown, QString(c)); }

    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }

    // A judgement made elsewhere (another device, through the sync).
    void rateElsewhere(const QStringList& ids, double value)
    {
        Review::rate(ids, value, context);
        processEvents();
    }

    // The library takes the stars of every stored Review, as once they were
    // mirrored; what it was asked so far is forgotten.
    void libraryHoldsStoredStars()
    {
        for (Review* stored : context->fetchAll<Review>().objects)
            library.setRating(int(stored->stars()), stored->assetID());
        settle();
        service.performed.clear();
    }

    QString currentID()
    {
        const auto photo = view->current();
        return photo ? photo->localIdentifier : QString();
    }

    void settle()
    {
        QCoro::waitFor(library.writesSettled());
        processEvents();
    }
    std::map<QString, std::vector<int>> ratingsWritten()
    {
        settle();
        std::map<QString, std::vector<int>> written;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& rating : request.ratings)
                written[rating.localIdentifier].push_back(rating.stars);
        return written;
    }
    std::map<QString, std::vector<bool>> marksWritten()
    {
        settle();
        std::map<QString, std::vector<bool>> written;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& edit : request.albums) {
                for (const QString& id : edit.add)
                    written[id].push_back(true);
                for (const QString& id : edit.remove)
                    written[id].push_back(false);
            }
        return written;
    }
    QStringList keyLines() const
    {
        QStringList lines;
        for (const QString& line : log->lines(u"timing"))
            if (line.startsWith(QStringLiteral("EVENT key ")))
                lines << line.mid(6);
        return lines;
    }
    QStringList focusLines() const
    {
        QStringList lines;
        for (const QString& line : log->lines(u"timing"))
            if (line.startsWith(QStringLiteral("EVENT fullscreen focus ")))
                lines << line.mid(23);
        return lines;
    }

    QString application = QStringLiteral("test-cull-")
        + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(application);
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    PerfMonitor monitor{[] { return 0.0; }, [] { return std::optional<quint64>(); }, false};
    std::unique_ptr<Filters> filters = std::make_unique<Filters>(*settings);
    FeatureIndex features;
    Focus focus;
    std::unique_ptr<CullView> view;
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

} // namespace corvellane::test
