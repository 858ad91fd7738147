/*
 * Turns campaign results into the curves of four plot views. Samples of (Vin, load, efficiency)
 * are grouped by exact Vin into columns sorted by load. grid_samples interpolates them onto a
 * regular grid, linearly along the load and then between neighbouring columns, and leaves NaN
 * where a node lies outside the measured loads. contour_levels picks the levels, contour_segments
 * traces each level cell by cell, and efficiency_map_curves sorts the grid nodes into colour bands
 * between levels and adds one curve holding every contour segment. map_views builds the Iout map,
 * the Pout map, then the line and load regulation views read straight from each step's rows.
 */
#include "campaign/efficiency_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "config/xml_file.h"

namespace {

// NaN is the "no value" marker throughout: interpolation returns it outside the data, and the
// contour curve puts it between segments.
constexpr double NOTHING = std::numeric_limits<double>::quiet_NaN();
constexpr int CONTOUR_COLOUR = 0x000000;

// One input-voltage step's samples, sorted by load.
struct Column {
    // The exact input voltage shared by every sample of the column; columns_of groups by equality,
    // so two readings that differ in the last digit make two columns.
    double x;
    // Sorted by load, and by efficiency among equal loads; along relies on this order.
    std::vector<std::pair<double, double>> loads;  // (y, z)
};

// Linear along the load; NaN beyond the loads measured.
double along(const Column& column, double y)
{
    const auto& loads = column.loads;
    // Any load outside the first-to-last range gives NaN, so nothing is extrapolated. lower_bound
    // with (y, -infinity) finds the first sample whose load is at least y, the first of any
    // duplicates.
    if (loads.empty() || y < loads.front().first || y > loads.back().first) return NOTHING;
    const auto above = std::lower_bound(loads.begin(), loads.end(), std::make_pair(y, -std::numeric_limits<double>::infinity()));
    // An exact load match, or y equal to the lowest load, returns that sample's value without
    // blending; with duplicate loads it is the lowest efficiency, as the sort put it first.
    if (above == loads.begin() || above->first == y) return above->second;
    const auto below = above - 1;
    // Example: loads (1, 80) and (3, 90) with y = 2 give t = 0.5 and a result of 85.
    const double t = (y - below->first) / (above->first - below->first);
    return below->second + t * (above->second - below->second);
}

std::vector<Column> columns_of(const std::vector<MapSample>& samples)
{
    std::map<double, Column> byX;
    for (const MapSample& s : samples) {
        // A sample with any non-finite coordinate is dropped, so NaN read from a missing column
        // never reaches the grid.
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) continue;
        Column& column = byX[s.x];
        column.x = s.x;
        column.loads.emplace_back(s.y, s.z);
    }
    std::vector<Column> columns;
    for (auto& [x, column] : byX) {
        // The map's key order already gives columns sorted by x; each column's loads are sorted
        // here.
        std::sort(column.loads.begin(), column.loads.end());
        columns.push_back(std::move(column));
    }
    return columns;
}

double interpolate(const std::vector<Column>& columns, double x, double y)
{
    const auto above = std::lower_bound(columns.begin(), columns.end(), x,
                                        [](const Column& column, double value) { return column.x < value; });
    // Columns are sorted by x, so lower_bound finds the first at or above x; past the last column,
    // or before the first (tested after an exact match), there is no neighbour on one side and the
    // node is NaN.
    if (above == columns.end()) return NOTHING;
    if (above->x == x) return along(*above, y);
    if (above == columns.begin()) return NOTHING;
    const Column& below = *(above - 1);
    const double z0 = along(below, y), z1 = along(*above, y);
    // Example: columns at Vin 10 and 20 giving 85 and 89 at this load, x = 12.5: t = 0.25, giving
    // 86.
    const double t = (x - below.x) / (above->x - below.x);
    return z0 + t * (z1 - z0);  // NaN when either side says nothing
}

// A colour scale whose lightness rises with the value (dark violet, blue,
// teal, green, yellow), read the same in grey: t from 0 to 1.
int scale_colour(double t)
{
    constexpr int stops[] = {0x440154, 0x3b528b, 0x21908d, 0x5dc963, 0xfde725};
    constexpr int last = int(std::size(stops)) - 1;
    // Five stops split 0 to 1 into four equal segments. Example: t = 0.6 gives at = 2.4, from = 2,
    // f = 0.4, 40 % of the way from the third stop to the fourth.
    const double at = std::clamp(t, 0.0, 1.0) * last;
    // Capping from at 3 makes t = 1 land on the last stop with f = 1 instead of reading past the
    // array.
    const int from = std::min(int(at), last - 1);
    const double f = at - from;
    int colour = 0;
    // Red, green and blue are blended separately, rounded, and packed back into their own byte.
    for (const int shift : {16, 8, 0}) {
        const int a = (stops[from] >> shift) & 0xFF, b = (stops[from + 1] >> shift) & 0xFF;
        colour |= int(std::lround(a + f * (b - a))) << shift;
    }
    return colour;
}

// Curves coloured along the scale, in their order.
void colour_along_scale(std::vector<GraphCurve>& curves)
{
    // A single curve would divide by zero, so it takes the start of the scale.
    for (size_t i = 0; i < curves.size(); ++i)
        curves[i].colour = scale_colour(curves.size() > 1 ? double(i) / double(curves.size() - 1) : 0);
}

std::pair<double, double> z_range(const EfficiencyGrid& grid)
{
    // Both stay infinite when no node is finite; callers test low with isfinite to catch that
    // empty case.
    double low = INFINITY, high = -INFINITY;
    for (const double z : grid.z)
        if (std::isfinite(z)) low = std::min(low, z), high = std::max(high, z);
    return {low, high};
}

// The point where the level crosses the edge from (xa, ya, za) to (xb, yb, zb).
std::array<double, 2> crossing(double xa, double ya, double za, double xb, double yb, double zb, double level)
{
    // Called only for edges whose ends lie on opposite sides of the level, so za differs from zb
    // and t stays within 0 to 1.
    const double t = (level - za) / (zb - za);
    return {xa + t * (xb - xa), ya + t * (yb - ya)};
}

double x_of(const CampaignStep& step, size_t row)
{
    // A named step uses its set-point Vin for every row; otherwise each row's measured "Vin(V)" is
    // read, NaN when the file has no such column.
    return step.named ? step.vin : step.data.value(row, "Vin(V)");
}

}  // namespace

EfficiencyGrid grid_samples(const std::vector<MapSample>& samples, int nx, int ny)
{
    EfficiencyGrid grid;
    const std::vector<Column> columns = columns_of(samples);
    // With no finite sample the grid keeps nx = ny = 0 and no values, which every later loop
    // skips.
    if (columns.empty()) return grid;
    // At least two nodes per axis keep x_of and y_of dividing by a positive count.
    grid.nx = std::max(nx, 2), grid.ny = std::max(ny, 2);
    // x spans the first to the last column, y the lowest to the highest load of any column; nodes
    // beyond a column's own loads come back NaN from along.
    grid.x0 = columns.front().x, grid.x1 = columns.back().x;
    grid.y0 = INFINITY, grid.y1 = -INFINITY;
    for (const Column& column : columns)
        grid.y0 = std::min(grid.y0, column.loads.front().first), grid.y1 = std::max(grid.y1, column.loads.back().first);
    grid.z.resize(size_t(grid.nx) * size_t(grid.ny));
    for (int j = 0; j < grid.ny; ++j)
        for (int i = 0; i < grid.nx; ++i) grid.z[size_t(j) * size_t(grid.nx) + size_t(i)] = interpolate(columns, grid.x_of(i), grid.y_of(j));
    return grid;
}

std::vector<std::array<double, 4>> contour_segments(const EfficiencyGrid& grid, double level)
{
    std::vector<std::array<double, 4>> segments;
    for (int j = 0; j + 1 < grid.ny; ++j)
        for (int i = 0; i + 1 < grid.nx; ++i) {
            // Corners counter-clockwise from the lower left.
            const double xs[4] = {grid.x_of(i), grid.x_of(i + 1), grid.x_of(i + 1), grid.x_of(i)};
            const double ys[4] = {grid.y_of(j), grid.y_of(j), grid.y_of(j + 1), grid.y_of(j + 1)};
            const double zs[4] = {grid.at(i, j), grid.at(i + 1, j), grid.at(i + 1, j + 1), grid.at(i, j + 1)};
            // A cell with any NaN corner is skipped, so contours stop where the measured data
            // stops.
            if (!std::all_of(zs, zs + 4, [](double z) { return std::isfinite(z); })) continue;
            // Filled in edge order: bottom, right, top, left.
            std::vector<std::array<double, 2>> points;  // crossings, edge by edge
            for (int e = 0; e < 4; ++e) {
                const int f = (e + 1) % 4;
                // An edge is crossed when exactly one end is at or above the level, so a corner
                // equal to the level counts as above. Each corner's side enters two edges, so the
                // count is 0, 2 or 4.
                if ((zs[e] >= level) != (zs[f] >= level))
                    points.push_back(crossing(xs[e], ys[e], zs[e], xs[f], ys[f], zs[f], level));
            }
            if (points.size() == 2) segments.push_back({points[0][0], points[0][1], points[1][0], points[1][1]});
            if (points.size() == 4) {
                // A saddle: the mean decides which corners the level joins.
                const bool middleAbove = (zs[0] + zs[1] + zs[2] + zs[3]) / 4 >= level;
                const bool firstAbove = zs[0] >= level;
                const int pairs[2][4] = {{0, 1, 2, 3}, {0, 3, 1, 2}};
                const int* p = pairs[middleAbove == firstAbove ? 1 : 0];
                segments.push_back({points[p[0]][0], points[p[0]][1], points[p[1]][0], points[p[1]][1]});
                segments.push_back({points[p[2]][0], points[p[2]][1], points[p[3]][0], points[p[3]][1]});
            }
        }
    return segments;
}

const char* map_load_name(MapLoad load) { return load == MAP_POUT ? "Pout (W)" : "Iout (A)"; }

std::vector<MapSample> efficiency_samples(const std::vector<CampaignResults>& campaigns, MapLoad load)
{
    std::vector<MapSample> samples;
    // One sample per data row; a column missing from a file gives NaN, which columns_of later
    // drops.
    for (const CampaignResults& campaign : campaigns)
        for (const CampaignStep& step : campaign.steps)
            for (size_t row = 0; row < step.data.rows.size(); ++row)
                samples.push_back({x_of(step, row), step.data.value(row, load == MAP_POUT ? DAT_POUT : DAT_IOUT),
                                   step.data.value(row, DAT_EFFICIENCY)});
    return samples;
}

std::vector<double> contour_levels(const EfficiencyGrid& grid, double step)
{
    const auto [low, high] = z_range(grid);
    std::vector<double> levels;
    if (!std::isfinite(low)) return levels;
    // A step that is not positive, NaN included, makes the choice automatic.
    if (!(step > 0)) step = contour_step(low, high);
    // Levels are the multiples of step within the range. Example: low 81.3, high 94.7 and step 2
    // give 82, 84, ..., 94.
    for (double level = std::ceil(low / step) * step; level <= high; level += step) levels.push_back(level);
    return levels;
}

double contour_step(double low, double high)
{
    // Counts the multiples of each step within the range and returns the first that fits. Example:
    // low 81.3, high 94.7: 0.5 gives 27 lines, 1 gives 13, 2 gives 7, so the step is 2; a range
    // too wide even for 20 gets 50.
    for (const double step : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0})
        if (std::floor(high / step) - std::ceil(low / step) + 1 <= MAX_CONTOURS) return step;
    return 50;
}

std::vector<GraphCurve> efficiency_map_curves(const EfficiencyGrid& grid, const std::vector<double>& levels)
{
    const auto [low, high] = z_range(grid);
    if (!std::isfinite(low)) return {};
    // The bands lie between the contour levels: the legend is the colour scale.
    std::vector<double> edges = {low};
    // Edges run from the lowest value through each level strictly inside the range to the highest.
    // Example: 81.3 to 94.7 with levels 82 to 94 every 2 gives 9 edges and 8 bands.
    for (const double level : levels)
        if (level > low && level < high) edges.push_back(level);
    edges.push_back(high);
    const int bands = int(edges.size()) - 1;
    // A range reduced to one value gives the edges {low, high} and a single band.
    std::vector<GraphCurve> curves(size_t(std::max(bands, 1)));
    for (int band = 0; band < int(curves.size()); ++band) {
        GraphCurve& curve = curves[size_t(band)];
        // A lone band takes the top of the scale.
        curve.colour = scale_colour(bands > 1 ? double(band) / (bands - 1) : 1);
        curve.style = VAL_SOLID_SQUARE;
        // A single band is named by its value, the first and last bands are open-ended, and each
        // other band is named by its two edges.
        curve.name = bands < 2              ? format_c("%.1f %%", low)
                     : band == 0            ? format_c("below %g %%", edges[1])
                     : band == bands - 1    ? format_c("%g %% and above", edges[size_t(band)])
                                            : format_c("%g-%g %%", edges[size_t(band)], edges[size_t(band) + 1]);
    }
    for (int j = 0; j < grid.ny; ++j)
        for (int i = 0; i < grid.nx; ++i) {
            const double z = grid.at(i, j);
            if (!std::isfinite(z)) continue;
            // upper_bound over the interior edges counts those at or below z, which is the band
            // index, so a node exactly on a level joins the band above. Example: z = 83 with
            // interior edges 82, 84, ... counts 1, giving band 1.
            const long above = std::upper_bound(edges.begin() + 1, edges.end() - 1, z) - (edges.begin() + 1);
            GraphCurve& band = curves[size_t(std::min(above, long(curves.size()) - 1))];
            band.x.push_back(grid.x_of(i));
            band.y.push_back(grid.y_of(j));
        }
    // Colours were set before the reversal, so each band keeps the colour of its values; bands
    // with no node are dropped afterwards.
    std::reverse(curves.begin(), curves.end());  // the highest band at the top of the legend
    std::erase_if(curves, [](const GraphCurve& curve) { return curve.x.empty(); });
    GraphCurve lines;
    // The spacing is read from the first two levels, which contour_levels spaces by one step.
    lines.name = levels.size() > 1 ? format_c("contour lines every %g %%", levels[1] - levels[0])
                                   : "contour line";
    lines.colour = CONTOUR_COLOUR;
    lines.style = VAL_LINE;
    for (const double level : levels)
        for (const auto& s : contour_segments(grid, level)) {
            // Each segment is two ends followed by a NaN point that separates it from the next
            // segment in the same curve.
            lines.x.insert(lines.x.end(), {s[0], s[2], NOTHING});
            lines.y.insert(lines.y.end(), {s[1], s[3], NOTHING});
        }
    // A grid with no segment at any level gets no contour curve.
    if (!lines.x.empty()) curves.push_back(std::move(lines));
    return curves;
}

namespace {

// A curve's name begins with its campaign's when several are drawn together.
std::string whose(const CampaignResults& campaign, const std::vector<CampaignResults>& campaigns)
{
    // With a single campaign the prefix is empty.
    return campaigns.size() > 1 ? campaign.name + ": " : std::string();
}

}  // namespace

std::vector<GraphCurve> line_regulation_curves(const std::vector<CampaignResults>& campaigns)
{
    std::vector<GraphCurve> curves;
    for (const CampaignResults& campaign : campaigns) {
        // This campaign's curves start at index first; row n of every step is added to curve first
        // + n.
        const size_t first = curves.size();
        for (const CampaignStep& step : campaign.steps)
            for (size_t row = 0; row < step.data.rows.size(); ++row) {
                // A curve is created and named by the first step that reaches row n, using that
                // step's Iout there; a step with fewer rows adds to fewer curves.
                if (curves.size() <= first + row) {
                    curves.emplace_back();
                    curves.back().name = whose(campaign, campaigns) + format_c("Iout %.2f A", step.data.value(row, DAT_IOUT));
                    curves.back().style = VAL_SOLID_CIRCLE;
                }
                curves[first + row].x.push_back(x_of(step, row));
                curves[first + row].y.push_back(step.data.value(row, "Vout(V)"));
            }
    }
    // The colours are spread over the curves of every campaign together.
    colour_along_scale(curves);
    return curves;
}

std::vector<GraphCurve> load_regulation_curves(const std::vector<CampaignResults>& campaigns)
{
    std::vector<GraphCurve> curves;
    for (const CampaignResults& campaign : campaigns)
        for (const CampaignStep& step : campaign.steps) {
            GraphCurve curve;
            // Named after row 0's Vin: the set-point for a named step, otherwise the first row's
            // measured value.
            curve.name = whose(campaign, campaigns) + format_c("Vin %.1f V", x_of(step, 0));
            curve.style = VAL_SOLID_CIRCLE;
            for (size_t row = 0; row < step.data.rows.size(); ++row) {
                curve.x.push_back(step.data.value(row, DAT_IOUT));
                curve.y.push_back(step.data.value(row, "Vout(V)"));
            }
            curves.push_back(std::move(curve));
        }
    colour_along_scale(curves);
    return curves;
}

std::vector<MapView> map_views(const std::vector<CampaignResults>& campaigns, double contourStep)
{
    std::string of;
    // Builds " of A, B" from the campaign names; it stays empty when there are no campaigns.
    for (const CampaignResults& campaign : campaigns) of += (of.empty() ? " of " : ", ") + campaign.name;
    std::vector<MapView> views;
    for (const MapLoad load : {MAP_IOUT, MAP_POUT}) {
        // Each map is a 150 x 150 grid.
        const EfficiencyGrid grid = grid_samples(efficiency_samples(campaigns, load), MAP_GRID_NODES, MAP_GRID_NODES);
        views.push_back({std::string(load == MAP_IOUT ? "Efficiency map over Vin and Iout" : "Efficiency map over Vin and Pout") + of,
                         "Vin (V)", map_load_name(load), efficiency_map_curves(grid, contour_levels(grid, contourStep))});
    }
    views.push_back({"Line regulation" + of, "Vin (V)", "Vout (V)", line_regulation_curves(campaigns)});
    views.push_back({"Load regulation" + of, "Iout (A)", "Vout (V)", load_regulation_curves(campaigns)});
    return views;
}
