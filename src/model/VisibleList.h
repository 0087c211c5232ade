#pragma once

#include "model/FeatureIndex.h"
#include "model/FilterChoice.h"
#include "platform/photos/PhotoChange.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace corvellane {

class LibraryColumns;

// The photos a FilterChoice shows, in its order: the library narrowed by
// years and search (base), then by condition and measure, ordered (kept in a
// one-entry cache), then by grade on every call so a new rating shows at once
// without re-sorting. GUI thread only.
class VisibleList
{
public:
    // Photos of one library snapshot, by pointer into it; keeps the snapshot
    // alive so the list stays valid after the library is handed over anew.
    struct Photos
    {
        SharedAssetList library;
        std::shared_ptr<const std::vector<const Asset*>> items;

        qsizetype size() const { return items ? qsizetype(items->size()) : 0; }
        bool isEmpty() const { return size() == 0; }
        const Asset& operator[](qsizetype i) const { return *(*items)[size_t(i)]; }
    };

    VisibleList();

    // Narrows the library of `columns` by the years of `choice` and by
    // `matches` (identifier keys; none: no search) into base.
    void rebuild(const FilterChoice& choice, const LibraryColumns& columns,
                 const std::optional<QSet<QString>>& matches);
    const Photos& base() const { return m_base; }
    const QStringList& baseIDs() const { return m_baseIDs; }
    // Base's photos as positions in the library.
    const std::vector<int>& basePositions() const { return m_baseIndex; }
    // Counts up with every rebuild.
    qint64 baseStamp() const { return m_baseStamp; }

    // The visible list. `columns` must hold the current judgements; its rows
    // are aligned with `features` here when the list is made anew.
    // `reviewCount` is the number of Reviews the judgements came from.
    Photos apply(const FilterChoice& choice, LibraryColumns& columns, qsizetype reviewCount,
                 const FeatureIndex::Snapshot& features, const FeatureIndex::Slots& measureSlots);

private:
    Photos m_base;
    QStringList m_baseIDs;
    std::vector<int> m_baseIndex;
    qint64 m_baseStamp = 0;
    QString m_cacheKey;
    Photos m_cached;
    std::vector<int> m_cachedPositions; // in the library
    quint64 m_cacheGeneration = 0;
    // The last grade-filtered list, while the cache, the grades chosen and
    // every photo's grade are as they were.
    Photos m_visible;
    std::tuple<quint64, quint32, quint64> m_visibleKey{0, 0, 0};
};

} // namespace corvellane
