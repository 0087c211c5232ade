#include "model/LibraryColumns.h"

#include "model/FilterChoice.h"
#include "model/JudgementJournal.h"
#include "platform/system/ParallelFor.h"

#include <limits>

namespace corvellane {

namespace {

// Photos per piece when matching the whole library: small enough to share
// out, large enough that handing a piece over costs nothing in comparison.
constexpr size_t kAlignGrain = 8192;

} // namespace

void LibraryColumns::setLibrary(SharedAssetList library)
{
    m_all = std::move(library);
    ++m_libraryGeneration;
}

void LibraryColumns::alignRows(const FeatureIndex::Snapshot& features)
{
    // Holding a copy of the index's rows keeps the pointers valid; a new load
    // (or any change to the rows) no longer shares it and aligns anew. Aligned
    // with the whole library, so a change of years or search costs nothing here.
    if (m_rowsLibrary == m_libraryGeneration && m_rowStore.isSharedWith(features.rows))
        return;
    m_rowStore = features.rows;
    const size_t count = size();
    m_rows.assign(count, nullptr);
    // A hundred thousand lookups: shared out over the free pool threads, as
    // the GUI thread waits for them. Only reads of tables nobody writes now.
    if (!m_rowStore.isEmpty())
        parallelRanges(count, kAlignGrain, [this](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                m_rows[i] = m_rowStore.find((*m_all)[i].localIdentifier);
        });
    m_rowsLibrary = m_libraryGeneration;
}

void LibraryColumns::judge(size_t index, const Review* review)
{
    const qint8 grade = qint8(FilterChoice::gradeOf(review));
    if (m_grades[index] != grade) {
        m_grades[index] = grade;
        ++m_gradeRevision;
    }
    m_weights[index] = FilterChoice::weightOf(review);
}

void LibraryColumns::alignJudgements(const QHash<QString, Review*>& reviews)
{
    const size_t count = size();
    const quint64 revision = JudgementJournal::revision();
    bool whole = m_judgedLibrary != m_libraryGeneration;
    if (!whole && revision != m_journalSeen) {
        // The common case, a key press: a few photos to look at again. They
        // are found by a scan of hashes, which costs less than building a
        // table of a hundred thousand identifiers for it.
        std::vector<QString> changed;
        if (JudgementJournal::changesSince(m_journalSeen, changed) && changed.size() <= 64) {
            if (m_hashes.size() != count) {
                m_hashes.resize(count);
                for (size_t i = 0; i < count; ++i)
                    m_hashes[i] = qHash((*m_all)[i].localIdentifier);
            }
            for (const QString& id : changed) {
                const size_t hash = qHash(id);
                for (size_t i = 0; i < count; ++i) {
                    if (m_hashes[i] == hash && (*m_all)[i].localIdentifier == id) {
                        judge(i, reviews.value(id, nullptr));
                        break;
                    }
                }
            }
        } else {
            whole = true;
        }
    } else if (!whole && reviews.size() != m_judgedReviews) {
        // The list of Reviews changed without a change the journal saw.
        whole = true;
    }
    if (whole) {
        if (m_judgedLibrary != m_libraryGeneration)
            m_hashes.clear();
        m_grades.assign(count, qint8(FilterChoice::Grade::unrated));
        m_weights.assign(count, std::numeric_limits<double>::quiet_NaN());
        // Each piece writes only its own photos' entries; the Reviews are
        // only read, and the GUI thread that owns them waits meanwhile.
        if (!reviews.isEmpty())
            parallelRanges(count, kAlignGrain, [this, &reviews](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    const Review* review = reviews.value((*m_all)[i].localIdentifier, nullptr);
                    m_grades[i] = qint8(FilterChoice::gradeOf(review));
                    m_weights[i] = FilterChoice::weightOf(review);
                }
            });
        ++m_gradeRevision;
    }
    m_judgedLibrary = m_libraryGeneration;
    m_journalSeen = revision;
    m_judgedReviews = reviews.size();
}

} // namespace corvellane
