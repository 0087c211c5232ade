#include "photos/Similarity.h"

#include "StoreTestSupport.h"

#include "model/Fingerprint.h"
#include "model/Series.h"

#include <qcoro/qcorotask.h>

namespace corvellane {
namespace {

using SimilarityStoreFaultTest = test::StoreTest;

TEST_F(SimilarityStoreFaultTest, AStoreThatCannotBeReadKeepsTheBurstsShown)
{
    const QStringList burst{QStringLiteral("a"), QStringLiteral("b")};
    context->insert(std::make_unique<Fingerprint>(burst[0], std::vector<float>(8, 0.5f)));
    context->insert(std::make_unique<Fingerprint>(burst[1], std::vector<float>(8, 0.5f)));
    context->insert(std::make_unique<Series>(burst));
    ASSERT_FALSE(context->save());

    Similarity similarity;
    QCoro::waitFor(similarity.loadGroups(context));
    ASSERT_EQ(similarity.groups(), QList<QStringList>{burst});

    // Another program damaged the store under the running one: the count of
    // fingerprints fails, which is not the same as there being none.
    rawSql("DROP TABLE Fingerprint");
    QCoro::waitFor(similarity.loadGroups(context));
    EXPECT_EQ(similarity.groups(), QList<QStringList>{burst});
    EXPECT_FALSE(similarity.isGrouping());
}

} // namespace
} // namespace corvellane
