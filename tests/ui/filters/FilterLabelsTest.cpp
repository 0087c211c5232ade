#include "ui/filters/FilterLabels.h"

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using Order = FilterChoice::Order;
using Feature = FilterChoice::Feature;

TEST(FilterLabels, EveryOptionHasItsWords)
{
    EXPECT_EQ(FilterLabels::label(Order::library), "as in library");
    EXPECT_EQ(FilterLabels::label(Order::blurry), "blurriest first");
    EXPECT_EQ(FilterLabels::label(Order::measure), "by chosen measure");
    EXPECT_EQ(FilterLabels::label(Feature::dark), "badly exposed");
    EXPECT_EQ(FilterLabels::hint(Feature::screenshots), "recognised by the system");
    for (const Order order : FilterChoice::allOrders())
        EXPECT_FALSE(FilterLabels::label(order).isEmpty());
    for (const Feature feature : FilterChoice::allFeatures()) {
        EXPECT_FALSE(FilterLabels::label(feature).isEmpty());
        EXPECT_FALSE(FilterLabels::hint(feature).isEmpty());
    }
}

} // namespace
} // namespace corvellane
