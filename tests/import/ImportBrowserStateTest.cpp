// The imaging headers before Qt's.
#include "ImportFixture.h"
#include "ImportPhotos.h"
#include "support/TestClock.h"

#include "import/ImportBrowserState.h"
#include "import/ImportFacts.h"
#include "import/ImportFiles.h"
#include "import/ImportSession.h"
#include "platform/imaging/ImagingLibraries.h"

namespace corvellane::test {
namespace {

using Show = ImportBrowserState::Show;
using Order = ImportBrowserState::Order;
using Key = ImportBrowserState::Key;

class ImportBrowserStateTest : public ImportFixture
{
protected:
    static void SetUpTestSuite() { ImagingLibraries::initialize("tests"); }

    QString folder;
    std::unique_ptr<ImportSession> session;
    std::unique_ptr<ImportBrowserState> state;

    void SetUp() override
    {
        ImportFixture::SetUp();
        settings->remove(QString::fromLatin1(ImportBrowserState::orderKey));
        folder = folderOnVolume(QStringLiteral("card"));
    }

    void TearDown() override
    {
        state.reset();
        session.reset();
        ImportFixture::TearDown();
    }

    // A folder of photos p1.jpg … pN.jpg, listed in that order, with these
    // scores stored beforehand (by file number), reviewed in a browser state.
    void openWith(int count, const std::map<int, ImportScore>& scores = {})
    {
        for (int i = 1; i <= count; ++i)
            writeJpeg(folder + QStringLiteral("/p%1.jpg").arg(i), 24, 16);
        ImportFiles::Scores stored;
        for (const auto& [number, score] : scores)
            stored[QStringLiteral("p%1.jpg").arg(number)] = score;
        ASSERT_TRUE(ImportFiles::writeScores(
            stored, ImportFiles::file(ImportFiles::storeName(folder), QStringLiteral("-scores"))));
        session = ImportSession::open(folder, *settings);
        state = std::make_unique<ImportBrowserState>(*session, *settings);
        session->scan();
        while (session->isScanning())
            TestClock::settle();
        ASSERT_EQ(session->items().size(), size_t(count));
    }

    const ImportItem& item(int number) const { return session->items()[size_t(number - 1)]; }

    QString shownNames() const
    {
        QStringList names;
        for (const ImportItem& shown : state->shown())
            names << shown.id.chopped(4);
        return names.join(u' ');
    }

    QString current() const { return state->currentID().value_or(QStringLiteral("-")).remove(QStringLiteral(".jpg")); }

    void select(int number) { state->setCurrentID(item(number).id); }
};

TEST_F(ImportBrowserStateTest, FiltersAndTheWeakestFirstOrder)
{
    // p1 good, p2 weak, p3 a utility image, p4 unscored, p5 weakest but left out, p6 as weak as p2.
    openWith(6, {{1, {0.8f, false}}, {2, {-0.2f, false}}, {3, {0.9f, true}}, {5, {-0.7f, false}}, {6, {-0.2f, false}}});
    session->toggleRejected(item(5));
    session->setDecision(item(1).id, ImportDecision{4, false, QStringLiteral("ABC/L0/001")});

    struct Case
    {
        Show show;
        Order order;
        const char* expected;
    };
    const Case cases[] = {
        {Show::all, Order::date, "p1 p2 p3 p4 p5 p6"},
        {Show::keep, Order::date, "p1 p2 p3 p4 p6"}, // imported photos stay listed
        {Show::rejected, Order::date, "p5"},
        {Show::all, Order::weakest, "p3 p5 p2 p6 p1 p4"}, // utility first, ties by date, unscored last
        {Show::keep, Order::weakest, "p3 p2 p6 p1 p4"},
    };
    for (const Case& c : cases) {
        state->setShow(c.show);
        state->setOrder(c.order);
        EXPECT_EQ(shownNames(), QString::fromLatin1(c.expected))
            << ImportBrowserState::rawValue(c.show).toStdString() << " "
            << ImportBrowserState::rawValue(c.order).toStdString();
    }
    // The pending list counts neither the left out nor the imported photo.
    EXPECT_EQ(ImportFacts::counts(*session), QStringLiteral("4 to import · 1 left out · 1 in the library"));
}

TEST_F(ImportBrowserStateTest, WeakestFirstWithoutAnyScoreIsTheDateOrder)
{
    openWith(3);
    state->setOrder(Order::weakest);
    EXPECT_EQ(shownNames(), QStringLiteral("p1 p2 p3"));
    EXPECT_EQ(settings->stringValue(QStringLiteral("import.order")), QStringLiteral("weakest"));
}

TEST_F(ImportBrowserStateTest, TheStoredOrderIsReadBackAndAnUnknownOneIsByDate)
{
    openWith(2);
    settings->setString(QStringLiteral("import.order"), QStringLiteral("weakest"));
    EXPECT_EQ(ImportBrowserState(*session, *settings).order(), Order::weakest);
    settings->setString(QStringLiteral("import.order"), QStringLiteral("sideways"));
    EXPECT_EQ(ImportBrowserState(*session, *settings).order(), Order::date);
}

TEST_F(ImportBrowserStateTest, MovingClampsAtTheEndsAndStartsAtTheFirst)
{
    openWith(7);
    state->setColumns(3);
    EXPECT_TRUE(state->press(Key::left));
    EXPECT_EQ(current(), QStringLiteral("p1")); // no current item: the first, whatever the step
    state->press(Key::down);
    EXPECT_EQ(current(), QStringLiteral("p4"));
    state->press(Key::down);
    EXPECT_EQ(current(), QStringLiteral("p7"));
    state->press(Key::down);
    EXPECT_EQ(current(), QStringLiteral("p7")); // no wrap-around
    state->press(Key::space);
    EXPECT_EQ(current(), QStringLiteral("p7"));
    state->press(Key::up);
    EXPECT_EQ(current(), QStringLiteral("p4"));

    // In the viewer up and down move by one.
    EXPECT_TRUE(state->press(Key::enter));
    EXPECT_TRUE(state->isFullScreen());
    state->press(Key::up);
    EXPECT_EQ(current(), QStringLiteral("p3"));
    state->press(Key::down);
    EXPECT_EQ(current(), QStringLiteral("p4"));
    EXPECT_TRUE(state->press(Key::escape));
    EXPECT_FALSE(state->isFullScreen());
    // Escape outside the viewer is somebody else's key.
    EXPECT_FALSE(state->press(Key::escape));
}

TEST_F(ImportBrowserStateTest, ReturnWithoutACurrentPhotoIsConsumedAndDoesNothing)
{
    openWith(2);
    EXPECT_TRUE(state->press(Key::enter));
    EXPECT_FALSE(state->isFullScreen());
    EXPECT_FALSE(state->handle(QStringLiteral("3")));
    EXPECT_TRUE(session->decisions().empty());
}

TEST_F(ImportBrowserStateTest, DigitsRateAndAdvanceInEveryFilter)
{
    openWith(3);
    session->toggleRejected(item(2));
    for (Show show : ImportBrowserState::allShows()) {
        state->setShow(show);
        const ImportItem first = state->shown().front();
        state->setCurrentID(first.id);
        EXPECT_TRUE(state->handle(QStringLiteral("4")));
        EXPECT_EQ(session->decision(first).stars, 4);
        const size_t expected = std::min<size_t>(1, state->shown().size() - 1);
        EXPECT_EQ(state->currentID(), state->shown()[expected].id) << ImportBrowserState::rawValue(show).toStdString();
    }
    state->setShow(Show::all);
    select(1);
    EXPECT_TRUE(state->handle(QStringLiteral("0")));
    EXPECT_EQ(session->decision(item(1)).stars, 0);
    for (const char* ignored : {"6", "9", "a", ""}) {
        select(3);
        EXPECT_FALSE(state->handle(QString::fromLatin1(ignored))) << ignored;
        EXPECT_EQ(current(), QStringLiteral("p3"));
    }
    EXPECT_EQ(session->decision(item(3)).stars, 0);
}

TEST_F(ImportBrowserStateTest, LeavingOutKeepsThePlaceInTheList)
{
    openWith(4);
    // Under "all" the photo is marked and the next one becomes current.
    select(2);
    EXPECT_TRUE(state->handle(QStringLiteral("x")));
    EXPECT_TRUE(session->decision(item(2)).rejected);
    EXPECT_EQ(current(), QStringLiteral("p3"));

    // Under "to import" the marked photo leaves; its successor takes its place, no further step.
    state->setShow(Show::keep);
    EXPECT_EQ(current(), QStringLiteral("p3"));
    EXPECT_TRUE(state->handle(QStringLiteral("X")));
    EXPECT_EQ(shownNames(), QStringLiteral("p1 p4"));
    EXPECT_EQ(current(), QStringLiteral("p4"));
    // On the last photo the new last one becomes current.
    state->handle(QStringLiteral("x"));
    EXPECT_EQ(current(), QStringLiteral("p1"));

    // Under "left out" unmarking takes the photo out; the only one empties the list and leaves the viewer.
    state->setShow(Show::rejected);
    EXPECT_EQ(shownNames(), QStringLiteral("p2 p3 p4"));
    EXPECT_EQ(current(), QStringLiteral("p2")); // p1 is not listed: the first is current
    state->handle(QStringLiteral("x"));
    state->handle(QStringLiteral("x"));
    EXPECT_EQ(shownNames(), QStringLiteral("p4"));
    state->press(Key::enter);
    ASSERT_TRUE(state->isFullScreen());
    state->handle(QStringLiteral("x"));
    EXPECT_EQ(shownNames(), QString());
    EXPECT_FALSE(state->currentID());
    EXPECT_FALSE(state->isFullScreen());
    EXPECT_EQ(session->rejectedCount(), 0); // every mark was taken off again
}

TEST_F(ImportBrowserStateTest, OrderAndFilterChangesChooseTheCurrentPhoto)
{
    openWith(3, {{3, {-0.5f, false}}});
    select(2);
    state->setShow(Show::keep);
    EXPECT_EQ(current(), QStringLiteral("p2")); // still listed: stays
    state->setOrder(Order::weakest);
    EXPECT_EQ(current(), QStringLiteral("p3")); // the first of the new order
    state->setShow(Show::rejected);
    EXPECT_FALSE(state->currentID());
}

TEST_F(ImportBrowserStateTest, NeighboursAreNextPreviousAndTheOneAfterNext)
{
    openWith(4);
    auto names = [&] {
        QStringList list;
        for (const ImportItem& n : state->neighbours())
            list << n.id.chopped(4);
        return list.join(u' ');
    };
    EXPECT_EQ(names(), QString());
    select(1);
    EXPECT_EQ(names(), QStringLiteral("p2 p3"));
    select(2);
    EXPECT_EQ(names(), QStringLiteral("p3 p1 p4"));
    select(4);
    EXPECT_EQ(names(), QStringLiteral("p3"));
}

TEST_F(ImportBrowserStateTest, ImportNeedsAFinishedScanAndAPendingPhoto)
{
    writeJpeg(folder + QStringLiteral("/p1.jpg"), 24, 16);
    session = ImportSession::open(folder, *settings);
    state = std::make_unique<ImportBrowserState>(*session, *settings);
    EXPECT_FALSE(state->canImport()); // a new session is scanning
    session->scan();
    while (session->isScanning())
        TestClock::settle();
    EXPECT_TRUE(state->canImport());
    session->toggleRejected(session->items().front());
    EXPECT_FALSE(state->canImport());
    session->toggleRejected(session->items().front());
    session->setDecision(session->items().front().id, ImportDecision{0, false, QStringLiteral("X/L0/001")});
    EXPECT_FALSE(state->canImport());
}

TEST(ImportFactsTest, TextsOfAPhoto)
{
    ImportItem item;
    item.id = QStringLiteral("IMG_0001.JPG");
    item.url = QStringLiteral("/card/IMG_0001.JPG");
    item.raw = QStringLiteral("/card/IMG_0001.CR3");
    item.pixelWidth = 6000;
    item.pixelHeight = 4000;
    EXPECT_EQ(ImportFacts::fileName(item), QStringLiteral("IMG_0001.JPG + CR3"));
    EXPECT_EQ(ImportFacts::kind(item), QStringLiteral("RAW+JPG"));
    EXPECT_EQ(ImportFacts::pixelSize(item), QStringLiteral("6000×4000"));
    item.url = QStringLiteral("/card/a.jpeg");
    EXPECT_EQ(ImportFacts::kind(item), QStringLiteral("RAW+JPEG"));
    item.raw.reset();
    EXPECT_EQ(ImportFacts::kind(item), std::nullopt);
    item.url = QStringLiteral("/card/lone.CR3");
    EXPECT_EQ(ImportFacts::kind(item), QStringLiteral("RAW"));
    // Names from the folder are text, not markup.
    item.url = QStringLiteral("/card/<b>bold<i>.jpg");
    EXPECT_EQ(ImportFacts::fileName(item), QStringLiteral("<b>bold<i>.jpg"));

    EXPECT_EQ(ImportFacts::aesthetics({0.5f, false}, QLocale(QLocale::English)), QStringLiteral("aesthetics 0.50"));
    EXPECT_EQ(ImportFacts::aesthetics({-0.126f, false}, QLocale(QLocale::German)), QStringLiteral("aesthetics -0,13"));
    EXPECT_EQ(ImportFacts::progress(QStringLiteral("scoring "), 3, 10), QStringLiteral("scoring 3/10"));
}

} // namespace
} // namespace corvellane::test
