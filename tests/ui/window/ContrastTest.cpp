#include "support/TestClock.h"
#include "ui/support/ContrastCheck.h"
#include "ui/support/ProgramAppearance.h"
#include "ui/support/WindowTestSupport.h"

#include "app/RootView.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "photos/PhotoLibrary.h"
#include "ui/common/AssetImage.h"
#include "ui/common/Thumbnail.h"
#include "ui/grid/GridView.h"
#include "ui/import/ImportWindow.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/MainWindow.h"
#include "ui/window/MainWindowViews.h"
#include "ui/window/PreviewInspector.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

std::string listed(const QStringList& texts)
{
    return texts.join(QStringLiteral("\n")).toStdString();
}

// Every text of every screen reads on what it is drawn on, in the program's own look.
class ContrastTest : public test::WindowFixture
{
protected:
    ContrastTest()
        : WindowFixture(true)
    {
    }
    void SetUp() override
    {
        WindowFixture::SetUp();
        addPhotos({"A", "B", "C"}, QStringLiteral("/nowhere"));
        build();
        MainWindowViews::install(*window);
        window->resize(1280, 720);
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->library().assetCount() == 3; }, 5000));
        settle();
    }
    static void settle()
    {
        test::TestClock::settle();
        QApplication::processEvents();
    }
    void expectLegible(const char* screen, const QWidget* widget)
    {
        settle();
        const QStringList illegible = test::illegibleTexts(widget);
        EXPECT_TRUE(illegible.isEmpty()) << screen << ":\n" << listed(illegible);
    }

    test::ProgramAppearance appearance;
};

TEST_F(ContrastTest, EveryScreenOfTheMainWindow)
{
    expectLegible("grid", window.get());
    root->focus().setID(QStringLiteral("A"));
    root->focus().setSelection({QStringLiteral("A"), QStringLiteral("B")});
    expectLegible("grid with a selection", window.get());
    root->focus().setSelection({});
    root->filters().setQuery(QString(52, u'q'));
    expectLegible("a search that finds nothing", window.get());
    root->filters().setQuery(QString());

    root->setFullScreen(true);
    expectLegible("cull", window.get());
    root->setFullScreen(false);
    const auto* a = root->library().asset(QStringLiteral("A"));
    const auto* b = root->library().asset(QStringLiteral("B"));
    root->setCompare({*a, *b}, RootView::ComparePair{QStringLiteral("A"), QStringLiteral("B")});
    expectLegible("compare", window.get());
    root->setComparePair(std::nullopt);
    root->setMode(RootView::Mode::pair);
    expectLegible("pair", window.get());
}

TEST_F(ContrastTest, ADisabledMarkForDeletionLosesItsRed)
{
    QPushButton* mark = nullptr;
    for (QPushButton* button : window->grid()->groupBar()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("mark for deletion"))
            mark = button;
    }
    ASSERT_NE(mark, nullptr);
    // A filter that leaves nothing to mark (no photo is marked): drawn as every disabled control is.
    root->filters().setGrades({Filters::Grade::deleted});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return mark->isVisible() && !mark->isEnabled();
        },
        5000));
    mark->resize(mark->sizeHint());
    const QImage drawn = mark->grab().toImage();
    int red = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            red += c.red() > 180 && c.red() > c.green() + 80;
        }
    }
    EXPECT_EQ(red, 0) << "a disabled button still drawn in red";
}

// Light pixels in the middle of what was drawn: a symbol or words on the dark ground.
int lightPixels(const QImage& drawn)
{
    int light = 0;
    const QRect middle
        = drawn.rect().adjusted(drawn.width() / 4, drawn.height() / 4, -drawn.width() / 4, -drawn.height() / 4);
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x)
            light += drawn.pixelColor(x, y).value() > 100;
    }
    return light;
}

TEST_F(ContrastTest, APhotoThatCannotBeReadSaysSoInItsTileAndThePreview)
{
    // The photos' files do not exist.
    root->focus().setID(QStringLiteral("A"));
    AssetImage* preview = window->focusedPreview()->inspector()->image();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->isWaiting(); }, 5000));
    EXPECT_GT(lightPixels(preview->grab().toImage()), 20) << "the preview is black";

    Thumbnail* tile = window->grid()->thumbnail(QStringLiteral("A"));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isSettled(); }, 5000));
    QImage drawn(140, 140, QImage::Format_RGB32);
    drawn.fill(Qt::black);
    QPainter painter(&drawn);
    tile->paint(painter, drawn.rect(), Thumbnail::Look{});
    painter.end();
    EXPECT_GT(lightPixels(drawn), 20) << "the tile is blank";
}

TEST(DarkPalette, ItsPlaceholderColourReadsOnTheFieldsAndTheWindow)
{
    const QPalette palette = Appearance::darkPalette();
    const QColor placeholder = palette.color(QPalette::PlaceholderText);
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::AlternateBase}) {
        const QColor paper = palette.color(role);
        EXPECT_GE(test::contrastRatio(test::over(placeholder, paper), paper), 4.5) << int(role);
    }
}

TEST_F(ContrastTest, TheImportWindowsInvitation)
{
    ImportWindow* import = window->openImportWindow();
    import->resize(1100, 680);
    expectLegible("import, no folder", import);
}

} // namespace
} // namespace corvellane
