#pragma once

#include "import/HEICMode.h"
#include "import/ImportItem.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace corvellane {

// What goes into the library for one photo of a folder under review: the main
// file (a temporary HEIC file when converted) under its original name, the RAW
// file that goes along as its alternate, and the files made for it that are to
// be deleted once its batch was handed to the library.
struct ImportPlan
{
    QString id; // the item's id
    QString photo; // absolute path of the main file
    QString photoName; // the original file name the library records
    std::optional<QString> alternate; // a RAW file going along
    QStringList temporary; // the HEIC file when converted, else empty
    qint64 convertedFrom = 0; // size of the converted source; 0 when not converted
    qint64 convertedTo = 0; // size of the HEIC file; 0 when not converted
    bool fellBack = false; // a conversion was asked for, failed, and the item goes unconverted
    // What the main file was at the scan, when it is the item's own file: a
    // file changed since is not copied. Unknown (or a converted file): not compared.
    std::optional<qint64> expectedSize;
    std::optional<qint64> expectedModified; // ns since the epoch

    // Never fails: a conversion that fails falls back to the item's own files, with a
    // log line. Slow when it converts; call it off the GUI thread. Temporary files go
    // into `temporaryDirectory`.
    static ImportPlan make(const ImportItem& item, std::optional<HEICMode> mode, const QString& temporaryDirectory,
                           const std::atomic_bool* cancelled = nullptr);
    // The item as it is: its own file, its RAW partner as the alternate.
    static ImportPlan unconverted(const ImportItem& item);
    // "a.b.jpg" gives "a.b.HEIC": only the last extension is replaced.
    static QString heicName(const QString& sourcePath);
};

} // namespace corvellane
