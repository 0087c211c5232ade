// The filter model over 100,000 photos that each have a Review and a row of
// all 38 measures: the visible list from its cache and after a change of
// setting (every order), rebuilding base, the counts (snapshot on the GUI
// thread, counting on a worker), the content search, and a plain std::sort
// of the same list by date as the reference.

#include "model/Filters.h"
#include "model/Measure.h"
#include "model/Review.h"
#include "platform/system/Settings.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>

using namespace corvellane;

namespace {

constexpr int kPhotos = 100'000;

struct Fixture
{
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    Settings settings{QStringLiteral("bench-filters")};
    SharedAssetList library;
    std::deque<Review> reviewStore;
    QHash<QString, Review*> reviews;
    FeatureIndex::Snapshot index;
    FeatureIndex::Slots measureSlots;
    QHash<QString, QString> terms;
    std::unique_ptr<Filters> filters;

private:
    Fixture()
    {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<float> score(-1.f, 1.f);
        std::uniform_real_distribution<double> unit(0, 1);
        const char* words[]
            = {"beach", "dog", "sunset", "person", "outdoor", "café", "l’été", "mountain", "city", "car"};

        for (const Measure& m : Measure::all()) {
            measureSlots.insert(m.code, Measure::slotOf(m.code));
            index.available.push_back(m);
            FeatureIndex::Stat stat;
            stat.count = kPhotos;
            stat.min = -1;
            stat.max = 1;
            stat.defaultThreshold = m.kind == Measure::Kind::flag ? 0 : (m.higherIsBetter ? -0.8 : 0.8);
            index.stats.emplace(m.code, stat);
        }

        auto list = std::make_shared<AssetList>();
        list->reserve(kPhotos);
        const double start = 1.5e9;
        for (int i = 0; i < kPhotos; ++i) {
            const quint64 a = rng();
            const quint64 b = rng();
            const QUuid uuid(uint(a >> 32), ushort(a >> 16), ushort(a), uchar(b >> 56), uchar(b >> 48), uchar(b >> 40),
                             uchar(b >> 32), uchar(b >> 24), uchar(b >> 16), uchar(b >> 8), uchar(b));
            const QString key = uuid.toString(QUuid::WithoutBraces).toUpper();
            Asset asset;
            asset.localIdentifier = key + QStringLiteral("/L0/001");
            // Mostly in library order, with stragglers, as an import leaves them.
            asset.creationDate = start + i * 600.0 + (unit(rng) < 0.1 ? unit(rng) * 1e7 : 0);
            list->push_back(asset);

            Review& review = reviewStore.emplace_back(asset.localIdentifier);
            if (unit(rng) < 0.7) {
                review.setWeight(unit(rng) * 5);
                review.setIsRated(true);
            }
            review.setMarkedForDeletion(unit(rng) < 0.05);
            reviews.insert(asset.localIdentifier, &review);

            FeatureIndex::Row& row = index.rows[asset.localIdentifier];
            row.sharpness = unit(rng);
            row.exposure = unit(rng);
            row.faces = qint64(rng() % 4);
            row.eyesClosed = row.faces > 0 && unit(rng) < 0.2 ? 1 : 0;
            row.isScreenshot = unit(rng) < 0.02;
            row.values.assign(Measure::count, 0);
            for (size_t slot = 0; slot < Measure::count; ++slot)
                row.values[slot] = Measure::all()[slot].kind == Measure::Kind::flag ? float(rng() & 1) : score(rng);

            terms.insert(key,
                         QString::fromUtf8(words[rng() % 10]) + u' ' + QString::fromUtf8(words[rng() % 10]) + u' '
                             + QString::fromUtf8(words[rng() % 10]) + u' ' + QString::fromUtf8(words[rng() % 10]));
        }
        library = list;
        index.terms = terms;
        for (auto it = terms.cbegin(); it != terms.cend(); ++it)
            index.foldedTerms.insert(it.key(), ContentSearch::fold(it.value()));
        filters = std::make_unique<Filters>(settings);
        filters->clear();
        filters->setAll(library);
        filters->adoptTerms(terms);
    }
};

const quint8 kMeasure = Measure::all().front().code;

void reset(Filters& filters)
{
    filters.clear();
    filters.setThreshold(Filters::defaultThreshold);
}

// Every draw: the ordered list is cached; the grades are filtered anew.
void BM_ApplyCached(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setOrder(Filters::Order::best);
    f.filters->setGrades({Filters::Grade::three, Filters::Grade::four, Filters::Grade::five});
    f.filters->apply(f.reviews, f.index, f.measureSlots);
    qsizetype shown = 0;
    for (auto _ : state)
        shown = f.filters->apply(f.reviews, f.index, f.measureSlots).size();
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_ApplyCached)->Unit(benchmark::kMillisecond);

// The first draw after a change of setting: filter and order anew.
void BM_ApplyAfterChange(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const Filters::Order order = FilterChoice::allOrders()[size_t(state.range(0))];
    reset(*f.filters);
    f.filters->setOrder(order);
    if (order == Filters::Order::measure)
        f.filters->setMeasure(kMeasure);
    f.filters->setGrades({Filters::Grade::three, Filters::Grade::four, Filters::Grade::five});
    bool flip = false;
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new threshold keys a new list; its write to the settings is not the list's cost.
        flip = !flip;
        f.filters->setThreshold(flip ? 0.6 : 0.7);
        state.ResumeTiming();
        shown = f.filters->apply(f.reviews, f.index, f.measureSlots).size();
    }
    state.SetLabel(FilterChoice::rawValue(order).toStdString());
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_ApplyAfterChange)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void BM_Rebuild(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setFromYear(2018);
    for (auto _ : state)
        f.filters->rebuild();
    state.counters["base"] = double(f.filters->baseIDs().size());
    reset(*f.filters);
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond);

// The first draw after a rebuild: rows and grades are matched to the new base
// once, then filtered and ordered.
void BM_ApplyAfterRebuild(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setOrder(Filters::Order::best);
    f.filters->setGrades({Filters::Grade::three, Filters::Grade::four, Filters::Grade::five});
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.filters->rebuild();
        state.ResumeTiming();
        shown = f.filters->apply(f.reviews, f.index, f.measureSlots).size();
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_ApplyAfterRebuild)->Unit(benchmark::kMillisecond);

// The first draw after the library changed: every photo is matched to its
// row and its Review again.
void BM_ApplyAfterNewLibrary(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setOrder(Filters::Order::best);
    f.filters->setGrades({Filters::Grade::three, Filters::Grade::four, Filters::Grade::five});
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.filters->setAll(f.library);
        state.ResumeTiming();
        shown = f.filters->apply(f.reviews, f.index, f.measureSlots).size();
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_ApplyAfterNewLibrary)->Unit(benchmark::kMillisecond);

// The GUI thread's part of a recount: the snapshot.
void BM_TallyInput(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setMeasure(kMeasure);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.filters->tallyInput(f.reviews, f.index, f.measureSlots));
}
BENCHMARK(BM_TallyInput)->Unit(benchmark::kMillisecond);

// A rating key: one Review's stars change between two calls.
void rateOne(Fixture& f, bool flip)
{
    Review& review = f.reviewStore[f.reviewStore.size() / 2];
    review.setWeight(flip ? 5.0 : 1.0);
    review.setIsRated(true);
    f.filters->noteReviewsChanged();
}

// The same after a Review changed: its grade is read anew.
void BM_TallyInputAfterReviewChange(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setMeasure(kMeasure);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        rateOne(f, flip = !flip);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.filters->tallyInput(f.reviews, f.index, f.measureSlots));
    }
}
BENCHMARK(BM_TallyInputAfterReviewChange)->Unit(benchmark::kMillisecond);

// The draw after a rating key, grades filtered: the cached order stays.
void BM_ApplyAfterRating(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setOrder(Filters::Order::best);
    f.filters->setGrades({Filters::Grade::three, Filters::Grade::four, Filters::Grade::five});
    f.filters->apply(f.reviews, f.index, f.measureSlots);
    bool flip = false;
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rateOne(f, flip = !flip);
        state.ResumeTiming();
        shown = f.filters->apply(f.reviews, f.index, f.measureSlots).size();
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_ApplyAfterRating)->Unit(benchmark::kMillisecond);

// The worker's part: the counting itself, which touches only the snapshot.
void BM_Tally(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    f.filters->setMeasure(kMeasure);
    f.filters->setGrades({Filters::Grade::four, Filters::Grade::five});
    const Filters::TallyInput input = f.filters->tallyInput(f.reviews, f.index, f.measureSlots);
    qint64 total = 0;
    for (auto _ : state)
        total = FilterTally::count(input).total;
    state.counters["total"] = double(total);
    reset(*f.filters);
}
BENCHMARK(BM_Tally)->Unit(benchmark::kMillisecond);

// The matching on the worker, over 100,000 folded term texts.
void BM_Search(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    const QHash<QString, QString>& terms = f.filters->terms();
    qsizetype found = 0;
    for (auto _ : state)
        found = ContentSearch::search(QStringLiteral("L'ÉTÉ"), terms).size();
    state.counters["found"] = double(found);
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// Folding the term texts once when a new index is adopted (GUI thread).
void BM_AdoptTerms(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    for (auto _ : state)
        f.filters->adoptTerms(f.terms);
}
BENCHMARK(BM_AdoptTerms)->Unit(benchmark::kMillisecond);

// The same from an index load, which folded the texts on its worker.
void BM_AdoptTermsFromIndex(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    reset(*f.filters);
    for (auto _ : state)
        f.filters->adoptTerms(f.index);
}
BENCHMARK(BM_AdoptTermsFromIndex)->Unit(benchmark::kMillisecond);

// The reference: a plain sort of the same 100,000 photos by date.
void BM_StdSortByDate(benchmark::State& state)
{
    Fixture& f = Fixture::instance();
    std::vector<const Asset*> items;
    for (const Asset& asset : *f.library)
        items.push_back(&asset);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<const Asset*> copy = items;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end(),
                  [](const Asset* a, const Asset* b) { return *a->creationDate > *b->creationDate; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdSortByDate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Keeps the bench's settings out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture::instance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
