// The output regulation: a proportional-integral law on the PWM duty cycle,
// one iteration per power-meter reading.
#pragma once

#include "model/bench.h"

// The state a regulation carries from iteration to iteration and from point
// to point within one input-voltage step.
struct RegulationState {
    double duty;      // percent
    double errorSum;  // volts, never below 0
};

enum class RegulationVerdict {
    GoOn,          // the reading is not yet within ACCURACY of the target
    Converged,     // it is: the duty computed this iteration is still sent
    OverMaximum,   // the duty demanded exceeds PWM_MAX: nothing is sent
};

struct RegulationStep {
    RegulationVerdict verdict;
    bool raisedToMinimum;  // the law asked for less than 1 %; duty was raised to 1 %
    double demandedDuty;   // what the law asked for, before the raise
};

// One iteration of the law for a reading of the output voltage.
RegulationStep regulation_step(RegulationState& state, const Consigne& setpoints, double target, double reading);

// Regulates the current point (or applies the swept duty in PWM mode), waits
// out the settling time and acquires the point. 0 when acquired; 1 when a
// stop was asked for; -2 when the duty demanded exceeded PWM_MAX; -3 when an
// instrument failed (a reading of the power meter, a command to a generator
// that did not go out or that the generator does not hold, the acquisition),
// with the line logged. On -3 nothing was acquired and the duty did not move
// on the failed reading.
int fnct_PID();
