#pragma once

#include "model/FeatureIndex.h"
#include "platform/photos/PhotoChange.h"

#include <QHash>
#include <QString>

#include <vector>

namespace corvellane {

class Review;

// What the filters read of each photo, as arrays in library order: its row
// of analysis values, its grade and the weight that orders it. Looking photos
// up by identifier in the index and the Reviews on every draw cost more than
// all the rest, so the arrays are kept and brought up to date only where
// something changed. GUI thread only.
class LibraryColumns
{
public:
    // The whole library, oldest first; every array is made anew at the next alignment.
    void setLibrary(SharedAssetList library);
    const SharedAssetList& library() const { return m_all; }
    size_t size() const { return m_all ? m_all->size() : 0; }
    const Asset& asset(size_t index) const { return (*m_all)[index]; }

    // Points each photo at its row of `features` (null: no analysis values).
    void alignRows(const FeatureIndex::Snapshot& features);
    // Brings every photo's grade and weight up to date with `reviews`, which
    // holds the judgement record of every photo that has one.
    void alignJudgements(const QHash<QString, Review*>& reviews);

    const std::vector<const FeatureIndex::Row*>& rows() const { return m_rows; }
    // The index's rows the row pointers point into.
    const FeatureIndex::RowTable& rowStore() const { return m_rowStore; }
    const std::vector<qint8>& grades() const { return m_grades; } // Grade values
    const std::vector<double>& weights() const { return m_weights; } // NaN: no rating to order by
    // Counts up whenever some photo's grade changed.
    quint64 gradeRevision() const { return m_gradeRevision; }

private:
    void judge(size_t index, const Review* review);

    SharedAssetList m_all;
    std::vector<const FeatureIndex::Row*> m_rows;
    FeatureIndex::RowTable m_rowStore;
    std::vector<qint8> m_grades;
    std::vector<double> m_weights;
    std::vector<size_t> m_hashes; // of the identifiers, made when first needed
    // setLibrary counts up; alignments remember the count they were made for.
    quint64 m_libraryGeneration = 0;
    quint64 m_rowsLibrary = ~quint64(0);
    quint64 m_judgedLibrary = ~quint64(0);
    quint64 m_journalSeen = 0;
    qsizetype m_judgedReviews = -1;
    quint64 m_gradeRevision = 0;
};

} // namespace corvellane
