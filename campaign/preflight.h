// The check before a campaign: how many points each loop takes, how long the
// campaign should last, and the set-points that contradict one another or the
// connected instruments. Nothing here speaks to an instrument.
#pragma once

#include <string>
#include <vector>

#include "model/bench.h"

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
// set, DELAY_CAL and the cycles added to the estimate's DELAY; negative when
// no figure can be given.
double realistic_seconds(const Consigne& setpoints);

// Each set-point that contradicts the others or the connected instruments,
// as one sentence naming it; empty when there is none.
std::vector<std::string> preflight_findings(const Consigne& setpoints, const BenchConfig& bench);

// The whole check as the operator reads it: points, durations, findings.
std::string preflight_report(const Consigne& setpoints, const BenchConfig& bench);
