// The efficiency map's grid and contours on samples whose answer is known,
// and its views of a campaign read back, in the report too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "campaign/efficiency_map.h"
#include "tests/catalogue/catalogue_support.h"

using testing::HasSubstr;

namespace {

double plane(double x, double y) { return 80 + x / 2 + y; }

std::vector<MapSample> plane_samples(const std::vector<double>& vins, double lastLoad)
{
    std::vector<MapSample> samples;
    for (const double x : vins)
        for (double y = 1; y <= lastLoad; ++y) samples.push_back({x, y, plane(x, y)});
    return samples;
}

TEST(EfficiencyMap, GridAndContoursOfAPlaneAreExact)
{
    const EfficiencyGrid grid = grid_samples(plane_samples({12, 18, 24}, 4), 7, 7);
    ASSERT_EQ(grid.z.size(), 49u);
    for (int j = 0; j < grid.ny; ++j)
        for (int i = 0; i < grid.nx; ++i) EXPECT_NEAR(grid.at(i, j), plane(grid.x_of(i), grid.y_of(j)), 1e-9);
    const std::vector<std::array<double, 4>> segments = contour_segments(grid, 92.5);
    ASSERT_FALSE(segments.empty());
    for (const auto& s : segments) {
        EXPECT_NEAR(plane(s[0], s[1]), 92.5, 1e-9);
        EXPECT_NEAR(plane(s[2], s[3]), 92.5, 1e-9);
    }
    EXPECT_TRUE(contour_segments(grid, 200).empty());
    EXPECT_THAT(contour_levels(grid, 5), testing::ElementsAre(90, 95));
}

TEST(EfficiencyMap, NothingIsMadeUpBeyondTheLoadsMeasured)
{
    std::vector<MapSample> samples = plane_samples({12}, 4);
    for (const MapSample& s : plane_samples({24}, 2)) samples.push_back(s);
    samples.push_back({18, NAN, 90});  // a row with a hole is left out
    const EfficiencyGrid grid = grid_samples(samples, 3, 4);  // x 12, 18, 24; y 1 to 4
    EXPECT_NEAR(grid.at(0, 3), plane(12, 4), 1e-9);
    EXPECT_NEAR(grid.at(1, 1), plane(18, 2), 1e-9);
    EXPECT_TRUE(std::isnan(grid.at(2, 2)));
    EXPECT_TRUE(std::isnan(grid.at(1, 3)));
    EXPECT_EQ(grid_samples({}, 5, 5).z.size(), 0u);
}

TEST(EfficiencyMap, ASaddleGivesTwoSegments)
{
    EfficiencyGrid grid;
    grid.x1 = grid.y1 = 1, grid.nx = grid.ny = 2;
    grid.z = {90, 80, 80, 90};  // high at two opposite corners
    EXPECT_EQ(contour_segments(grid, 85).size(), 2u);
}

TEST(EfficiencyMap, ViewsOfACampaignAndItsReport)
{
    start_panels();  // the report draws its images
    CatalogueScratch scratch;
    const CampaignResults campaign = read_campaign(make_campaign_dir(scratch.dir.path(), "c", 4).string());
    const std::vector<MapView> views = map_views({campaign, campaign});
    ASSERT_EQ(views.size(), 4u);
    EXPECT_FALSE(views[0].curves.empty());
    EXPECT_EQ(views[2].curves.size(), 4u);  // line regulation: one curve per load step
    EXPECT_EQ(views[3].curves.size(), 2u);  // load regulation: one per input-voltage step shown
    EXPECT_EQ(views[3].curves[0].x.size(), 4u);
    const std::string report = campaign_report_html(campaign);
    for (const MapView& view : views) EXPECT_THAT(report, HasSubstr(view.title));
}

}  // namespace
