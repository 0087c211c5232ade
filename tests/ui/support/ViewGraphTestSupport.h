#pragma once

#include "support/StoreTestSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/PerfMonitor.h"
#include "model/Review.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "platform/photos/MemoryPhotoService.h"
#include "platform/system/Settings.h"

#include <QKeyEvent>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <vector>

namespace corvellane::test {

// What a library view stands on, every part real: a library held in memory,
// a store file of its own, the filters over a settings suite of the test's
// own, the measures, the focus, the judgements and a quiet performance monitor.
class ViewGraphFixture : public StoreTest
{
protected:
    // `suite` starts the settings suite's name; the test's name ends it.
    explicit ViewGraphFixture(const char* suite)
        : application(QString::fromLatin1(suite)
                      + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
    }

    static QString idOf(int n) { return QStringLiteral("P%1/L0/001").arg(n, 4, 10, QLatin1Char('0')); }

    // The photos added to the service so far become the library and the filters' list.
    void startLibrary()
    {
        QCoro::waitFor(library.start());
        filters->setAll(library.sharedAssets());
    }

    void makeJudgements()
    {
        judgements = std::make_unique<Judgements>(context, &library);
        judged = std::make_unique<JudgedReviews>(context, &library);
    }

    // One key press, handled by `view` as the window would hand it on.
    template<class View>
    bool keyTo(View& view, int keyCode, const QString& text, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyPress, keyCode, modifiers, text);
        const bool handled = view.handleKey(&event);
        processEvents();
        return handled;
    }

    Review* review(const QString& id)
    {
        auto found = context->fetchWhere<Review>(Review::AssetID, id);
        return found.objects.empty() ? nullptr : found.objects.front();
    }

    void settle()
    {
        QCoro::waitFor(library.writesSettled());
        processEvents();
    }
    // Every rating and deletion-album change the library has written, in order.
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

    QString application;
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(application);
    MemoryPhotoService service;
    PhotoLibrary library{&service};
    std::unique_ptr<Judgements> judgements;
    std::unique_ptr<JudgedReviews> judged;
    PerfMonitor monitor{[] { return 0.0; }, [] { return std::optional<quint64>(); }, false};
    std::unique_ptr<Filters> filters = std::make_unique<Filters>(*settings);
    FeatureIndex features;
    Focus focus;
};

} // namespace corvellane::test
