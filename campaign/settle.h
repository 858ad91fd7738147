// Settle mode: in place of a fixed DELAY, a point is acquired as soon as the
// power meter's readings say the converter has settled (the last SETTLE_N
// fresh readings of Pin, Pout and efficiency agree within the tolerance, and
// what is left of their drift is within it too), DELAY being the cap. What
// the campaign learns on the way (the thermal time constant, the meter's
// noise and update interval) tells how few readings a point needs.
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

// What the campaign knows of a point's drift before its readings tell it.
struct SettlePrior {
    // An upper bound of the slowest thermal response's time constant: the
    // campaign's clearest drift, or the cap before any.
    double timeConstant = NAN;
    // The meter's noise (relative) of Pin, Pout and efficiency, as measured
    // over the campaign's waits; NaN while too few readings tell it.
    SettleTolerance noise{NAN, NAN, NAN};
    // The time constant is one a drift showed, not the cap.
    bool learned = false;
};

// The rule, on a wait's fresh readings (oldest first, the first taken once
// the point's set-points were sent): the point has settled once there are at
// least `count` of them, the last `count` of every quantity lie within its
// tolerance of their mean, and the drift still to come, read from the
// readings after the first quarter of the wait as a first-order response,
// stays within three quarters of the tolerance: the steepest slope their
// noise leaves possible times the prior's time constant. The noise is the
// meter's measured one once it is known and the readings scatter no more,
// otherwise what these few readings show of it. While the campaign has
// learned no time constant, a clear drift that has not clearly slowed as one
// first-order response does is not settled: nothing tells how long it goes on.
bool readings_settled(std::span<const SettleReading> readings, int count, const SettleTolerance& tolerance,
                      const SettlePrior& prior);

// A reading the rule may judge: every main reading a number, some input
// power, and one of them changed since the reading `before` (none for the
// first).
bool settle_reading_fresh(const MeasurePoint& reading, const MeasurePoint* before);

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
// A new campaign (on the set-points of the moment) has shown no drift, no
// settle time, no meter noise and no meter update yet.
void forget_settle_history();
// The meter's update interval as measured over this campaign's waits (the
// median spacing of fresh readings); NaN before any.
double measured_update_interval();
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

// Reads the meter from the supply's set-point until the point has settled,
// or `capSeconds` have passed after the first `earliestSeconds` (logged as
// not settled; the point is acquired all the same); never acquires before
// `earliestSeconds`. 0 to acquire; 1 on a stop; -1 when the meter failed or
// its readings did not change for the whole wait (the line logged,
// stopRequested set).
int wait_until_settled(double capSeconds, double earliestSeconds = 0);
