// One drag step of the chosen measure's slider over 100,000 photos, all on
// the GUI thread as the sidebar does it: the pointer move reaches the range
// slider, the new range is written to the filter model (and its settings),
// the visible list is applied anew (the range keys a new list), and the
// measure slider is painted. Every Review carries all 38 measures, loaded
// into the feature index from a real store.

#include "BenchSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/JudgementSchema.h"
#include "model/Measure.h"
#include "model/MeasurePacking.h"
#include "model/Review.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/CapturingLogSink.h"
#include "platform/system/Log.h"
#include "platform/system/Settings.h"
#include "ui/filters/MeasureSlider.h"
#include "ui/filters/RangeSlider.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>

using namespace corvellane;

namespace {

// Drives a real MeasureSlider with synthetic mouse events and splits the cost of each step into
// write, apply and paint. One World, built before the benchmarks start, holds everything they
// share. Its constructor creates an empty store, fills it through SQLite and reopens it, so that
// the FeatureIndex loads its rows the normal way; the Review objects stay in memory and carry only
// ratings and marks. Each mouse move changes the Filters through the slider, and apply() then
// gives the list for the new range. Both orders run on the same World, so each run first sets its
// own order and range.
constexpr int kPhotos = 100'000;
const quint8 kMeasure = 1; // "overall aesthetics", higher is better

[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "MeasureSliderBench: %s %s\n", what, qPrintable(detail));
    std::exit(1);
}

// Members are destroyed in reverse order, and the code depends on it: host goes first and takes
// the slider with it, while the filters, features and settings that the slider was given still
// exist. The container closes before the temporary folder is removed.
struct World
{
    World()
    {
        if (!folder.isValid())
            fail("no temporary folder");
        const QString path = folder.filePath(QStringLiteral("corvellane.store"));
        StoreError error;
        // Opened only to create the tables. The returned container is dropped at the end of this
        // condition, before SQLite opens the same file below.
        if (!ModelContainer::open(JudgementSchema::schema(), {path, false}, &error))
            fail("cannot create the store", error.message);

        // The rows go in through plain SQLite: the store's own layout, filled fast.
        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            fail("cannot open", path);
        // A single transaction around all the inserts; without it each row would be a commit of
        // its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO \"Review\" (\"assetID\", \"measures\") VALUES (?, ?)", -1, &insert,
                               nullptr)
            != SQLITE_OK)
            fail("cannot prepare", QString::fromUtf8(sqlite3_errmsg(db)));
        // A fixed seed, so identifiers, scores and ratings repeat from run to run. Everything
        // draws from this one generator, so an added or moved draw changes all the rows after it.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<float> score(-1.f, 1.f);
        std::uniform_real_distribution<double> unit(0, 1);
        auto list = std::make_shared<AssetList>();
        list->reserve(kPhotos);
        std::vector<std::pair<quint8, float>> records;
        for (int i = 0; i < kPhotos; ++i) {
            const quint64 a = rng();
            const quint64 b = rng();
            // Spreads all 128 random bits over the UUID's fields: the first three take a's 32, 16
            // and 16 bits from the top down, the last eight take b's bytes.
            const QUuid uuid(uint(a >> 32), ushort(a >> 16), ushort(a), uchar(b >> 56), uchar(b >> 48), uchar(b >> 40),
                             uchar(b >> 32), uchar(b >> 24), uchar(b >> 16), uchar(b >> 8), uchar(b));
            Asset asset;
            asset.localIdentifier = uuid.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/L0/001");
            // Photos lie ten minutes apart in ascending order, so the last, i = 99,999, comes
            // about 694 days after the first.
            asset.creationDate = 1.5e9 + i * 600.0;
            list->push_back(asset);

            records.clear();
            // Flags get 0 or 1, other measures a score from -1 to 1 kept to three decimals:
            // 0.12345 becomes 123.45, rounds to 123 and is stored as 0.123.
            for (const Measure& m : Measure::all())
                records.emplace_back(m.code,
                                     m.kind == Measure::Kind::flag ? float(rng() & 1)
                                                                   : std::round(score(rng) * 1000.f) / 1000.f);
            const QByteArray id = asset.localIdentifier.toUtf8();
            const QByteArray blob = MeasurePacking::pack(records);
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 2, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                fail("cannot insert", QString::fromUtf8(sqlite3_errmsg(db)));
            // A stepped statement must be reset before new values can be bound to it in the next
            // turn.
            sqlite3_reset(insert);

            // Judgements as a culled library has them: most rated, a few marked.
            Review& review = reviewStore.emplace_back(asset.localIdentifier);
            if (unit(rng) < 0.7) {
                review.setWeight(unit(rng) * 5);
                review.setIsRated(true);
            }
            review.setMarkedForDeletion(unit(rng) < 0.05);
            reviews.insert(asset.localIdentifier, &review);
        }
        // The statement has to be finalized before sqlite3_close, which refuses to close a
        // connection that still has one.
        sqlite3_finalize(insert);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("cannot commit");
        sqlite3_close(db);

        container = ModelContainer::open(JudgementSchema::schema(), {path, false}, &error);
        if (!container)
            fail("cannot reopen the store", error.message);
        QCoro::waitFor(features.load(container->mainContext()));
        if (features.rows().size() != kPhotos)
            fail("the index holds too few rows");

        filters = std::make_unique<Filters>(settings);
        // The settings have a fixed name, so ranges are emptied here before the list is set,
        // whatever an earlier run left there.
        filters->clear();
        filters->setMeasureRanges({});
        filters->setAll(list);
        filters->setMeasure(kMeasure);

        // The sidebar's column width.
        host.resize(230, 200);
        auto* layout = new QVBoxLayout(&host);
        slider = new MeasureSlider(*filters, features, settings);
        layout->addWidget(slider);
        layout->addStretch(1);
        host.show();
        // Lets the show and layout events run, so that the width checked next is the laid-out one.
        QApplication::processEvents();
        if (!slider->hasSlider() || slider->slider()->width() < 100)
            fail("the measure slider is not shown");
    }

    QTemporaryDir folder;
    std::unique_ptr<ModelContainer> container;
    Settings settings{QStringLiteral("bench-measure-slider")};
    // A deque, because emplace_back leaves its existing elements where they are: the map below
    // keeps pointers to them.
    std::deque<Review> reviewStore;
    QHash<QString, Review*> reviews;
    FeatureIndex features;
    std::unique_ptr<Filters> filters;
    QWidget host;
    MeasureSlider* slider = nullptr;
};

std::unique_ptr<World> theWorld;

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Imitates a left-button drag as Qt reports it: a move names no button but has the left one held,
// a release names the left one with none held. sendEvent returns only after the widget has handled
// the event, which lets the caller time the handler.
void mouse(QWidget* widget, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, {});
    QApplication::sendEvent(widget, &event);
}

// The drag of the upper handle: each step moves the pointer one point, back
// and forth over a stretch of the track, so every step is a new range. The
// argument picks the order: 0 as in library, 1 by the chosen measure (the
// visible list sorted anew at every step).
void BM_MeasureDragStep(benchmark::State& state)
{
    World& w = *theWorld;
    w.filters->setOrder(state.range(0) == 0 ? Filters::Order::library : Filters::Order::measure);
    RangeSlider* control = w.slider->slider();
    w.filters->setMeasureRanges({{kMeasure, {-1, 0.6}}});
    w.filters->apply(w.reviews, w.features);
    // Read after the range is set, since the press must land on the upper handle where it stands
    // at 0.6.
    const QPointF grip = control->geometryNow().upperMarker().center();
    mouse(control, QEvent::MouseButtonPress, grip);
    QImage canvas(w.slider->size(), QImage::Format_ARGB32_Premultiplied);

    double writeUs = 0;
    double applyUs = 0;
    double paintUs = 0;
    qsizetype shown = 0;
    int step = 0;
    for (auto _ : state) {
        // Offsets form a triangle from the grip: steps 1, 39, 40, 41 and 79 give -1, -39, -40, -39
        // and -1, then step 0 gives 0. Neighbouring steps always differ by one point, and no drift
        // builds up because each is measured from the grip.
        step = (step + 1) % 80;
        const double dx = -double(step < 40 ? step : 80 - step);
        const auto start = Clock::now();
        mouse(control, QEvent::MouseMove, grip + QPointF(dx, 0));
        const auto written = Clock::now();
        shown = w.filters->apply(w.reviews, w.features).size();
        const auto applied = Clock::now();
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        w.slider->render(&painter);
        // Ends the painting before the clock is read, so that the paint time covers all of it.
        painter.end();
        const auto painted = Clock::now();
        state.SetIterationTime(microseconds(start, painted) / 1e6);
        writeUs += microseconds(start, written);
        applyUs += microseconds(written, applied);
        paintUs += microseconds(applied, painted);
    }
    mouse(control, QEvent::MouseButtonRelease, grip);
    // The three parts are averaged over the iterations, while "shown" is the list size of the last
    // step alone.
    const double n = double(state.iterations());
    state.counters["writeUs"] = writeUs / n;
    state.counters["applyUs"] = applyUs / n;
    state.counters["paintUs"] = paintUs / n;
    state.counters["shown"] = double(shown);
    state.SetLabel(state.range(0) == 0 ? "as in library" : "by chosen measure");
}
BENCHMARK(BM_MeasureDragStep)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    bench::WidgetHost host(argc, argv);
    theWorld = std::make_unique<World>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWorld.reset(); // before the application goes
    return 0;
}
