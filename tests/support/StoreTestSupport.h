#pragma once

#include "model/JudgementSchema.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "support/RawSqlite.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace corvellane::test {

// A store file of its own in a temporary folder for each test.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        container = open();
        ASSERT_TRUE(container);
        context = container->mainContext();
    }

    std::unique_ptr<ModelContainer> open(StoreError* error = nullptr) const
    {
        return ModelContainer::open(JudgementSchema::schema(), {storePath(), false}, error);
    }

    QString storePath() const { return folder.filePath(QStringLiteral("corvellane.store")); }

    // Lets queued notifications (didSave, live query changes) arrive.
    static void processEvents()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Runs SQL on a separate raw connection, as another program would.
    void rawSql(const char* sql) const
    {
        RawSqlite db(storePath(), RawSqlite::Mode::readWrite);
        db.exec(sql);
    }

    // The store refuses every write of a Review from now on, as a full disk
    // would, until allowed again.
    void refuseReviewWrites() const
    {
        rawSql("CREATE TRIGGER refuseInsert BEFORE INSERT ON Review BEGIN SELECT RAISE(ABORT, 'refused'); END;"
               "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON Review BEGIN SELECT RAISE(ABORT, 'refused'); END;"
               "CREATE TRIGGER refuseDelete BEFORE DELETE ON Review BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    void allowReviewWrites() const
    {
        rawSql("DROP TRIGGER refuseInsert; DROP TRIGGER refuseUpdate; DROP TRIGGER refuseDelete;");
    }

    QTemporaryDir folder;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
};

} // namespace corvellane::test
