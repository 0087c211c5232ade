#include "platform/geo/Gazetteer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvellane;

TEST(GazetteerTest, NamesTheNearestPlaceWithinTheCutOff)
{
    // Notre-Dame de Paris.
    const auto place = Gazetteer::nearest(48.8530, 2.3499);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name, "Paris");
    EXPECT_EQ(place->country, "France");
    EXPECT_FALSE(place->region.isEmpty());
    EXPECT_LT(place->distanceKm, 1.0);

    // The Eiffel Tower is nearer Neuilly's centre than Paris's: still a place close by.
    const auto eiffel = Gazetteer::nearest(48.8584, 2.2945);
    ASSERT_TRUE(eiffel);
    EXPECT_EQ(eiffel->country, "France");
    EXPECT_LT(eiffel->distanceKm, 5.0);
}

TEST(GazetteerTest, GivesNothingFarFromEveryPlace)
{
    // The middle of the North Atlantic, and the Pacific's point farthest from land.
    EXPECT_FALSE(Gazetteer::nearest(35.0, -40.0));
    EXPECT_FALSE(Gazetteer::nearest(-48.8767, -123.3933));
    // Yosemite Valley: its nearest listed town lies some 90 km away.
    EXPECT_FALSE(Gazetteer::nearest(37.7456, -119.5936));
    // The cut-off is the caller's to widen.
    EXPECT_TRUE(Gazetteer::nearest(37.7456, -119.5936, 150));
}

TEST(GazetteerTest, RefusesPositionsNotOnEarth)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(Gazetteer::nearest(nan, 2.35));
    EXPECT_FALSE(Gazetteer::nearest(48.85, inf));
    EXPECT_FALSE(Gazetteer::nearest(91, 0));
    EXPECT_FALSE(Gazetteer::nearest(0, -181));
    EXPECT_FALSE(Gazetteer::nearest(48.85, 2.35, nan));
}

TEST(GazetteerTest, GreatCircleDistance)
{
    // Paris to London, about 344 km; across the antimeridian stays short.
    EXPECT_NEAR(Gazetteer::distanceKm(48.8566, 2.3522, 51.5074, -0.1278), 343.5, 2.0);
    EXPECT_NEAR(Gazetteer::distanceKm(0, 179.9, 0, -179.9), 22.2, 0.1);
}
