// The four-element power meter of slot PM: set-up and readings.
#pragma once

// Connects the power meter of a slot, auto-ranges it and sets its item list; always 0.
int init_PM(int slotIndex);
// Switches the item list to the DC values a campaign reads; always 0.
int init_PM_measure();
// Reads the twelve values of one point. The meter's "INF" (over range) and
// "NAN" (no data) read as infinity and not-a-number; a field that is not a
// number keeps its value, and so does every field after it. Always 0.
int read_PM_YOKOGAWA(double& Vout, double& Iin, double& Pin, double& Vin, double& Iout, double& Pout,
                     double& V3, double& V4, double& I3, double& I4, double& P3, double& P4);
// Reads the output voltage alone: 0 for a reading (or no power meter),
// 1 when a stop was asked for while waiting for data, -1 when no data came.
// Still over range after the range change, the reading is infinity.
int read_PM_volt(double& volt);
// Reads the voltage and current ranges of elements 1 and 2; always 0.
int read_Cal_PM_YOKOGAWA(double& CalVin, double& CalIin, double& CalVout, double& CalIout);
