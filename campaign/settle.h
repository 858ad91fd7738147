// Settle mode: in place of a fixed DELAY, a point is acquired as soon as the
// power meter's readings say the converter has settled (the last SETTLE_N
// fresh readings of Pin, Pout and efficiency agree within the tolerance, and
// what is left of their drift is within it too), DELAY being the cap.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "campaign/measure_point.h"
#include "model/bench.h"

// One fresh reading of the meter: a reading identical to the one before is
// the meter between two updates (or a meter that stopped updating) and is
// not one.
struct SettleReading {
    double seconds;  // since the wait began, on the campaign clock
    double pin, pout, efficiency;
};

// Relative tolerance of each judged quantity (0.001 is 0.1 %).
struct SettleTolerance {
    double pin, pout, efficiency;
};

// True once the readings (fresh ones, oldest first) show a settled point:
// there are at least `count` of them, the last `count` of every quantity lie
// within its tolerance of their mean, and the drift still to come, read from
// the readings after the first quarter of the wait as a first-order response,
// stays within three quarters of the tolerance. The drift's time constant is
// read from how much it slowed; when the readings cannot tell it, it is taken
// as `slowestTimeConstant`, with the steepest slope their noise leaves possible.
bool readings_settled(std::span<const SettleReading> readings, int count, const SettleTolerance& tolerance,
                      double slowestTimeConstant);

// A drift that clearly slowed during a wait, read as a first-order response:
// the longest time constant it can have, and how clearly it slowed (in
// standard errors of the fall of its slope); NaN and 0 when none did.
struct DriftSlowing {
    double timeConstant = NAN;
    double clearness = 0;
};
// The clearest of the three quantities' drifts in these readings.
DriftSlowing drift_slowing(std::span<const SettleReading> readings);

// The time constant a drift the readings cannot tell is taken to have: that
// of the clearest drift this campaign's waits have shown (the converter's
// own thermal response, which a cold start or a heavy load shows best), at
// most the cap (DELAY, the operator's word for the slowest response of the
// bench); the cap before any.
double slowest_drift_seconds(double capSeconds);
// A new campaign (on the set-points of the moment) has shown no drift and
// no settle time yet.
void forget_settle_history();
// The time a point of these set-points is expected to wait before it is
// read: in settle mode the mean settle time of the campaign running or last
// run, when it ran on the same set-points; otherwise, and before any point, DELAY.
double expected_wait_seconds(const Consigne& setpoints);
// The points that mean is of; 0 with settle mode off or before any.
long settle_points_seen(const Consigne& setpoints);

// The tolerance a point is judged with: SETTLE_TOL (percent) for every
// quantity, or with SETTLE at its error-bound setting the point's own bounds
// (compute_error_bounds) relative to each reading.
SettleTolerance settle_tolerance(const Consigne& setpoints, const MeasurePoint& reading);

// Settle mode's set-points that no campaign can run, one sentence each.
std::vector<std::string> settle_refusals(const Consigne& setpoints);
bool settle_mode_on(const Consigne& setpoints);

// How the last point's wait ended: its settle time in seconds (NaN when the
// point did not wait in settle mode) and whether it settled before the cap.
struct SettleOutcome {
    double seconds = NAN;
    bool settled = false;
};
SettleOutcome last_settle_outcome();
// Forgets the last outcome: a point that does not wait in settle mode has none.
void clear_settle_outcome();

// In settle mode, after each saved point: the campaign's total becomes the
// time so far and the points left at the mean time a point has taken so far,
// shown on the total display; the remaining time follows it at each tick.
// `pointsSaved` counts this Start's points, `pointsLeft` those still to do,
// `elapsedAtStart` the clock when this Start began (a resumed campaign's goes on).
void follow_settle_estimate(long pointsSaved, double pointsLeft, int32_t elapsedAtStart);
// That estimate, in whole seconds: -1 when none can be made.
int32_t settle_estimate_seconds(int32_t elapsed, int32_t elapsedAtStart, long pointsSaved, double pointsLeft);

// Reads the meter until the point has settled, or `capSeconds` have passed
// (logged as not settled; the point is acquired all the same). 0 to acquire;
// 1 on a stop; -1 when the meter failed (the line logged, stopRequested set).
int wait_until_settled(double capSeconds);
