// The efficiency map's grid and contours on samples whose answer is known,
// and its views of a campaign read back, in the report too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "campaign/efficiency_map.h"
#include "tests/catalogue/catalogue_support.h"

using testing::HasSubstr;

namespace {

// The plane is linear in both axes, so interpolating its samples reproduces it exactly, which is
// why the grid and contours are held to 1e-9. Its range over the samples runs from 80 + 12/2 + 1 =
// 87 at (12, 1) to 80 + 24/2 + 4 = 96 at (24, 4).
double plane(double x, double y) { return 80 + x / 2 + y; }

// One sample for each input voltage at each whole load from 1 to lastLoad; for example, {12, 18,
// 24} with 4 gives 12 samples.
std::vector<MapSample> plane_samples(const std::vector<double>& vins, double lastLoad)
{
    std::vector<MapSample> samples;
    for (const double x : vins)
        for (double y = 1; y <= lastLoad; ++y) samples.push_back({x, y, plane(x, y)});
    return samples;
}

TEST(EfficiencyMap, GridAndContoursOfAPlaneAreExact)
{
    // A 7 by 7 grid gives 49 values, and each must equal the plane at that node's x and y.
    const EfficiencyGrid grid = grid_samples(plane_samples({12, 18, 24}, 4), 7, 7);
    ASSERT_EQ(grid.z.size(), 49u);
    for (int j = 0; j < grid.ny; ++j)
        for (int i = 0; i < grid.nx; ++i) EXPECT_NEAR(grid.at(i, j), plane(grid.x_of(i), grid.y_of(j)), 1e-9);
    // Both ends of every segment must lie on the 92.5 level itself.
    const std::vector<std::array<double, 4>> segments = contour_segments(grid, 92.5);
    ASSERT_FALSE(segments.empty());
    for (const auto& s : segments) {
        EXPECT_NEAR(plane(s[0], s[1]), 92.5, 1e-9);
        EXPECT_NEAR(plane(s[2], s[3]), 92.5, 1e-9);
    }
    // The level 200 lies above the plane's maximum of 96, so no cell crosses it.
    EXPECT_TRUE(contour_segments(grid, 200).empty());
    // With a step of 5, only the multiples of 5 inside 87 to 96 are levels.
    EXPECT_THAT(contour_levels(grid, 5), testing::ElementsAre(90, 95));

    // 87 to 96 % every 2 %: the bands between the lines, the highest first.
    const std::vector<double> levels = contour_levels(grid, 2);
    EXPECT_THAT(levels, testing::ElementsAre(88, 90, 92, 94, 96));
    // The automatic step is expected to give every whole percent over this 87 to 96 range.
    EXPECT_THAT(contour_levels(grid, AUTO_CONTOUR_STEP), testing::ElementsAre(87, 88, 89, 90, 91, 92, 93, 94, 95, 96));
    const std::vector<GraphCurve> curves = efficiency_map_curves(grid, levels);
    std::vector<std::string> names;
    for (const GraphCurve& curve : curves) names.push_back(curve.name);
    EXPECT_THAT(names, testing::ElementsAre("94 % and above", "92-94 %", "90-92 %", "88-90 %", "below 88 %",
                                            "contour lines every 2 %"));
    // lows and highs follow the curves' order, highest band first; 0 and 100 close the two
    // open-ended bands.
    const double lows[] = {94, 92, 90, 88, 0}, highs[] = {100, 94, 92, 90, 88};
    for (size_t band = 0; band < 5; ++band)
        for (size_t k = 0; k < curves[band].x.size(); ++k) {
            const double z = plane(curves[band].x[k], curves[band].y[k]);
            EXPECT_GE(z, lows[band] - 1e-9);
            EXPECT_LT(z, highs[band] + 1e-9);
        }
}

TEST(EfficiencyMap, ContourStepDrawsAFewRoundLevels)
{
    const struct {
        double low, high, step;
    } cases[] = {{75, 95, 2}, {74.5, 96.2, 2}, {87, 96, 1}, {88.2, 91.7, 0.5}, {90, 90.3, 0.5}, {10, 99, 10}, {0, 100, 10}, {0, 150, 20}};
    // Each case pairs a range with the step expected for it; for example, 75 to 95 expects 2 and
    // 90 to 90.3 expects 0.5.
    for (const auto& c : cases) EXPECT_EQ(contour_step(c.low, c.high), c.step) << c.low << " to " << c.high;
}

TEST(EfficiencyMap, NothingIsMadeUpBeyondTheLoadsMeasured)
{
    std::vector<MapSample> samples = plane_samples({12}, 4);
    for (const MapSample& s : plane_samples({24}, 2)) samples.push_back(s);
    // The x of 18 then has no usable sample of its own, so the grid's values in that column come
    // from 12 and 24 alone.
    samples.push_back({18, NAN, 90});  // a row with a hole is left out
    const EfficiencyGrid grid = grid_samples(samples, 3, 4);  // x 12, 18, 24; y 1 to 4
    EXPECT_NEAR(grid.at(0, 3), plane(12, 4), 1e-9);
    // At load 2 both 12 and 24 were measured, so x 18 is filled between them.
    EXPECT_NEAR(grid.at(1, 1), plane(18, 2), 1e-9);
    // Load 3 at 24 V lies beyond the last load measured there, which was 2.
    EXPECT_TRUE(std::isnan(grid.at(2, 2)));
    // At load 4 only 12 V was measured, so there is nothing on the other side to fill 18 V from.
    EXPECT_TRUE(std::isnan(grid.at(1, 3)));
    // No samples give an empty grid, whatever size is asked for.
    EXPECT_EQ(grid_samples({}, 5, 5).z.size(), 0u);
}

TEST(EfficiencyMap, ASaddleGivesTwoSegments)
{
    EfficiencyGrid grid;
    grid.x1 = grid.y1 = 1, grid.nx = grid.ny = 2;
    grid.z = {90, 80, 80, 90};  // high at two opposite corners
    // The level 85 crosses all four edges of the single cell, and the test expects two segments
    // from it, not one.
    EXPECT_EQ(contour_segments(grid, 85).size(), 2u);
}

TEST(EfficiencyMap, ViewsOfACampaignAndItsReport)
{
    start_panels();  // the report draws its images
    CatalogueScratch scratch;
    const CampaignResults campaign = read_campaign(make_campaign_dir(scratch.dir.path(), "c", 4).string());
    // The same campaign twice makes every curve count double.
    const std::vector<MapView> views = map_views({campaign, campaign});
    ASSERT_EQ(views.size(), 4u);
    EXPECT_FALSE(views[0].curves.empty());
    // Line regulation: one curve per load step of each campaign; load
    // regulation: one per input-voltage step shown; each named after its campaign.
    EXPECT_EQ(views[2].curves.size(), 8u);
    // Each campaign here has a single input-voltage step, so there are 2 curves, each through the
    // 4 loads.
    EXPECT_EQ(views[3].curves.size(), 2u);
    EXPECT_EQ(views[3].curves[0].x.size(), 4u);
    for (size_t view : {2u, 3u})
        for (const GraphCurve& curve : views[view].curves) EXPECT_THAT(curve.name, testing::StartsWith("c: "));
    for (const MapView& view : views) EXPECT_THAT(view.title, testing::EndsWith(" of c, c"));
    const std::string report = campaign_report_html(campaign);
    // Every view's title for the campaign must appear in its HTML report.
    for (const MapView& view : map_views({campaign})) EXPECT_THAT(report, HasSubstr(view.title));
}

}  // namespace
