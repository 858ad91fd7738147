// The live plot of the GRAPH panel: efficiency against input power, each
// point with its error bar, one named curve per input-voltage step.
#include "campaign/plot.h"

#include <string>

#include "campaign/measure_point.h"
#include "config/xml_file.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"

const int curvePalette[CURVE_COLOURS] = {
    0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x800000,
    0x000080, 0x008000, 0x008080, 0x800080, 0x808000, 0xA0A0A0, 0x000000,
};

namespace {

constexpr const char* OUTPUT_VOLTAGE_CURVE = "Vin %.1f V, Vout %.1f V";
constexpr const char* DUTY_CURVE = "Vin %.1f V, duty %.1f %%";

int graph_panel() { return benchConfig.panels[GRAPH].handle; }

}  // namespace

std::string curve_name(int mode, double vin, double vout)
{
    // The step's Vout set-point fills the second field, so in PWM mode it is printed as the duty.
    return format_c(mode == MODE_PWM ? DUTY_CURVE : OUTPUT_VOLTAGE_CURVE, vin, vout);
}

int fnct_plot(int colourIndex)
{
    // The double modulo keeps negative indexes in range: -1 gives ((-1 % 15) + 15) % 15 = 14, and
    // 17 gives 2, so steps past the fifteenth reuse colours.
    const int colour = curvePalette[((colourIndex % CURVE_COLOURS) + CURVE_COLOURS) % CURVE_COLOURS];
    const MeasurePoint& p = measurePoint;
    // Bounds go in ErrMinEfficiency, ErrMaxEfficiency order: the upper bound, infinite when ErrPin
    // reaches Pin, then the lower.
    PlotPointWithBounds(graph_panel(), GRAPH_PLOT, curve_name(consigne.Mode_Iout, VinSet, VoutSet).c_str(), p.Pin,
                        p.Efficiency, p.ErrMinEfficiency, p.ErrMaxEfficiency, VAL_SOLID_SQUARE, colour);
    return 0;
}

void clear_plot() { DeleteGraphPlot(graph_panel(), GRAPH_PLOT, true); }
