#pragma once

#include "model/VisibleList.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace corvellane::test {

// A visible list of bare photos, one per character of `ids` ("abc": photos "a", "b", "c").
inline VisibleList::Photos photoList(const QString& ids)
{
    auto assets = std::make_shared<AssetList>();
    for (const QChar c : ids) {
        Asset asset;
        asset.localIdentifier = QString(c);
        assets->push_back(asset);
    }
    auto items = std::make_shared<std::vector<const Asset*>>();
    for (const Asset& asset : *assets)
        items->push_back(&asset);
    return {assets, items};
}

// The identifiers of a selection, sorted and joined ("ace").
template<typename Set>
QString joined(const Set& ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list.join(QString());
}

} // namespace corvellane::test
