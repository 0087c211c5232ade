/*
 * Turns the library into the list of photos to show, in three stages that are redone only when
 * their own inputs change. rebuild narrows the library by year and search matches and notes each
 * kept photo's library position. apply then filters those positions by feature and measure and
 * sorts them, caching the result under a text key, and last narrows the cached list by grade under
 * a second key. Call rebuild again whenever the library changes, because apply uses the noted
 * positions as indexes into the columns.
 */
#include "model/VisibleList.h"

#include "model/LibraryColumns.h"
#include "platform/system/Trace.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace corvellane {

namespace {

using Feature = FilterChoice::Feature;
using Order = FilterChoice::Order;

constexpr double infinity = std::numeric_limits<double>::infinity();

// The fewest digits that read back as the same double, so different values get different text in
// the cache key: 0.1 gives "0.1", but 0.1 + 0.2 gives "0.30000000000000004".
QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Local midnight opening a calendar year, in seconds since 1970; a year the
// calendar cannot hold lies before or after every photo.
double startOfYear(int year)
{
    const QDate date(year, 1, 1);
    // The calendar has no year 0, so that year takes the -infinity branch: as a lower bound it
    // admits every dated photo.
    if (!date.isValid())
        return year <= 0 ? -infinity : infinity;
    // startOfDay gives the first moment that exists on that day, also where a clock change skips
    // midnight.
    return double(date.startOfDay().toMSecsSinceEpoch()) / 1000.0;
}

// Positions in the library, ordered by the choice's order (ties in library order).
void sortPositions(const FilterChoice& choice, const LibraryColumns& columns, std::vector<int>& positions,
                   int measureSlot)
{
    // Photos without a value form a second group that always goes last; the
    // key is never NaN, so the comparison stays a strict weak order.
    struct Keyed
    {
        bool missing;
        double key;
        int position;
    };
    // Stays false for blurry, dark and worst, which put the lowest value first.
    bool descending = false;
    const std::vector<const FeatureIndex::Row*>& rows = columns.rows();
    const auto rowAt = [&rows](int position) { return rows[size_t(position)]; };
    std::vector<Keyed> keyed;
    keyed.reserve(positions.size());
    const auto keyAll = [&](auto keyOf) {
        for (const int position : positions) {
            const auto [missing, key] = keyOf(position);
            keyed.push_back({missing, key, position});
        }
    };
    switch (choice.order) {
    case Order::library:
        // The positions arrive rising, so leaving them alone is already library order.
        return;
    case Order::day:
        descending = true;
        keyAll([&columns](int position) {
            const Asset& a = columns.asset(size_t(position));
            const bool missing = !a.creationDate || std::isnan(*a.creationDate);
            return std::pair(missing, missing ? 0.0 : *a.creationDate);
        });
        break;
    case Order::blurry:
    case Order::dark: {
        const bool blurry = choice.order == Order::blurry;
        keyAll([&rowAt, blurry](int position) {
            const FeatureIndex::Row* row = rowAt(position);
            const double value = row ? (blurry ? row->sharpness : row->exposure) : 0;
            // A value of 0 or below counts as missing, as does a photo without a row. Such photos
            // go last instead of leading as the blurriest or darkest.
            return value > 0 ? std::pair(false, value) : std::pair(true, 0.0);
        });
        break;
    }
    case Order::eyes:
        descending = true;
        keyAll([&rowAt](int position) {
            const FeatureIndex::Row* row = rowAt(position);
            // Unlike the other orders, a photo without a row is not missing here but counts as 0
            // closed eyes, tying with analysed photos that have none.
            return std::pair(false, row ? double(row->eyesClosed) : 0.0);
        });
        break;
    case Order::best:
    case Order::worst: {
        descending = choice.order == Order::best;
        const std::vector<double>& weights = columns.weights();
        keyAll([&weights](int position) {
            const double weight = weights[size_t(position)];
            return std::isnan(weight) ? std::pair(true, 0.0) : std::pair(false, weight);
        });
        break;
    }
    case Order::measure: {
        const Measure* active = choice.activeMeasure();
        // Without an active measure, or without a slot to read it from, the library order stays.
        if (!active || measureSlot < 0)
            return;
        // The poorest values come first: ascending where higher is better, descending where lower
        // is better.
        descending = !active->higherIsBetter;
        keyAll([&rowAt, measureSlot](int position) {
            const FeatureIndex::Row* row = rowAt(position);
            const std::optional<float> value = row ? row->value(measureSlot) : std::nullopt;
            return value ? std::pair(false, double(*value)) : std::pair(true, 0.0);
        });
        break;
    }
    }
    // Positions rise with the library order, so breaking ties by position is
    // the stable order without a stable sort's extra buffer.
    std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
        // Tested before the direction is applied, so missing photos go last in both directions.
        // Descending, with key 5 at position 0, none at 1, 9 at 2 and 5 at 3, the result is 2, 0,
        // 3, 1.
        if (a.missing != b.missing)
            return b.missing;
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        return a.position < b.position;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        positions[i] = keyed[i].position;
}

} // namespace

// The base starts as an empty list, not a null pointer, so it can be read before the first
// rebuild.
VisibleList::VisibleList()
    : m_base{nullptr, std::make_shared<const std::vector<const Asset*>>()}
{
}

void VisibleList::rebuild(const FilterChoice& choice, const LibraryColumns& columns,
                          const std::optional<QSet<QString>>& matches)
{
    // Year bounds as instants: one comparison per photo instead of a calendar lookup.
    const bool bounded = choice.fromYear > FilterChoice::openFromYear || choice.toYear < FilterChoice::openToYear;
    const double lower = choice.fromYear > FilterChoice::openFromYear ? startOfYear(choice.fromYear) : -infinity;
    // The upper bound is the start of the following year and is itself excluded: toYear 2020 keeps
    // dates before the start of 2021. The sum is formed only below the largest int, so it cannot
    // overflow.
    const double upper = choice.toYear < FilterChoice::openToYear
        ? (choice.toYear >= std::numeric_limits<int>::max() ? infinity : startOfYear(choice.toYear + 1))
        : infinity;

    const SharedAssetList& all = columns.library();
    auto items = std::make_shared<std::vector<const Asset*>>();
    QStringList ids;
    std::vector<int> baseIndex;
    if (all) {
        items->reserve(all->size());
        baseIndex.reserve(all->size());
        ids.reserve(qsizetype(all->size()));
        for (const Asset& asset : *all) {
            const int allIndex = int(&asset - all->data());
            if (bounded) {
                // With either bound set, a photo without a usable date is dropped; with both open
                // it stays.
                if (!asset.creationDate || std::isnan(*asset.creationDate))
                    continue;
                const double date = *asset.creationDate;
                if (date < lower || date >= upper)
                    continue;
            }
            // No set means no search, while an empty set lets nothing through. Only the first 36
            // characters are looked up, so the set has to hold identifiers cut to that length.
            if (matches && !matches->contains(asset.localIdentifier.left(36)))
                continue;
            items->push_back(&asset);
            ids.append(asset.localIdentifier);
            baseIndex.push_back(allIndex);
        }
    }
    // The three lists run in parallel: entry i of each belongs to the same photo. The asset
    // pointers lead into the library, which is why it is stored beside them.
    m_baseIndex = std::move(baseIndex);
    m_base = Photos{all, std::move(items)};
    m_baseIDs = std::move(ids);
    ++m_baseStamp;
    m_cacheKey.clear();
}

VisibleList::Photos VisibleList::apply(const FilterChoice& choice, LibraryColumns& columns, qsizetype reviewCount,
                                       const FeatureIndex::Snapshot& features, const FeatureIndex::Slots& measureSlots)
{
    const Measure* active = choice.activeMeasure();
    // The range can depend on the features, so it is worked out before the key and becomes part of
    // it.
    const FilterChoice::Range activeRange = active ? choice.range(*active, features) : FilterChoice::Range{};
    // Everything the filtered and sorted list is cached by. It holds the number of reviews, not
    // their weights, so a changed weight alone leaves the best and worst orders as they are.
    // Grades are left to the second key below.
    const QString key = QString::number(m_baseStamp) + u'|' + FilterChoice::rawValue(choice.feature) + u'|'
        + shortest(choice.threshold) + u'|' + FilterChoice::rawValue(choice.order) + u'|'
        + (choice.measure ? QString::number(*choice.measure) : QStringLiteral("-")) + u'|'
        + (active ? shortest(activeRange.lower) + QStringLiteral("...") + shortest(activeRange.upper) : QString())
        + u'|' + QString::number(reviewCount) + u'|' + QString::number(features.revision);

    if (key != m_cacheKey) {
        // Has to run before the rows are read, here and in sortPositions, as both index them by
        // library position.
        columns.alignRows(features);
        const std::vector<const FeatureIndex::Row*>& rows = columns.rows();
        const double threshold = choice.threshold;
        // A measure without a slot gives -1, which switches its filter off rather than hiding
        // every photo.
        const int slot = active ? measureSlots.value(active->code, -1) : -1;
        // Dropping photos without a row here is what lets the cases below use the row pointer
        // unchecked.
        const bool needsRow = choice.feature != Feature::any || slot >= 0;
        std::vector<int> positions; // in the library
        positions.reserve(m_baseIndex.size());
        for (const int index : m_baseIndex) {
            const FeatureIndex::Row* row = rows[size_t(index)];
            if (needsRow && !row)
                continue;
            switch (choice.feature) {
            case Feature::any:
                break;
            case Feature::blurry:
                // Zero means no value, as in the sort. With a threshold of 0.3, 0.2 passes, while
                // 0 and 0.3 do not.
                if (!(row->sharpness > 0 && row->sharpness < threshold))
                    continue;
                break;
            case Feature::dark:
                if (!(row->exposure > 0 && row->exposure < threshold))
                    continue;
                break;
            case Feature::eyes:
                if (row->eyesClosed <= 0)
                    continue;
                break;
            case Feature::screenshots:
                if (!row->isScreenshot)
                    continue;
                break;
            }
            if (slot >= 0) {
                const std::optional<float> value = row->value(slot);
                if (!value)
                    continue;
                // A flag passes above one half; other measures pass within the range, both ends
                // included.
                const bool passes = active->kind == Measure::Kind::flag
                    ? *value > 0.5f
                    : activeRange.lower <= double(*value) && double(*value) <= activeRange.upper;
                if (!passes)
                    continue;
            }
            positions.push_back(index);
        }

        const auto since = std::chrono::steady_clock::now();
        sortPositions(choice, columns, positions, slot);
        Trace::report("filters.sort", since);

        // A new vector is made each time, so lists handed out earlier keep their contents.
        auto photos = std::make_shared<std::vector<const Asset*>>();
        photos->reserve(positions.size());
        for (const int position : positions)
            photos->push_back(&columns.asset(size_t(position)));
        m_cached = Photos{m_base.library, std::move(photos)};
        m_cachedPositions = std::move(positions);
        m_cacheKey = key;
        // Stands for the whole text key in the grade key below, which then needs to compare
        // numbers only.
        ++m_cacheGeneration;
    }

    if (choice.grades.empty())
        return m_cached;
    quint32 chosenMask = 0;
    // One bit for each grade, moved up by 2 so that values from -2 give a valid shift. Values 4
    // and 5 would set bits 6 and 7, a mask of 192; a photo of grade 3 tests bit 5, which is 32,
    // and is left out.
    for (const FilterChoice::Grade grade : choice.grades)
        chosenMask |= quint32(1) << (int(grade) + 2);
    const std::tuple<quint64, quint32, quint64> visibleKey(m_cacheGeneration, chosenMask, columns.gradeRevision());
    // A grade change reaches only this stage, so the list is filtered again without being sorted
    // again.
    if (visibleKey == m_visibleKey && m_visible.items)
        return m_visible;
    auto visible = std::make_shared<std::vector<const Asset*>>();
    const std::vector<const Asset*>& cached = *m_cached.items;
    const std::vector<qint8>& grades = columns.grades();
    // The cached photos and positions run in parallel, and walking them in order keeps the sort.
    for (size_t i = 0; i < m_cachedPositions.size(); ++i) {
        if (chosenMask & (quint32(1) << (grades[size_t(m_cachedPositions[i])] + 2)))
            visible->push_back(cached[i]);
    }
    m_visible = Photos{m_cached.library, std::move(visible)};
    m_visibleKey = visibleKey;
    return m_visible;
}

} // namespace corvellane
