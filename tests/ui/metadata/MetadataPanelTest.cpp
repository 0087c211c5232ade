/*
 * Gives the metadata panel records as the exporter would write them and reads back the labels and
 * chips it builds. show() stores the JSON in the photo's Review, makes the panel, waits until the
 * index has loaded the photo and lets pending events run; only after that can find, text and chips
 * see the finished content. The records go from complete to empty, with markup, overlong values
 * and huge lists in between. Searches started by chips are collected through a callback.
 */
#include "ui/metadata/MetadataPanel.h"
#include "metadata/MetadataIndex.h"
#include "model/Review.h"
#include "support/StoreTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace corvellane;

namespace {

class MetadataPanelTest : public test::StoreTest
{
protected:
    // The identifier is the same for every asset, so it ties the stored record to the photo. The
    // path leads to no file, and the pixel size can come only from the asset itself.
    Asset asset(const QString& name = QStringLiteral("IMG_0001.JPG"))
    {
        Asset a;
        a.localIdentifier = QStringLiteral("11111111-2222-3333-4444-555555555555/L0/001");
        a.path = QStringLiteral("/nowhere/") + name; // no file: only the exporter's record and the asset
        a.pixelWidth = 4032;
        a.pixelHeight = 3024;
        return a;
    }

    // The order matters: the record is saved before the panel asks for it, and the callback is set
    // before any chip exists. A failed ASSERT in here leaves only this helper, not the test.
    void show(const Asset& a, const QString& json)
    {
        ASSERT_TRUE(Review::upsert(a.localIdentifier, context, [&](Review& r) { r.setPanel(json); }));
        // save() returns something true when it fails, hence the ASSERT_FALSE.
        ASSERT_FALSE(context->save());
        panel = std::make_unique<MetadataPanel>(&index, context);
        panel->setOnSearch([this](const QString& value) { searched.append(value); });
        panel->resize(300, 700);
        panel->setAsset(a);
        QCoro::waitFor(index.load(a, context)); // the same load the panel started; waits for the index
        panel->show();
        QCoreApplication::processEvents();
    }

    // Returns null for a widget that isn't there, which the tests use to show that a part was left
    // out. It searches afresh on each call, so no pointer outlives a rebuild of the content.
    template<typename T = QLabel>
    T* find(const QString& name) const
    {
        return panel->content()->findChild<T*>(name);
    }
    // A missing label and an empty one both give an empty string, so only a comparison with a real
    // text proves that the label exists.
    QString text(const QString& name) const
    {
        const QLabel* label = find(name);
        return label ? label->text() : QString();
    }
    // A section's widget is named "section:" plus its title, and its chips all share the name
    // "chip". A section that isn't there gives an empty list.
    QStringList chips(const QString& section) const
    {
        QStringList texts;
        if (QWidget* holder = panel->content()->findChild<QWidget*>(QStringLiteral("section:") + section))
            for (const QAbstractButton* chip : holder->findChildren<QAbstractButton*>(QStringLiteral("chip")))
                texts.append(chip->text());
        return texts;
    }

    // The panel keeps a pointer to the index, so the index is declared first and destroyed last.
    MetadataIndex index;
    std::unique_ptr<MetadataPanel> panel;
    // Keeps every search in order, so a chip that searched twice would show up as a second entry.
    QStringList searched;
};

// Builds the panel without the helper, since no asset may be set here.
TEST_F(MetadataPanelTest, NoPhotoShowsOnlyThat)
{
    panel = std::make_unique<MetadataPanel>(&index, context);
    panel->show();
    EXPECT_TRUE(find(QStringLiteral("noPhoto")));
    EXPECT_FALSE(find(QStringLiteral("pixelSize")));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("downloadOriginal")));
}

TEST_F(MetadataPanelTest, ACompleteExporterRecordFillsEverySectionAndChipsSearch)
{
    show(asset(), QStringLiteral(R"({"people":["Ada","Ben"],"pets":["Rex"],"place":["Kraków","Lesser Poland","Poland"],
        "scenes":["forest","sign"],"occasion":["birthday"],"words":["STOP","Main","St"],
        "camera":"X100V","lens":"X100V","iso":100,"aperture":1.8,"shutter":0.004,"focal":35,"flash":true})"));

    // The record gives the shutter in seconds, and 1 / 0.004 = 250 makes it "1/250".
    EXPECT_EQ(text(QStringLiteral("exposureLine")), QStringLiteral("35 mm \u00B7 f/1.8 \u00B7 1/250 \u00B7 ISO 100"));
    EXPECT_EQ(text(QStringLiteral("camera")), QStringLiteral("X100V"));
    EXPECT_FALSE(find(QStringLiteral("lens"))) << "a lens named as the camera is not repeated";
    EXPECT_TRUE(panel->content()->findChild<QWidget*>(QStringLiteral("flash")));
    EXPECT_EQ(chips(QStringLiteral("People")), (QStringList{"Ada", "Ben"}));
    EXPECT_EQ(chips(QStringLiteral("Animals")), (QStringList{"Rex"}));
    EXPECT_EQ(chips(QStringLiteral("Occasion")), (QStringList{"birthday"}));
    EXPECT_EQ(chips(QStringLiteral("What the system sees")), (QStringList{"forest", "sign"}));
    EXPECT_EQ(text(QStringLiteral("pixelSize")), QStringLiteral("4032 \u00D7 3024"));
    // 4032 × 3024 is 12,192,768 pixels, rounded to one decimal.
    EXPECT_EQ(text(QStringLiteral("megapixels")), QStringLiteral("12.2 Mpx"));

    // A chip searches for its own text, once.
    auto* holder = panel->content()->findChild<QWidget*>(QStringLiteral("section:People"));
    QTest::mouseClick(holder->findChildren<QAbstractButton*>(QStringLiteral("chip")).at(1), Qt::LeftButton);
    EXPECT_EQ(searched, QStringList{"Ben"});
    // Place parts are search labels too.
    auto* place = panel->content()->findChild<QWidget*>(QStringLiteral("place"));
    ASSERT_TRUE(place);
    QTest::mouseClick(place->findChildren<QAbstractButton*>(QStringLiteral("chip")).at(0), Qt::LeftButton);
    EXPECT_EQ(searched.last(), QStringLiteral("Kraków"));

    // The words open and close.
    auto* toggle = find<QToolButton>(QStringLiteral("wordsToggle"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), QStringLiteral("Text in the photo (3)"));
    // While closed, the words have no label at all rather than a hidden one, so the test looks for
    // a missing widget.
    EXPECT_FALSE(find(QStringLiteral("words")));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("words")), QStringLiteral("STOP Main St"));
}

TEST_F(MetadataPanelTest, PartialAndHostileRecordsShowOnlyWhatIsValidAsPlainText)
{
    // Markup is shown as typed, a long value is cut, a second line is dropped.
    const QString longName = QString(500, QLatin1Char('a'));
    // In the raw string the backslash and the n stay two characters, and the JSON parser turns
    // them into a line break. The 500 letters take the place of %1.
    show(asset(), QStringLiteral(R"({"people":["<b>Eve</b>","%1","two\nlines"],"lens":"Summicron"})").arg(longName));
    const QStringList people = chips(QStringLiteral("People"));
    ASSERT_EQ(people.size(), 3);
    EXPECT_EQ(people[0], QStringLiteral("<b>Eve</b>"));
    // The long name is cut to exactly the limit, not dropped, so the section still has three
    // chips.
    EXPECT_EQ(people[1].size(), MetadataPanel::maxValueLength);
    EXPECT_EQ(people[2], QStringLiteral("two"));
    EXPECT_FALSE(find(QStringLiteral("exposureLine")));
    EXPECT_FALSE(find(QStringLiteral("lens"))) << "a lens alone makes no exposure section";
    // Covers every label in the content, so no value from a record can be rendered as markup
    // wherever it is shown.
    for (const QLabel* label : panel->content()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(MetadataPanelTest, WithoutCameraFactsTheNoteSaysWhereTheRestComesFrom)
{
    // No exporter record and a file that tells nothing: the note says where the rest comes
    // from. Every original is the local file already read, so no download is offered.
    show(asset(), QStringLiteral("{}"));
    ASSERT_TRUE(index.note());
    EXPECT_EQ(text(QStringLiteral("note")), MetadataIndex::exporterNote);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("downloadOriginal")));
    // With an empty record the name still comes from the last part of the asset's path.
    EXPECT_EQ(text(QStringLiteral("name")), QStringLiteral("IMG_0001.JPG"));
    EXPECT_TRUE(chips(QStringLiteral("People")).isEmpty());
}

TEST_F(MetadataPanelTest, HugeListsAreCutToTheChipLimit)
{
    QStringList many;
    // Builds the entries "p0" to "p999" with their quotes, so that joining them with commas gives
    // a valid JSON list.
    for (int i = 0; i < 1000; ++i)
        many.append(QStringLiteral("\"p%1\"").arg(i));
    show(asset(), QStringLiteral(R"({"people":[%1]})").arg(many.join(QLatin1Char(','))));
    EXPECT_EQ(chips(QStringLiteral("People")).size(), MetadataPanel::maxChips);
}

} // namespace
