#include "platform/photos/FolderPhotoService.h"
#include "platform/system/Plural.h"
#include "ui/grid/GridView.h"
#include "ui/import/ImportSheet.h"
#include "ui/pairs/PairHeader.h"
#include "ui/window/MainWindow.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvellane {
namespace {

// Every count the program shows agrees with its number: none and two take
// the plural, one the singular, verbs included.
TEST(CountTexts, OneTakesTheSingularNoneAndTwoThePlural)
{
    const struct
    {
        const char* name;
        std::function<QString(qint64)> text;
        const char* none;
        const char* one;
        const char* two;
    } cases[] = {
        {"a day header", GridView::dayCount, "0 photos", "1 photo", "2 photos"},
        {"marking", [](qint64 n) { return GridView::markQuestion(n).title; }, "Mark 0 photos for deletion?",
         "Mark 1 photo for deletion?", "Mark 2 photos for deletion?"},
        {"marking, told", [](qint64 n) { return GridView::markQuestion(n).message; },
         "Nothing disappears yet. The photos go to the deletion review, where you can unmark or delete them.",
         "Nothing disappears yet. The photo goes to the deletion review, where you can unmark or delete it.",
         "Nothing disappears yet. The photos go to the deletion review, where you can unmark or delete them."},
        {"a burst's size", PairHeader::sizeText, "0 photos", "1 photo", "2 photos"},
        {"the least burst", PairHeader::fromText, "from 0 photos", "from 1 photo", "from 2 photos"},
        {"before the import", ImportSheet::importText, "Import 0 photos into the library",
         "Import 1 photo into the library", "Import 2 photos into the library"},
        {"after the import", ImportSheet::importedText, "Imported 0 photos", "Imported 1 photo", "Imported 2 photos"},
        {"not converted", ImportSheet::unconvertedText, "0 photos were imported without conversion",
         "1 photo was imported without conversion", "2 photos were imported without conversion"},
        {"not imported", ImportSheet::failedText, "0 files couldn't be imported and stay marked as to import.",
         "1 file couldn't be imported and stays marked as to import.",
         "2 files couldn't be imported and stay marked as to import."},
        {"to the trash", [](qint64 n) { return MainWindow::trashQuestion(int(n)); }, "Move 0 photos to the trash?",
         "Move 1 photo to the trash?", "Move 2 photos to the trash?"},
        {"sidecars refused",
         [](qint64 n) { return FolderPhotoService::foreignSidecarNote(QStringLiteral("a.jpg.xmp"), n); },
         "Ratings can't be written into 0 sidecars other programs made (the first: a.jpg.xmp); they are kept in "
         "Corvellane",
         "Ratings can't be written into a.jpg.xmp, a sidecar another program made; they are kept in Corvellane",
         "Ratings can't be written into 2 sidecars other programs made (the first: a.jpg.xmp); they are kept in "
         "Corvellane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(0), QString::fromUtf8(c.none));
        EXPECT_EQ(c.text(1), QString::fromUtf8(c.one));
        EXPECT_EQ(c.text(2), QString::fromUtf8(c.two));
    }
    // Large counts are written whole, without grouping.
    EXPECT_EQ(plural(12345, QStringLiteral("%n photo"), QStringLiteral("%n photos")), QStringLiteral("12345 photos"));
}

} // namespace
} // namespace corvellane
