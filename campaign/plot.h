// The live plot: efficiency against input power, one colour per input-voltage step.
#pragma once

#include <string>

constexpr int CURVE_COLOURS = 15;
extern const int curvePalette[CURVE_COLOURS];  // 0xRRGGBB

// The legend's name of an input-voltage step's curve, e.g. "Vin 12.0 V, Vout 5.0 V"
// or, in PWM mode, "Vin 12.0 V, duty 40.0 %".
std::string curve_name(int mode, double vin, double vout);

// Adds the current point (Pin, Efficiency) to the graph of the GRAPH panel
// as a small solid square in the palette colour of the index, with its
// efficiency bounds as an error bar, on the curve of its input-voltage step. Always 0.
int fnct_plot(int colourIndex);
// Clears every curve of the graph, redrawing at once.
void clear_plot();
