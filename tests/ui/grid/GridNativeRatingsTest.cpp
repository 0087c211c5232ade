/*
 * Follows a rating from the photo service to a painted tile: each library snapshot goes through
 * NativeSync::apply into the store, and the test reads the stars from the look the tile last had.
 */
#include "ui/support/GridViewTestSupport.h"

#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// Stars changed in the library itself show on the grid's tiles,
// through the store, as the main window wires it.
class GridNativeRatingsTest : public test::GridFixture
{
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        ASSERT_TRUE(stateFolder.isValid());
        library.setDelays(10, 20);
        library.onNativeSnapshot
            = [this](const PhotoLibrary::NativeSnapshot& s) { NativeSync::apply(s, context, memory); };
    }

    // The hook uses `memory`, which is destroyed before the base fixture's library, so no snapshot
    // may arrive after this.
    void TearDown() override { library.onNativeSnapshot = nullptr; }

    // Scrolls to the photo and repaints first, so that its tile exists and its look is current.
    // Returns null without a tile; call it afresh after each change.
    const Thumbnail::Look* look(const QString& id)
    {
        grid->tileGrid()->centreOn(indexOf(id));
        grid->tileGrid()->viewport()->repaint();
        processEvents();
        const Thumbnail* tile = grid->thumbnail(id);
        return tile ? &tile->lastLook() : nullptr;
    }

    QTemporaryDir stateFolder;
    NativeMemory memory{stateFolder.filePath(NativeMemory::fileName), *settings};
};

TEST_F(GridNativeRatingsTest, StarsChangedInTheLibraryShowOnTheTiles)
{
    Asset rated;
    rated.localIdentifier = idOf(9);
    rated.path = QStringLiteral("/nowhere/9.jpg");
    rated.creationDate = 1709294400.0 + 9;
    rated.rating = 3; // another program's stars, there before the first start
    // Added before makeLibrary(), so its stars are part of the first load.
    service.addAsset(rated);
    makeLibrary(4);
    makeGrid();
    ASSERT_TRUE(look(idOf(9)));
    EXPECT_EQ(look(idOf(9))->rating, 3);

    service.userSetsRating(idOf(1), 4);
    service.userSetsRating(idOf(9), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return look(idOf(1)) && look(idOf(1))->rating == 4; }, 3000));
    EXPECT_EQ(look(idOf(9))->rating, 0);
}

} // namespace
} // namespace corvellane
