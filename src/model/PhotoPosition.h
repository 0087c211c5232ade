#pragma once

#include "model/VisibleList.h"

#include <QString>

namespace corvellane {

// Where the photo `id` stands in `list`, or -1 (also for no id): the look-up
// the cull and grid cursors share.
inline qsizetype positionIn(const VisibleList::Photos& list, const QString& id)
{
    if (id.isEmpty())
        return -1;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].localIdentifier == id)
            return i;
    return -1;
}

} // namespace corvellane
