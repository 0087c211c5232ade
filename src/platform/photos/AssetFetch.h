#pragma once

#include "platform/photos/Asset.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <vector>

namespace corvellane {

// The images of the library in creation-date order, as one fetch saw them.
using AssetList = std::vector<Asset>;
using SharedAssetList = std::shared_ptr<const AssetList>;

// The images of the library after one change: a list in creation-date order
// with the photos changed in place since it was made laid over it. A change
// that moves no photo in the order (a new rating) then costs what it changed,
// not a new list of the whole library; the whole list is made when it is read.
class AssetFetch
{
public:
    struct Replacement
    {
        qsizetype position; // in the list
        Asset asset;
    };

    AssetFetch() = default;
    // A list with nothing laid over it.
    AssetFetch(SharedAssetList list); // implicit: every list is a fetch

    // This fetch with the assets at these positions replaced. Each replacement
    // must sort where the asset it replaces did. Now and then the changes are
    // laid into a new list, so that neither the layers nor the work of
    // resolving them grows without end.
    [[nodiscard]] AssetFetch replacing(std::vector<Replacement> replacements) const;
    // The whole list: the list itself when nothing is laid over it, else a
    // new one, at the cost of copying the whole library.
    [[nodiscard]] SharedAssetList resolved() const;

    explicit operator bool() const { return bool(m_list); }
    // The list under the changes: its order, size and identifiers are the fetch's.
    const SharedAssetList& list() const { return m_list; }
    bool hasChanges() const { return bool(m_top); }
    // The same list with the same changes over it.
    bool operator==(const AssetFetch&) const = default;

private:
    struct Layer;

    AssetFetch(SharedAssetList list, std::shared_ptr<const Layer> top);

    SharedAssetList m_list;
    std::shared_ptr<const Layer> m_top; // the newest changes; older ones below
};

} // namespace corvellane
