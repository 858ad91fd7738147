// One operating point of the converter: the power meter's reading, the ranges
// it used, the efficiency, and the error bound of every quantity.
#pragma once

#include "instruments/pm.h"

struct MeasurePoint {
    double Vin, Iin, Pin;       // element 1, the converter's input
    double Vout, Iout, Pout;    // element 2, its output
    double CalVin, CalIin;      // ranges in use on element 1
    double CalVout, CalIout;    // ranges in use on element 2
    double Efficiency;          // percent
    double ErrVin, ErrIin, ErrPin;
    double ErrVout, ErrIout, ErrPout;
    double ErrMinEfficiency, ErrMaxEfficiency;
    double V3, I3, P3;          // element 3
    double V4, I4, P4;          // element 4
};

// The point of the campaign, overwritten by each acquisition.
extern MeasurePoint measurePoint;

// Acquires one point from the power meter into measurePoint with its error
// bounds, shows it on the MEASURE panel and checks the Iin_MAX and Vout_MAX
// limits (a limit reached logs its error line and sets stopRequested). The
// readings are judged against the running point's set-points
// (campaign/setpoint_check.h): outside their tolerance, the set-points are
// sent once more and the point read again. 0 when the point is acquired; 1
// on a stop; -1, with stopRequested set and one line logged, when the meter
// failed (no answer, a garbled reply, no data after the retries), a reading
// is none (not finite, beyond every range), the set-points were not held,
// or the point is none a running converter gives (no input power, an
// efficiency that is not a number): such a point is neither shown nor kept.
int fnct_measure_PM();
// Shows a point's readings and efficiency on the MEASURE panel (the
// auxiliary ones whose channel is on).
void show_measure_point(const MeasurePoint& point);
// Empties every reading display of the MEASURE panel: no reading yet.
void clear_measure_readings();
// True when an output-voltage reading is at or above Vout_MAX: logs
// "   ERROR Vout(<reading>)>=<limit>" and stops the campaign for the limit.
// A reading that is not a number is not at the limit.
bool output_voltage_at_limit(double vout);
// Records why a failed reading of the power meter stops the campaign: a meter
// without data, or its fault; a reading that a stop ended has its reason.
void note_meter_failure(PmReading reading);
// Computes the error fields of measurePoint from its readings and ranges. Always 0.
int fnct_cal_err();
// The same computation on any point. Each bound grows with its reading's
// magnitude. ErrMinEfficiency holds the upper efficiency bound, infinite when
// ErrPin reaches Pin; ErrMaxEfficiency the lower, never below 0 unless the
// efficiency read is itself negative.
void compute_error_bounds(MeasurePoint& point);
