// The efficiency map of one campaign or of several of one device: efficiency
// over input voltage x output current (or power) laid on a regular grid,
// drawn as colour bands with contour lines at chosen efficiencies; and the
// line and load regulation (Vout against Vin, and against Iout). Pure
// functions from points to curves; the panels and the report only draw them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "campaign/results.h"
#include "toolkit/toolkit.h"

struct MapSample {
    double x, y, z;  // Vin, Iout or Pout, efficiency
};

// Values on the nodes of a regular grid, NaN where the samples say nothing.
struct EfficiencyGrid {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    int nx = 0, ny = 0;
    std::vector<double> z;  // row by row: z[j * nx + i] at (x of i, y of j)
    double x_of(int i) const { return nx > 1 ? x0 + (x1 - x0) * i / (nx - 1) : x0; }
    double y_of(int j) const { return ny > 1 ? y0 + (y1 - y0) * j / (ny - 1) : y0; }
    double at(int i, int j) const { return z[size_t(j) * size_t(nx) + size_t(i)]; }
};

// Grids samples measured along input-voltage steps: linear along the load
// within each step, then linear between neighbouring steps. A node beyond
// the loads both neighbouring steps reached stays NaN: nothing is extrapolated.
EfficiencyGrid grid_samples(const std::vector<MapSample>& samples, int nx, int ny);

// The contour of a level as line segments {x1, y1, x2, y2} (marching squares;
// a saddle is split as the cell's mean says).
std::vector<std::array<double, 4>> contour_segments(const EfficiencyGrid& grid, double level);

enum MapLoad { MAP_IOUT, MAP_POUT };
const char* map_load_name(MapLoad load);
// The samples of campaigns: each step's input voltage, each point's load and efficiency.
std::vector<MapSample> efficiency_samples(const std::vector<CampaignResults>& campaigns, MapLoad load);

// The map as curves: one colour band of grid nodes between each two
// contour levels (the highest band first, so that the legend reads as the
// colour scale), then the contour lines of every level as one curve.
std::vector<GraphCurve> efficiency_map_curves(const EfficiencyGrid& grid, const std::vector<double>& levels);
// Contour levels every `step` percent within the grid's range; a step of
// AUTO_CONTOUR_STEP takes contour_step's.
std::vector<double> contour_levels(const EfficiencyGrid& grid, double step);
// The finest of 0.5, 1, 2, 5, 10, 20 % that draws at most MAX_CONTOURS lines between low and high.
inline constexpr int MAX_CONTOURS = 12;
inline constexpr double AUTO_CONTOUR_STEP = 0;
double contour_step(double low, double high);

// Line regulation: Vout against Vin, one curve per load step (the n-th point
// of every step, named after the first step's Iout there), per campaign:
// with several, each curve's name begins with its campaign's.
std::vector<GraphCurve> line_regulation_curves(const std::vector<CampaignResults>& campaigns);
// Load regulation: Vout against Iout, one curve per input-voltage step, its
// campaign named first when there are several.
std::vector<GraphCurve> load_regulation_curves(const std::vector<CampaignResults>& campaigns);

// The four views of campaigns: the map over Vin x Iout and over Vin x Pout
// with contour lines every `contourStep` percent (or as contour_step
// chooses), the line and the load regulation. A grid node every few pixels:
// the bands' squares cover the plot.
struct MapView {
    std::string title;  // what it shows, then of which campaigns
    const char* xName;
    const char* yName;
    std::vector<GraphCurve> curves;
};
inline constexpr int MAP_GRID_NODES = 150;
std::vector<MapView> map_views(const std::vector<CampaignResults>& campaigns, double contourStep = AUTO_CONTOUR_STEP);
