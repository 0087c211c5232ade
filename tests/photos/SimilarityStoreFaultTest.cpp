#include "photos/Similarity.h"

#include "support/StoreTestSupport.h"

#include "model/Fingerprint.h"
#include "model/Series.h"
#include "platform/vision/VisualFingerprint.h"

#include <qcoro/qcorotask.h>

namespace corvellane {
namespace {

using SimilarityStoreFaultTest = test::StoreTest;

TEST_F(SimilarityStoreFaultTest, AStoreThatCannotBeReadKeepsTheBurstsShown)
{
    const QStringList burst{QStringLiteral("a"), QStringLiteral("b")};
    std::vector<float> values(VisualFingerprint::valueCount, 0.0f);
    values[0] = 1.0f;
    context->insert(std::make_unique<Fingerprint>(burst[0], VisualFingerprint::stored(values), 1.7e9));
    context->insert(std::make_unique<Fingerprint>(burst[1], VisualFingerprint::stored(values), 1.7e9 + 1));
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
