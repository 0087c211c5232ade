#pragma once

#include "support/StoreTestSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/MeasurePacking.h"
#include "model/Review.h"
#include "platform/system/Settings.h"

#include <QVBoxLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace corvellane::test {

// A real store of Reviews carrying measure values, the index loaded from it,
// the filter model over settings of the test's own, and a host window for
// the sidebar pieces.
class MeasureWidgetTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        settings->remove(QStringLiteral("features.pinned"));
        settings->remove(QStringLiteral("features.expanded"));
        settings->remove(QStringLiteral("features.known"));
        settings->remove(QStringLiteral("library.measure"));
        settings->remove(QStringLiteral("library.measureRanges"));
        settings->remove(QStringLiteral("library.feature"));
        filters = std::make_unique<Filters>(*settings);
        host.resize(260, 700);
        hostLayout = new QVBoxLayout(&host);
    }

    // One photo with the given values, saved at once.
    void add(std::vector<std::pair<quint8, float>> records)
    {
        Review* review = context->insert(std::make_unique<Review>(QStringLiteral("photo-%1").arg(++m_photos)));
        review->setMeasures(MeasurePacking::pack(records));
        ASSERT_FALSE(context->save());
    }
    // Photos that make each code available: continuous ones spread over
    // 0...1 (lower is better only for "low light"), flags set.
    void addSpread(std::initializer_list<quint8> codes, int photos = 10)
    {
        for (int i = 0; i < photos; ++i) {
            std::vector<std::pair<quint8, float>> records;
            for (const quint8 code : codes) {
                const Measure* m = Measure::byCode(code);
                records.emplace_back(code, m->kind == Measure::Kind::flag ? 1.0f : float(i) / float(photos - 1));
            }
            add(records);
        }
    }
    void load() { QCoro::waitFor(features.load(context)); }

    QString application = QStringLiteral("test-measures-")
        + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(application);
    std::unique_ptr<Filters> filters;
    FeatureIndex features;
    QWidget host;
    QVBoxLayout* hostLayout = nullptr;

private:
    int m_photos = 0;
};

} // namespace corvellane::test
