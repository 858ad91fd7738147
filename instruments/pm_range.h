// Range selection of the power meter: one element's voltage range from the
// ladder, and the ranges of a campaign chosen from the set-points.
#pragma once

// Sets the voltage range of one element from the ladder; always 0.
int cmd_PM_CAL_V(int element, double volts);
// Puts the input and output elements on the ranges of the set-points (or on
// auto-range, by the auto-range switches) and elements 3 and 4 on auto-range; always 0.
int init_PM_CAL();

// What a reading measures, for the reach of the meter's ranges.
enum class MeterQuantity { Voltage, Current, Power };
// True when a reading can be a measurement: finite, and within the reach of
// the meter's top range. Infinity, not-a-number and the huge numbers some
// meters give for "over range" (9.9E+37) or in place of a reading are none.
bool within_meter_reach(MeterQuantity quantity, double value);
