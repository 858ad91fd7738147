// The check before a campaign: how many points each loop takes, how long the
// campaign should last, and the set-points that contradict one another or the
// connected instruments. Nothing here speaks to an instrument.
#pragma once

#include <string>
#include <vector>

#include "model/bench.h"

// The CONTROL panel's labels of the two sweeps whose meaning the control mode
// sets: start, stop, step.
inline constexpr const char* IOUT_LABELS[3] = {"Iout Start (A)", "Iout Stop (A)", "Iout Step (A)"};
inline constexpr const char* POUT_LABELS[3] = {"Pout Start (W)", "Pout Stop (W)", "Pout Step (W)"};
inline constexpr const char* VOUT_LABELS[3] = {"Vout Start (V)", "Vout Stop (V)", "Vout Step (V)"};
inline constexpr const char* PWM_LABELS[3] = {"PWM Start (%)", "PWM Stop (%)", "PWM Step (%)"};

// A loop that reaches more points than this is reported.
inline constexpr long PREFLIGHT_LOOP_LIMIT = 100000;

struct PreflightCounts {
    long cycles;
    long outputSteps;  // output voltages, or duty cycles in PWM mode
    long inputSteps;
    long innerSteps;   // load currents, or output powers in Pout mode
    double total;      // every point of every cycle; a double, as loops at their limit overflow a long
};

// The points each loop takes, as the sweep steps it (a loop past the limit counts one more than it).
PreflightCounts preflight_counts(const Consigne& setpoints);

// Seconds the campaign should take with the fixed wait before the supply is
// set, DELAY_CAL and the cycles added to the estimate's DELAY (in settle mode
// the wait a point is expected to take, expected_wait_seconds); negative when
// no figure can be given.
double realistic_seconds(const Consigne& setpoints);

// Each set-point that contradicts the others or the connected instruments,
// as one sentence naming it; empty when there is none.
std::vector<std::string> preflight_findings(const Consigne& setpoints, const BenchConfig& bench);

// Each set-point no campaign can run (a phase count or control mode that does
// not exist, a negative load current, power, input voltage or wait, fewer
// than one cycle, a duty outside 0 to 100 %), as one sentence naming the
// field by its label on the CONTROL panel; empty when a campaign can run.
// Nothing may be sent to the bench on set-points refused here.
std::vector<std::string> setpoint_refusals(const Consigne& setpoints);
// Each instrument slot whose command language is unknown, as one sentence.
std::vector<std::string> bench_refusals(const BenchConfig& bench);

// The whole check as the operator reads it: points, durations, refusals, findings.
std::string preflight_report(const Consigne& setpoints, const BenchConfig& bench);
