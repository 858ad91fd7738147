// The state a campaign shares between the sweep, the regulation loop and the
// instrument commands. One process-wide instance of each, read and written
// directly; only the user-interface thread touches them.
#pragma once

#include <cstdint>

// Set to 1 by the Stop command, a limit check, a silent power meter or a
// failed regulation; cleared when a campaign starts.
extern int32_t stopRequested;

extern double VoutSet;   // output-voltage target of the current step (the duty, in PWM mode)
extern double VinSet;    // input voltage of the current step
extern double pwmDuty;   // duty cycle last sent to the pulse generators, percent
extern double errorSum;  // integral state of the output regulation

// Power-meter auto-range switches of the input and output elements: non-zero
// means auto-range, zero a fixed range chosen from the set-points.
extern int32_t autoRangeVin;
extern int32_t autoRangeIin;
extern int32_t autoRangeVout;
extern int32_t autoRangeIout;

// The phase plan: which of the four generator outputs run (AFG 1, AFG 2,
// AFG_2 1, AFG_2 2) and whether the campaign regulates through the duty.
constexpr int GENERATOR_OUTPUTS = 4;
extern int32_t phaseOutputOn[GENERATOR_OUTPUTS];
extern int32_t pwmDriven;
