/*
 * Saves reviews to a store, loads them into a feature index and checks the rows, search terms and
 * statistics that come out. The first tests cover the pure parts on their own: the cut at the
 * worst tenth, the histogram, the shared row table and the reading of one value. The rest go
 * through a fixture in which reviews are added, saved and then loaded. A load works partly on a
 * worker and publishes a new snapshot with the next revision, unless a newer load has begun or the
 * read fails.
 */
#include "platform/system/LogCapture.h"
#include "support/StoreTestSupport.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/MeasurePacking.h"
#include "model/Review.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <limits>

namespace corvellane {
namespace {

using test::StoreTest;

constexpr float indexNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float indexInf = std::numeric_limits<float>::infinity();

// Expands pairs of count and value, so {5, 0.1f} gives five times 0.1. It does not sort, so the
// runs must be written in ascending order for tenthCut().
std::vector<float> repeated(std::initializer_list<std::pair<int, float>> runs)
{
    std::vector<float> values;
    for (const auto& [count, value] : runs)
        values.insert(values.end(), size_t(count), value);
    return values;
}

TEST(FeatureIndexTenthCutTest, Cases)
{
    struct Case
    {
        const char* name;
        std::vector<float> sorted;
        bool higherIsBetter;
        float expected;
    };
    // With 100 values a tenth is 10 and twice that is 20. In 5 x 0.1, 40 x 0.2, 55 x 0.9 the tenth
    // worst is 0.2, but 45 values are that bad or worse; 45 exceeds 20, so the cut steps back to
    // 0.1. With 5 and 15 the sum is exactly 20 and the cut stays at 0.2. When nothing is worse
    // than the tied value, there is nowhere to step back to.
    const Case cases[] = {
        {"no values", {}, true, 0},
        {"fewer than ten: the worst, higher better", {1, 2, 3, 4, 5, 6, 7, 8, 9}, true, 1},
        {"fewer than ten: the worst, lower better", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 9},
        {"ties past twice the tenth step back", repeated({{5, 0.1f}, {40, 0.2f}, {55, 0.9f}}), true, 0.1f},
        {"ties but nothing worse", repeated({{45, 0.2f}, {55, 0.9f}}), true, 0.2f},
        {"ties within twice the tenth keep the cut", repeated({{5, 0.1f}, {15, 0.2f}, {80, 0.9f}}), true, 0.2f},
        {"lower better steps back to the next larger", repeated({{55, 0.1f}, {40, 0.8f}, {5, 0.9f}}), false, 0.9f},
        {"one tie group under k=1 never steps back", repeated({{1, 0.1f}, {8, 0.2f}}), true, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison is right here: in the cases with values the cut is one of them, not a
        // computed mean.
        EXPECT_EQ(FeatureIndex::tenthCut(c.sorted, c.higherIsBetter), c.expected);
    }
}

TEST(FeatureIndexHistogramTest, BinsAndEdges)
{
    auto bins = FeatureIndex::histogram(std::vector<float>{0, 0.5f, 1}, 0, 1);
    ASSERT_EQ(bins.size(), 24u);
    std::vector<qint64> expected(24, 0);
    // The middle value falls in bin 11, not 12, which fits scaling by 23: 0.5 x 23 is 11.5, cut to
    // 11, and 1 x 23 is exactly the last bin.
    expected[0] = expected[11] = expected[23] = 1;
    EXPECT_EQ(bins, expected);

    // Values past the bounds count in the edge bins; non-finite ones nowhere.
    bins = FeatureIndex::histogram(std::vector<float>{-5, 7, indexInf, indexNaN}, 0, 1);
    std::fill(expected.begin(), expected.end(), 0);
    // The -5 goes to the first bin and the 7 to the last. Infinity is left out and not treated as
    // a very large value.
    expected[0] = expected[23] = 1;
    EXPECT_EQ(bins, expected);

    // No range: all equal, reversed, or a bound that is not a number.
    EXPECT_TRUE(FeatureIndex::histogram(std::vector<float>{0.5f, 0.5f}, 0.5f, 0.5f).empty());
    EXPECT_TRUE(FeatureIndex::histogram(std::vector<float>{0.5f}, 1, 0).empty());
    EXPECT_TRUE(FeatureIndex::histogram(std::vector<float>{0.5f}, indexNaN, 1).empty());

    // max - min overflows a single; the bins must still be sound.
    const float big = std::numeric_limits<float>::max();
    // The range is twice the largest float, which would be infinite in single precision. The zero
    // must still land in the middle, as 0.5 did above.
    bins = FeatureIndex::histogram(std::vector<float>{-big, 0, big}, -big, big);
    std::fill(expected.begin(), expected.end(), 0);
    expected[0] = expected[11] = expected[23] = 1;
    EXPECT_EQ(bins, expected);
}

// A held snapshot must never see a later change: copies share rows until
// one is written, and a row keeps its address in every copy that holds it.
TEST(FeatureIndexRowTableTest, CopiesShareUntilWrittenAndLaterBlocksWin)
{
    using RowTable = FeatureIndex::RowTable;
    // "b" stands in both blocks with 2 and 3. The later block wins and the identifier counts once,
    // so the table has two rows.
    std::vector<RowTable::Block> blocks(2);
    blocks[0].ids = {QStringLiteral("a"), QStringLiteral("b")};
    const auto withSharpness = [](double sharpness) {
        FeatureIndex::Row row;
        row.sharpness = sharpness;
        return row;
    };
    blocks[0].rows = {withSharpness(1), withSharpness(2)};
    blocks[1].ids = {QStringLiteral("b")};
    blocks[1].rows = {withSharpness(3)};
    const RowTable table = RowTable::fromBlocks(std::move(blocks));
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.find(QStringLiteral("b"))->sharpness, 3.0);
    EXPECT_FALSE(table.find(QStringLiteral("z")));
    EXPECT_TRUE(RowTable::fromBlocks({}).isEmpty());

    // This address is kept across the writes to the copy, to prove that the original row is
    // neither moved nor changed.
    const FeatureIndex::Row* a = table.find(QStringLiteral("a"));
    RowTable copy = table;
    EXPECT_TRUE(copy.isSharedWith(table));
    // Writing through the subscript separates the copy from the table; with an unknown identifier,
    // as in the next line, it also adds a row.
    copy[QStringLiteral("a")].sharpness = 9;
    copy[QStringLiteral("c")].sharpness = 4;
    EXPECT_FALSE(copy.isSharedWith(table));
    EXPECT_EQ(table.find(QStringLiteral("a")), a);
    EXPECT_EQ(a->sharpness, 1.0);
    EXPECT_FALSE(table.contains(QStringLiteral("c")));
    EXPECT_EQ(copy.find(QStringLiteral("a"))->sharpness, 9.0);
    EXPECT_EQ(copy.size(), 3);
}

TEST(FeatureIndexRowTest, ValueIsAbsentOutsideAndForNonFinite)
{
    FeatureIndex::Row empty;
    // A row without measures has no slots at all, so even slot 0 must read as absent.
    EXPECT_FALSE(empty.value(0));

    FeatureIndex::Row row;
    row.values = std::vector<float>(38, indexNaN);
    row.values[0] = 0.25f;
    row.values[1] = indexInf;
    row.values[2] = -indexInf;
    EXPECT_EQ(row.value(0), 0.25f);
    EXPECT_FALSE(row.value(1));
    EXPECT_FALSE(row.value(2));
    EXPECT_FALSE(row.value(3));
    // Slot 38 is one past the last of the 38; it and -1 must give no value and not read outside
    // the vector.
    EXPECT_FALSE(row.value(38));
    EXPECT_FALSE(row.value(-1));
}

// Gives each test its own index and captured log. Reviews go through add(), save() and load() in
// that order, since a load reads the Review table.
class FeatureIndexTest : public StoreTest
{
protected:
    // Without records no measures are set at all. The context owns the review; the returned
    // pointer lets a test set further fields before saving.
    Review* add(const QString& id, std::vector<std::pair<quint8, float>> records = {})
    {
        Review* review = context->insert(std::make_unique<Review>(id));
        if (!records.empty())
            review->setMeasures(MeasurePacking::pack(records));
        return review;
    }
    void save() { ASSERT_FALSE(context->save()); }
    void load() { QCoro::waitFor(index.load(context)); }

    FeatureIndex index;
    LogCapture log;
};

TEST_F(FeatureIndexTest, StartsEmptyWithSlotsFromTheCatalogue)
{
    EXPECT_EQ(index.revision(), 0);
    EXPECT_EQ(index.generation(), 0u);
    EXPECT_TRUE(index.rows().isEmpty() && index.terms().isEmpty() && index.stats().empty()
                && index.available().empty());
    ASSERT_EQ(index.measureSlots().size(), 38);
    // The slot of a measure is its position in the catalogue, not its code. The fallback of -1
    // makes a missing code fail, where a default of 0 would pass for slot 0.
    for (size_t slot = 0; slot < Measure::all().size(); ++slot)
        EXPECT_EQ(index.measureSlots().value(Measure::all()[slot].code, -1), int(slot));
}

TEST_F(FeatureIndexTest, RowsAndTermsFollowTheReviews)
{
    const QString uuid = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
    // The suffix after the UUID matters: rows are looked up by the full identifier, terms by the
    // UUID alone. Of the two codes, only 1 is in the catalogue.
    add(uuid + "/L0/001", {{1, 0.2f}, {30, 9.0f}})->setSearchTerms(QStringLiteral("beach dog"));
    add(QStringLiteral("terms-only"))->setSearchTerms(QStringLiteral("Café L’Été"));
    add(QStringLiteral("sharp"))->setSharpness(0.5);
    add(QStringLiteral("nothing"));
    add(QStringLiteral("screenshot"))->setIsScreenshot(true);
    save();

    QSignalSpy changed(&index, &FeatureIndex::revisionChanged);
    load();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(index.revision(), 1);

    EXPECT_EQ(index.terms(), (QHash<QString, QString>{{uuid, "beach dog"}, {"terms-only", "Café L’Été"}}));
    // Folded on the worker exactly as the filter model folds.
    EXPECT_EQ(index.snapshot()->foldedTerms,
              (QHash<QString, QString>{{uuid, ContentSearch::fold("beach dog")},
                                       {"terms-only", ContentSearch::fold("Café L’Été")}}));
    // The measured photo, the sharp one and the screenshot. Search terms alone do not earn a
    // review a row.
    EXPECT_EQ(index.rows().size(), 3);
    EXPECT_FALSE(index[QStringLiteral("terms-only")]);
    EXPECT_FALSE(index[QStringLiteral("nothing")]);
    ASSERT_TRUE(index[QStringLiteral("screenshot")]);
    EXPECT_TRUE(index[QStringLiteral("screenshot")]->isScreenshot);

    const FeatureIndex::Row* measured = index[uuid + "/L0/001"];
    ASSERT_TRUE(measured);
    // One known value is enough for the full width of 38 slots, with the others reading as absent.
    ASSERT_EQ(measured->values.size(), 38u);
    EXPECT_EQ(measured->value(0), 0.2f);
    for (int slot = 1; slot < 38; ++slot)
        EXPECT_FALSE(measured->value(slot)) << slot;
    EXPECT_FALSE(index.stats().contains(30)); // not catalogued

    const FeatureIndex::Row* sharp = index[QStringLiteral("sharp")];
    ASSERT_TRUE(sharp);
    EXPECT_EQ(sharp->sharpness, 0.5);
    // No measures were stored, so the vector stays empty even though the row exists.
    EXPECT_TRUE(sharp->values.empty());
    EXPECT_FALSE(sharp->value(0));
}

TEST_F(FeatureIndexTest, StatisticsDefaultThresholdsAndAvailability)
{
    // Code 1: 0..0.9 spread; code 4: all 0.5; code 42 (flag): 0 and 1; code 23: lower better.
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("p%1").arg(i), {{1, float(i) / 10}, {4, 0.5f}, {42, float(i % 2)}, {23, float(i)}});
    save();
    load();

    const auto& stats = index.stats();
    ASSERT_EQ(stats.size(), 4u);
    const FeatureIndex::Stat& spread = stats.at(1);
    EXPECT_EQ(spread.count, 10);
    EXPECT_EQ(spread.min, 0.0f);
    EXPECT_EQ(spread.max, 0.9f);
    // A tenth of ten values is one, so the threshold is the single worst value, here the 0 of the
    // first photo.
    EXPECT_EQ(spread.defaultThreshold, 0.0);
    ASSERT_EQ(spread.histogram.size(), 24u);
    EXPECT_EQ(spread.histogram[0], 1);
    EXPECT_EQ(spread.histogram[23], 1);

    EXPECT_EQ(stats.at(23).defaultThreshold, 9.0); // the worst is the largest

    const FeatureIndex::Stat& flat = stats.at(4);
    EXPECT_EQ(flat.count, 10);
    EXPECT_EQ(flat.min, 0.5f);
    EXPECT_EQ(flat.max, 0.5f);
    EXPECT_EQ(flat.defaultThreshold, 0.5);
    // The smallest and largest value are equal, which leaves no range to divide into bins.
    EXPECT_TRUE(flat.histogram.empty());

    const FeatureIndex::Stat& flag = stats.at(42);
    EXPECT_EQ(flag.count, 10);
    EXPECT_EQ(flag.defaultThreshold, 0.0);
    // A flag gets no histogram although its values do range from 0 to 1.
    EXPECT_TRUE(flag.histogram.empty());

    std::vector<quint8> available;
    for (const Measure& m : index.available())
        available.push_back(m.code);
    EXPECT_EQ(available, (std::vector<quint8>{1, 23, 42})); // catalogue order, the flat one left out
}

TEST_F(FeatureIndexTest, NonFiniteAndMalformedValuesStayOutOfStatistics)
{
    add(QStringLiteral("a"), {{1, 0.1f}, {2, indexNaN}, {3, indexInf}});
    add(QStringLiteral("b"), {{1, 0.9f}, {2, 0.4f}, {3, -indexInf}, {77, 1.0f}});
    QByteArray partial = MeasurePacking::pack({{1, 0.5f}, {2, 0.6f}});
    // Two bytes begin a third record but cannot hold its value. The two complete records before
    // them must still be read.
    partial.append("\x03\x01", 2);
    add(QStringLiteral("c"))->setMeasures(partial);
    add(QStringLiteral("d"))->setMeasures(QByteArray("\x01\x02\x03", 3)); // too short for a value, still a row
    save();
    load();

    ASSERT_EQ(index.rows().size(), 4);
    EXPECT_FALSE(index[QStringLiteral("a")]->value(1));
    // Code 3 sits in slot 2. The raw vector keeps the infinity; only value() hides it.
    EXPECT_TRUE(std::isinf(index[QStringLiteral("a")]->values[2])); // kept as stored, read as missing
    EXPECT_FALSE(index[QStringLiteral("a")]->value(2));
    EXPECT_EQ(index[QStringLiteral("c")]->value(1), 0.6f);
    EXPECT_EQ(index[QStringLiteral("d")]->values.size(), 38u);

    const auto& stats = index.stats();
    // From a, b and c; the row of d has no value.
    EXPECT_EQ(stats.at(1).count, 3);
    EXPECT_EQ(stats.at(1).min, 0.1f);
    EXPECT_EQ(stats.at(1).max, 0.9f);
    // The 0.4 of b and the 0.6 of c; the NaN of a does not count.
    EXPECT_EQ(stats.at(2).count, 2);
    EXPECT_FALSE(stats.contains(3)); // only infinities
    EXPECT_FALSE(stats.contains(77));

    const QStringList lines = log->lines(u"features");
    // One line sums up the whole load. The partial blobs are c and d, the unknown record is code
    // 77, and the infinities are the two under code 3. The NaN is not among them.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("2 blobs with a trailing partial record")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("1 records of unknown measures"));
    EXPECT_TRUE(lines[0].contains("2 infinite values"));
}

TEST_F(FeatureIndexTest, OnlyTheLastOfOverlappingLoadsIsPublished)
{
    add(QStringLiteral("first"), {{1, 0.3f}});
    save();
    // The first load has read its one row and waits on its worker until the
    // second has begun: finished sooner, it would rightly publish first.
    QSemaphore read;
    QSemaphore go;
    // Signals that the rows are read, then holds the worker until the test lets it go on.
    index.loadRead = [&read, &go] {
        read.release();
        go.acquire();
    };
    QCoro::Task<> earlier = index.load(context);
    // Cleared before the second load starts, which would otherwise wait at the gate too.
    index.loadRead = nullptr;
    // Only after this is "second" added, so the earlier load cannot contain it.
    read.acquire();
    add(QStringLiteral("second"), {{1, 0.7f}});
    save();
    QCoro::Task<> later = index.load(context);
    // The generation counts loads begun, whereas the revision checked below counts loads
    // published.
    EXPECT_EQ(index.generation(), 2u);
    go.release();
    // The newer load is awaited first and the stale one after it, so a wrong publication would
    // come last and show.
    QCoro::waitFor(later);
    QCoro::waitFor(earlier);
    processEvents();

    EXPECT_EQ(index.revision(), 1);
    EXPECT_EQ(index.rows().size(), 2);
}

TEST_F(FeatureIndexTest, HeldSnapshotOutlivesTheNextLoad)
{
    add(QStringLiteral("one"), {{1, 0.3f}});
    save();
    load();
    const std::shared_ptr<const FeatureIndex::Snapshot> held = index.snapshot();
    add(QStringLiteral("two"), {{1, 0.7f}});
    save();
    load();

    EXPECT_EQ(index.revision(), 2);
    EXPECT_EQ(index.rows().size(), 2);
    EXPECT_EQ(held->revision, 1);
    // The second load replaced the index's snapshot and left this one with its single row.
    EXPECT_EQ(held->rows.size(), 1);
    EXPECT_TRUE(held->row(QStringLiteral("one")));
}

TEST_F(FeatureIndexTest, FailedReadKeepsThePreviousIndex)
{
    add(QStringLiteral("one"), {{1, 0.3f}})->setSearchTerms(QStringLiteral("tree"));
    save();
    load();
    ASSERT_EQ(index.revision(), 1);
    // Drops the lines of the successful load, so the count below covers only the failing one.
    log->clear();

    // Removing the table makes the next read fail while the store itself stays open.
    rawSql("DROP TABLE Review");
    QSignalSpy changed(&index, &FeatureIndex::revisionChanged);
    load();

    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(index.revision(), 1);
    EXPECT_EQ(index.rows().size(), 1);
    EXPECT_EQ(index.terms().size(), 1);
    EXPECT_EQ(index.available().size(), 0u); // one value: no range
    EXPECT_EQ(index.stats().size(), 1u);
    const QStringList lines = log->lines(u"features");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("keeping the previous feature index"));
}

TEST_F(FeatureIndexTest, LoadWithoutAStoreChangesNothing)
{
    QCoro::waitFor(index.load(nullptr));
    // A null context ends the load with one log line and no new revision.
    EXPECT_EQ(index.revision(), 0);
    EXPECT_EQ(log->lines(u"features").size(), 1);
}

} // namespace
} // namespace corvellane
