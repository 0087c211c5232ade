#include "platform/store/WalWriteBuffer.h"
#include "platform/store/FailingVfs.h"

#include "model/JudgementSchema.h"
#include "model/Review.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "support/RawSqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace corvellane {
namespace {

using test::FailingVfs;
using test::WriteFaults;

// A store whose log reaches the disk through the write buffer over a file
// system that fails writes on demand.
class WalWriteBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const char* vfs = WalWriteBuffer::vfsNameOver(FailingVfs::name());
        ASSERT_TRUE(vfs);
        container = ModelContainer::open(JudgementSchema::schema(), {storePath(), false, QString::fromLatin1(vfs)});
        ASSERT_TRUE(container);
        context = container->mainContext();
    }

    QString storePath() const { return folder.filePath(QStringLiteral("corvellane.store")); }

    // Reads the file through SQLite's own file system, as another program would.
    QByteArray scalar(const char* sql) const
    {
        return test::RawSqlite(storePath(), test::RawSqlite::Mode::readOnly).scalar(sql).value_or(QByteArray());
    }

    // Reviews with a long panel each: a commit of many log pages, far more than one buffered write holds.
    void insert(const QString& prefix, int count)
    {
        const QString panel(1500, QLatin1Char('p'));
        for (int i = 0; i < count; ++i)
            context->insert(std::make_unique<Review>(prefix + QString::number(i)))->setPanel(panel);
    }

    QTemporaryDir folder;
    WriteFaults faults;
    FailingVfs failing{faults};
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
};

TEST_F(WalWriteBufferTest, AFailedLogWriteFailsTheSaveAndStoresNothingOfIt)
{
    const QRegularExpression log(QStringLiteral("-wal$"));
    struct Case
    {
        const char* name;
        int reviews;
        std::function<void(WriteFaults&)> arm;
    };
    const Case cases[] = {
        // The commit frame completes the buffer: its single write fails.
        {"small commit, every log write refused", 1, [&](WriteFaults& f) { f.failWritesTo(log); }},
        // The buffer fills and reaches the file several times before the commit frame.
        {"large commit, a write in the middle refused", 400, [&](WriteFaults& f) { f.failNthWrite(3, log); }},
        {"large commit, the first write refused", 400, [&](WriteFaults& f) { f.failNthWrite(1, log); }},
    };

    insert(QStringLiteral("kept-"), 3);
    ASSERT_FALSE(context->save());
    int stored = 3;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(QStringLiteral("round%1-").arg(++round), c.reviews);
        const int refusedBefore = faults.refused();
        c.arm(faults);
        const std::optional<StoreError> error = context->save();
        faults.clear();
        EXPECT_GT(faults.refused(), refusedBefore) << "the fault was never reached";
        ASSERT_TRUE(error) << "a refused write must fail the save";
        EXPECT_TRUE(context->hasChanges()) << "the batch stays pending";
        EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(scalar("SELECT count(*) FROM Review"), QByteArray::number(stored)) << "nothing of the batch landed";

        // With the disk back, the same batch saves whole.
        ASSERT_FALSE(context->save());
        EXPECT_FALSE(context->hasChanges());
        stored += c.reviews;
        EXPECT_EQ(scalar("SELECT count(*) FROM Review"), QByteArray::number(stored));
    }

    container.reset();
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar("SELECT count(*) FROM Review WHERE length(panel) = 1500"), QByteArray::number(stored));
}

TEST(WriteFaults, CountsAndRefusesAsArmed)
{
    WriteFaults faults;
    const QRegularExpression log(QStringLiteral("-wal$"));
    EXPECT_FALSE(faults.refuses(QStringLiteral("a-wal")));
    faults.failNthWrite(2, log);
    EXPECT_FALSE(faults.refuses(QStringLiteral("a"))); // no match: not counted towards n
    EXPECT_FALSE(faults.refuses(QStringLiteral("a-wal"))); // first match
    EXPECT_TRUE(faults.refuses(QStringLiteral("a-wal"))); // second match
    EXPECT_FALSE(faults.refuses(QStringLiteral("a-wal"))); // once only
    faults.failWritesTo(log);
    EXPECT_TRUE(faults.refuses(QStringLiteral("b-wal")));
    EXPECT_TRUE(faults.refuses(QStringLiteral("b-wal")));
    EXPECT_FALSE(faults.refuses(QStringLiteral("b")));
    faults.clear();
    EXPECT_FALSE(faults.refuses(QStringLiteral("b-wal")));
    EXPECT_EQ(faults.writes(), 9);
    EXPECT_EQ(faults.refused(), 3);
}

} // namespace
} // namespace corvellane
