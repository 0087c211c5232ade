#include "import/ImportItem.h"

#include <QMimeDatabase>

namespace corvellane {

bool ImportItem::isRaw() const
{
    return isRawType(url);
}

bool ImportItem::isRawType(const QString& path)
{
    // Every camera RAW type of shared-mime-info descends from the dcraw type.
    return QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("image/x-dcraw"));
}

} // namespace corvellane
