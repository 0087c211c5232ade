#include "ImportFixture.h"
#include "support/TestClock.h"

#include "import/ImportSession.h"
#include "platform/system/Bookmark.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corvellane::test {
namespace {

class ImportSessionTest : public ImportFixture
{
protected:
    static ImportItem item(const QString& id) { return ImportItem{id, id, std::nullopt, 0, 0, 0, std::nullopt}; }

    static ImportFiles::Decisions onDisk(const ImportSession& session)
    {
        return ImportFiles::readDecisions(ImportFiles::file(session.storeName()));
    }
};

TEST_F(ImportSessionTest, DecisionOperationsKeepOnlyWhatIsNotEmpty)
{
    TestClock clock;
    auto session = ImportSession::open(folderOnVolume(QStringLiteral("f")), *settings);
    const ImportItem a = item(QStringLiteral("a.jpg"));
    EXPECT_TRUE(session->isScanning());

    session->setStars(3, a);
    EXPECT_EQ(session->decision(a), (ImportDecision{3, false, std::nullopt}));
    session->toggleRejected(a);
    session->setStars(0, a);
    EXPECT_EQ(session->decision(a), (ImportDecision{0, true, std::nullopt})); // left out, no stars: kept
    session->toggleRejected(a);
    EXPECT_TRUE(session->decisions().empty());

    // Leaving a rated photo out and taking it back finds its stars unchanged.
    session->setStars(4, a);
    session->toggleRejected(a);
    session->toggleRejected(a);
    EXPECT_EQ(session->decision(a).stars, 4);

    // The import's own identifiers survive a change of stars.
    session->setDecision(a.id, ImportDecision{4, false, QStringLiteral("X/L0/001")});
    session->setStars(0, a);
    EXPECT_EQ(session->decision(a), (ImportDecision{0, false, QStringLiteral("X/L0/001")}));
}

TEST_F(ImportSessionTest, ChangesInQuickSuccessionAreWrittenOnceAfterTheLast)
{
    TestClock clock;
    auto session = ImportSession::open(folderOnVolume(QStringLiteral("f")), *settings);
    const QString path = ImportFiles::file(session->storeName());
    session->setStars(1, item(QStringLiteral("a.jpg")));
    clock.advance(0.2);
    session->setStars(2, item(QStringLiteral("b.jpg")));
    clock.advance(0.2);
    session->toggleRejected(item(QStringLiteral("c.jpg")));
    clock.advance(0.59);
    EXPECT_FALSE(QFileInfo::exists(path));
    clock.advance(0.02);
    const ImportFiles::Decisions written = onDisk(*session);
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(written, session->decisions());
}

TEST_F(ImportSessionTest, FlushWritesOnlyWhatWasScheduledAndTheEndOfASessionFlushes)
{
    TestClock clock;
    const QString folder = folderOnVolume(QStringLiteral("f"));
    {
        auto session = ImportSession::open(folder, *settings);
        session->flush();
        EXPECT_FALSE(QFileInfo::exists(ImportFiles::file(session->storeName())));
        session->setStars(5, item(QStringLiteral("a.jpg")));
        session->flush();
        EXPECT_EQ(onDisk(*session).size(), 1u);
        session->setStars(2, item(QStringLiteral("b.jpg")));
        // Ends with a save still waiting.
    }
    clock.advance(1);
    auto again = ImportSession::open(folder, *settings);
    EXPECT_EQ(again->decision(item(QStringLiteral("a.jpg"))).stars, 5);
    EXPECT_EQ(again->decision(item(QStringLiteral("b.jpg"))).stars, 2);
}

TEST_F(ImportSessionTest, AFlushThatCannotWriteLeavesTheDecisionsDueForTheNext)
{
    TestClock clock;
    auto session = ImportSession::open(folderOnVolume(QStringLiteral("f")), *settings);
    const QString path = ImportFiles::file(session->storeName());
    // A file where the folder of decisions belongs: nothing can be written there.
    const QString directory = QFileInfo(path).absolutePath();
    ASSERT_TRUE(QDir(directory).removeRecursively());
    QFile blocker(directory);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    session->setStars(5, item(QStringLiteral("a.jpg")));
    session->flush(); // the window is hidden
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(QFile::remove(directory));
    session->flush(); // and closed
    EXPECT_EQ(onDisk(*session), session->decisions());
    EXPECT_EQ(onDisk(*session).size(), 1u);
}

TEST_F(ImportSessionTest, DecisionsFollowTheFolderAcrossARelaunchAndAMove)
{
    TestClock clock;
    const QString folder = folderOnVolume(QStringLiteral("Trip"));
    QString name;
    {
        auto session = ImportSession::open(folder, *settings);
        name = session->storeName();
        session->setStars(4, item(QStringLiteral("x/a.jpg")));
        clock.advance(1);
    }
    const QString moved = volumeRoot + QStringLiteral("/Archive/Trip 2024");
    ASSERT_TRUE(QDir().mkpath(volumeRoot + QStringLiteral("/Archive")));
    ASSERT_TRUE(QDir().rename(folder, moved));
    auto session = ImportSession::open(moved, *settings);
    EXPECT_EQ(session->storeName(), name);
    EXPECT_EQ(session->decision(item(QStringLiteral("x/a.jpg"))).stars, 4);
}

TEST_F(ImportSessionTest, ADamagedDecisionsFileIsKeptAsideAndItsGoodEntriesSurvive)
{
    TestClock clock;
    const QString folder = folderOnVolume(QStringLiteral("f"));
    QString path;
    {
        auto session = ImportSession::open(folder, *settings);
        path = ImportFiles::file(session->storeName());
    }
    writeAll(path, R"({"a.jpg":{"stars":3,"rejected":false,"imported":"A/L0/001"},"b.jpg":{"stars":2}})");
    {
        auto session = ImportSession::open(folder, *settings);
        EXPECT_EQ(session->decision(item(QStringLiteral("a.jpg"))).imported, QStringLiteral("A/L0/001"));
        session->setStars(1, item(QStringLiteral("c.jpg")));
    }
    EXPECT_EQ(ImportFiles::readDecisions(path).size(), 2u);

    writeAll(path, "{\"a.jpg\":{\"stars\":3,\"rej");
    const QByteArray damaged = readAll(path);
    {
        auto session = ImportSession::open(folder, *settings);
        EXPECT_TRUE(session->decisions().empty());
        session->setStars(5, item(QStringLiteral("d.jpg")));
    }
    ASSERT_EQ(asideOf(path).size(), 1);
    EXPECT_EQ(readAll(QFileInfo(path).dir().filePath(asideOf(path)[0])), damaged);
    EXPECT_EQ(ImportFiles::readDecisions(path).size(), 1u);
}

TEST_F(ImportSessionTest, TheLastFolderIsRememberedAndRestored)
{
    TestClock clock;
    EXPECT_EQ(ImportSession::restore(*settings), nullptr);
    EXPECT_TRUE(log->lines(u"import").isEmpty());

    const QString folder = folderOnVolume(QStringLiteral("Last"));
    ImportSession::open(folder, *settings).reset();
    EXPECT_EQ(log->lines(u"import"), QStringList{QStringLiteral("open %1 access true").arg(folder)});
    auto restored = ImportSession::restore(*settings);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->folder(), folder);
    restored.reset();

    // A folder that is gone: none, one error line, the bookmark kept for later.
    log->clear();
    const QString stored = settings->stringValue(QStringLiteral("import.folderBookmark"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(ImportSession::restore(*settings), nullptr);
    EXPECT_EQ(log->lines(u"import").size(), 1);
    EXPECT_TRUE(log->lines(u"import").value(0).startsWith(QStringLiteral("bookmark resolve failed: ")));
    EXPECT_EQ(settings->stringValue(QStringLiteral("import.folderBookmark")), stored);

    // Opening a folder that cannot be identified still gives a session and keeps the old bookmark.
    log->clear();
    auto missing = ImportSession::open(home.filePath(QStringLiteral("nowhere")), *settings);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(log->lines(u"import").value(0),
              QStringLiteral("open %1 access false").arg(home.filePath(QStringLiteral("nowhere"))));
    EXPECT_TRUE(log->lines(u"import").value(1).startsWith(QStringLiteral("bookmark failed: ")));
    EXPECT_EQ(settings->stringValue(QStringLiteral("import.folderBookmark")), stored);
}

} // namespace
} // namespace corvellane::test
