#pragma once

#include "StoreTestSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/PerfMonitor.h"
#include "model/Review.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"
#include "ui/GridView.h"

#include <QScrollBar>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace corvellane::test {

// A grid over a library held in memory and a store file of its own, with
// every collaborator real; the confirmations are answered by the test.
class GridFixture : public StoreTest
{
protected:
    static QString idOf(int n) { return QStringLiteral("P%1/L0/001").arg(n, 4, 10, QLatin1Char('0')); }

    // `count` photos, `perDay` a day, oldest first, from 2024-03-01 noon UTC.
    void makeLibrary(int count, int perDay = 1000)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(i);
            asset.creationDate = 1709294400.0 + 86400.0 * (i / perDay) + i;
            service.addAsset(asset);
        }
        QCoro::waitFor(library.start());
        filters->setAll(library.sharedAssets());
    }

    void makeGrid(int viewportWidth = 685, double thumb = 140)
    {
        settings->setDouble(QStringLiteral("grid.thumb"), thumb);
        judgements = std::make_unique<Judgements>(context, &library);
        grid = std::make_unique<GridView>(&library, &monitor, filters.get(), &features, &focus, judgements.get(), nullptr,
                                          settings.get());
        grid->setConfirm([this](const GridView::Confirmation& question) {
            questions.push_back(question);
            if (duringQuestion)
                duringQuestion();
            return answer;
        });
        grid->resize(800, 600);
        grid->show();
        setViewportWidth(viewportWidth);
        processEvents();
    }

    void setViewportWidth(int width)
    {
        TileGrid* tiles = grid->tileGrid();
        grid->resize(width + (tiles->width() - tiles->viewport()->width()), grid->height());
        processEvents();
    }

    bool key(int keyCode, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, keyCode, modifiers, text);
        const bool handled = grid->handleKey(&event);
        processEvents();
        return handled;
    }
    bool type(QChar c) { return key(Qt::Key_unknown, QString(c)); }

    void clickTile(const QString& id, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const qsizetype index = indexOf(id);
        ASSERT_GE(index, 0);
        grid->tileGrid()->centreOn(index);
        QTest::mouseClick(grid->tileGrid()->viewport(), Qt::LeftButton, modifiers,
                          grid->tileGrid()->tileRect(index).center());
        processEvents();
    }

    qsizetype indexOf(const QString& id)
    {
        const auto& list = grid->visible();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].localIdentifier == id)
                return i;
        return -1;
    }

    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }

    void rate(const QString& id, double value, bool marked = false)
    {
        Review* r = Review::upsert(id, context, [&](Review& x) {
            x.set(value);
            x.setMarkedForDeletion(marked);
        });
        ASSERT_TRUE(r);
        ASSERT_FALSE(context->save());
        processEvents();
    }

    // Every rating and deletion-album change the library has written, in order.
    void settle()
    {
        QCoro::waitFor(library.writesSettled());
        processEvents();
    }
    std::map<QString, int> ratingsWritten()
    {
        settle();
        std::map<QString, int> written;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& rating : request.ratings)
                written[rating.localIdentifier] = rating.stars;
        return written;
    }
    std::map<QString, bool> marksWritten()
    {
        settle();
        std::map<QString, bool> written;
        for (const PhotoChangeRequest& request : service.performed)
            for (const auto& edit : request.albums) {
                for (const QString& id : edit.add)
                    written[id] = true;
                for (const QString& id : edit.remove)
                    written[id] = false;
            }
        return written;
    }

    QString application = QStringLiteral("test-grid-")
        + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(application);
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    PerfMonitor monitor{[] { return 0.0; }, [] { return std::optional<quint64>(); }, false};
    std::unique_ptr<Filters> filters = std::make_unique<Filters>(*settings);
    FeatureIndex features;
    Focus focus;
    std::unique_ptr<GridView> grid;
    bool answer = true;
    std::function<void()> duringQuestion;
    std::vector<GridView::Confirmation> questions;
};

} // namespace corvellane::test
