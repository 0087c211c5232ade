#include "ui/cull/TurnMemo.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace corvellane;

TEST(TurnMemoTest, ComputesOncePerTurnOfTheEventLoop)
{
    TurnMemo memo;
    int computed = 0;
    const auto compute = [&] {
        ++computed;
        return QHash<QString, Review*>();
    };
    memo.value(&TurnMemo::byID, compute);
    memo.value(&TurnMemo::byID, compute);
    EXPECT_EQ(computed, 1) << "an empty value counts as present";
    EXPECT_TRUE(memo.isClearing());
    QCoreApplication::processEvents();
    EXPECT_FALSE(memo.isClearing());
    memo.value(&TurnMemo::byID, compute);
    EXPECT_EQ(computed, 2);

    // A memo gone before its clearing runs is left alone.
    auto gone = std::make_unique<TurnMemo>();
    gone->value(&TurnMemo::byID, compute);
    gone.reset();
    QCoreApplication::processEvents();
}
