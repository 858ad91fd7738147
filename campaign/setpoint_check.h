// Whether the instruments hold a point's set-points, judged by what the power
// meter reads: the input voltage against the supply's voltage at every
// reading of the point, the output current against the load's current where
// the regulation holds the output at its target. The meter reads what the
// supply and the load did, so the check works with every instrument,
// whatever queries it answers.
#pragma once

// The set-points of one operating point, as the sweep sends them.
struct PointSetpoints {
    double vin = 0;          // the supply's voltage
    double loadCurrent = 0;  // the load's current
    // The load's current flows only where the output is held at its target:
    // the regulated points of the Iout and Pout modes. Elsewhere (a swept duty,
    // or no phase driven by the bench) the output is whatever the converter
    // makes of its drive, and the load takes its current only when that
    // output can give it.
    bool ioutHeld = false;
};

// Sends a point's set-points: the load, its wait, then the supply (DELAY_CAL
// is the caller's: settle mode reads the meter through it). 0 when sent; 1 on
// a stop; -1 when an instrument did not take its set-point (logged, the
// campaign stopped).
int send_point_setpoints(const PointSetpoints& point);

// The set-points the readings of the point now running are judged against;
// each point may send its set-points once more.
void expect_point_setpoints(const PointSetpoints& point);
// No point running: readings are not judged.
void forget_point_setpoints();

enum class SetpointVerdict {
    Held,       // every judged reading lies within its tolerance (or no point is running)
    SentAgain,  // one did not: the set-points were sent once more, read again
    NotHeld,    // one did not after they were sent again, or they could not be:
                // the line naming the instrument logged, the campaign stopped
};
// Judges an acquisition of the running point; iout is not judged where the
// point does not hold it. A reading wandering inside its tolerance is Held;
// so is every reading while no power meter is connected (nothing to judge by).
SetpointVerdict judge_setpoints(double vin, double iout);
// Judges a reading taken while the output is regulated: the input voltage
// alone, since the output current follows the output voltage up.
SetpointVerdict judge_input_voltage(double vin);
