// The live plot of the GRAPH panel: efficiency against input power.
#include "campaign/plot.h"

#include "campaign/measure_point.h"
#include "model/bench.h"
#include "toolkit/controls.h"

const int curvePalette[CURVE_COLOURS] = {
    0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x800000,
    0x000080, 0x008000, 0x008080, 0x800080, 0x808000, 0xA0A0A0, 0x000000,
};

namespace {

int graph_panel() { return benchConfig.panels[GRAPH].handle; }

}  // namespace

int fnct_plot(int colourIndex)
{
    const int colour = curvePalette[((colourIndex % CURVE_COLOURS) + CURVE_COLOURS) % CURVE_COLOURS];
    PlotPoint(graph_panel(), GRAPH_PLOT, measurePoint.Pin, measurePoint.Efficiency, VAL_SOLID_SQUARE, colour);
    return 0;
}

void clear_plot() { DeleteGraphPlot(graph_panel(), GRAPH_PLOT, true); }
