// Range selection of the power meter: one element's voltage range from the
// ladder, and the ranges of a campaign chosen from the set-points.
#pragma once

// Sets the voltage range of one element from the ladder; always 0.
int cmd_PM_CAL_V(int element, double volts);
// Puts the input and output elements on the ranges of the set-points (or on
// auto-range, by the auto-range switches) and elements 3 and 4 on auto-range; always 0.
int init_PM_CAL();
