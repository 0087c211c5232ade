#pragma once

#include "platform/photos/Asset.h"

#include <QMetaType>
#include <QStringList>

#include <memory>
#include <vector>

namespace corvellane {

// The images of the library in creation-date order, as one fetch saw them.
using AssetList = std::vector<Asset>;
using SharedAssetList = std::shared_ptr<const AssetList>;

// One change notification of the photo library.
struct PhotoChange
{
    // The images after the change, when the change concerns them; null for a
    // change of albums only.
    SharedAssetList fetchAfterChanges;
    // False when the library cannot say what changed in detail.
    bool hasIncrementalChanges = true;
    QStringList inserted; // local identifiers
    QStringList removed;
    AssetList changed; // the changed assets as they are now
};

} // namespace corvellane

Q_DECLARE_METATYPE(corvellane::PhotoChange)
