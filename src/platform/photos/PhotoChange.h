#pragma once

#include "platform/photos/AssetFetch.h"

#include <QMetaType>
#include <QStringList>

namespace corvellane {

// One change notification of the photo library.
struct PhotoChange
{
    // The images after the change, when the change concerns them; null for a
    // change of albums only. A change of ratings lays its photos over the
    // list of the change before: `resolved()` makes the whole list.
    AssetFetch fetchAfterChanges;
    // False when the library cannot say what changed in detail.
    bool hasIncrementalChanges = true;
    QStringList inserted; // local identifiers
    QStringList removed;
    AssetList changed; // the changed assets as they are now
};

} // namespace corvellane

Q_DECLARE_METATYPE(corvellane::PhotoChange)
