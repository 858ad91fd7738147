// The live plot: efficiency against input power, one colour per input-voltage step.
#pragma once

constexpr int CURVE_COLOURS = 15;
extern const int curvePalette[CURVE_COLOURS];  // 0xRRGGBB

// Adds the current point (Pin, Efficiency) to the graph of the GRAPH panel
// as a small solid square in the palette colour of the index. Always 0.
int fnct_plot(int colourIndex);
// Clears every curve of the graph, redrawing at once.
void clear_plot();
