// Settle mode: the rule that tells a settled point from its readings, the
// tolerance it is judged with, and the wait that reads the meter until then.
#include "campaign/settle.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "campaign/clock.h"
#include "campaign/stop_check.h"
#include "config/xml_file.h"
#include "instruments/pm.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

// The meter is asked this often; only the readings that changed count, so
// the wait follows the meter's own update rate whatever it is.
constexpr double POLL_SECONDS = 0.05;
constexpr double PERCENT = 100;
// The share of the tolerance the drift still to come may take; the rest is
// left to the acquired reading's own noise and to the estimate's.
constexpr double DRIFT_SHARE = 0.75;
// The fewest readings a slope is drawn through, for its standard error to
// be drawn from two of them at least.
constexpr size_t FIT_READINGS = 4;
// The drift is judged on the readings after this share of the wait: the
// set-points' own fast response is over by then.
constexpr double JUDGED_FROM = 0.25;

SettleOutcome lastOutcome;
// The clearest drift this campaign's waits have shown.
DriftSlowing campaignDrift;
// The settle times of the campaign running or last run, and its set-points.
struct SettleTimesSeen {
    Consigne setpoints{};
    double seconds = 0;
    long points = 0;
} seen;

struct JudgedQuantity {
    double SettleReading::*value;
    double SettleTolerance::*tolerance;
};

constexpr JudgedQuantity judgedQuantities[] = {
    {&SettleReading::pin, &SettleTolerance::pin},
    {&SettleReading::pout, &SettleTolerance::pout},
    {&SettleReading::efficiency, &SettleTolerance::efficiency},
};

double mean_of(std::span<const SettleReading> readings, double SettleReading::*value)
{
    double sum = 0;
    for (const SettleReading& reading : readings) sum += reading.*value;
    return sum / double(readings.size());
}

double mean_seconds(std::span<const SettleReading> readings) { return mean_of(readings, &SettleReading::seconds); }

// Every reading lies within the tolerance of the readings' mean.
bool within_tolerance(std::span<const SettleReading> readings, double SettleReading::*value, double allowed)
{
    const double mean = mean_of(readings, value);
    return std::all_of(readings.begin(), readings.end(), [&](const SettleReading& reading) {
        return std::fabs(reading.*value - mean) <= allowed * std::fabs(mean);
    });
}

// How many of its standard errors a slope through this many readings may be
// off by, for the drift the noise hides: Student's t at 97.5 %, which
// allows for the error itself being drawn from few readings.
double hidden_errors(size_t readings)
{
    constexpr double studentT[] = {12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26};  // 1 to 9 degrees of freedom
    const size_t freedom = readings - 2;
    if (freedom <= std::size(studentT)) return studentT[freedom - 1];
    return 1.96 + 2.4 / double(freedom) + 3 / std::pow(double(freedom), 2);
}

struct Slope {
    double perSecond = 0;
    double error = std::numeric_limits<double>::infinity();  // its standard error
    double hidden = std::numeric_limits<double>::infinity();  // what the noise may hide of it
    double steepest() const { return std::fabs(perSecond) + hidden; }
    double gentlest() const { return std::fabs(perSecond) - hidden; }
};

// The least-squares line through the readings; an infinite error with too few of them.
Slope slope_of(std::span<const SettleReading> readings, double SettleReading::*value)
{
    if (readings.size() < FIT_READINGS) return {};
    const double meanTime = mean_seconds(readings), meanValue = mean_of(readings, value);
    double spreadTime = 0, covariance = 0;
    for (const SettleReading& reading : readings) {
        spreadTime += std::pow(reading.seconds - meanTime, 2);
        covariance += (reading.seconds - meanTime) * (reading.*value - meanValue);
    }
    if (!(spreadTime > 0)) return {};
    Slope line;
    line.perSecond = covariance / spreadTime;
    double residuals = 0;
    for (const SettleReading& reading : readings)
        residuals += std::pow(reading.*value - meanValue - line.perSecond * (reading.seconds - meanTime), 2);
    line.error = std::sqrt(residuals / double(readings.size() - 2) / spreadTime);
    line.hidden = hidden_errors(readings.size()) * line.error;
    return line;
}

// The readings the drift is judged on: those after the first part of the wait.
std::span<const SettleReading> judged_readings(std::span<const SettleReading> readings)
{
    if (readings.empty()) return readings;
    const double from = readings.back().seconds * JUDGED_FROM;
    const auto first = std::find_if(readings.begin(), readings.end(),
                                    [from](const SettleReading& reading) { return reading.seconds >= from; });
    return {first, readings.end()};
}

// How the drift slowed between the two halves of the readings.
DriftSlowing slowing_of(std::span<const SettleReading> judged, double SettleReading::*value)
{
    const size_t half = judged.size() / 2;
    const std::span<const SettleReading> earlier = judged.first(half), latest = judged.subspan(half);
    const Slope before = slope_of(earlier, value), now = slope_of(latest, value);
    if (!std::isfinite(before.error) || !std::isfinite(now.error) || before.perSecond * now.perSecond <= 0) return {};
    const double slowedAtLeast = before.gentlest() / now.steepest();
    if (!(slowedAtLeast > 1)) return {};
    return {(mean_seconds(latest) - mean_seconds(earlier)) / std::log(slowedAtLeast),
            (std::fabs(before.perSecond) - std::fabs(now.perSecond)) / std::hypot(before.error, now.error)};
}

// How far the quantity may still move. A first-order drift has its slope
// times its time constant still to go. The slope is the steepest the judged
// readings, or their later half, leave possible, whichever is the gentler;
// the time constant is read from how much the drift slowed, when it clearly
// did, and is at most `slowestTimeConstant`.
double drift_to_come(std::span<const SettleReading> judged, double SettleReading::*value, double slowestTimeConstant)
{
    const Slope whole = slope_of(judged, value), latest = slope_of(judged.subspan(judged.size() / 2), value);
    if (!std::isfinite(whole.error)) return std::numeric_limits<double>::infinity();
    const double timeConstant = slowing_of(judged, value).timeConstant;
    return std::min(whole.steepest(), latest.steepest()) *
           (std::isfinite(timeConstant) ? std::min(timeConstant, slowestTimeConstant) : slowestTimeConstant);
}

// A reading to judge: every main reading a number, and one of them changed.
bool fresh(const MeasurePoint& reading, const MeasurePoint* before)
{
    constexpr double MeasurePoint::*mainReadings[] = {&MeasurePoint::Vin,  &MeasurePoint::Iin,  &MeasurePoint::Pin,
                                                      &MeasurePoint::Vout, &MeasurePoint::Iout, &MeasurePoint::Pout};
    bool changed = before == nullptr;
    for (double MeasurePoint::*field : mainReadings) {
        if (!std::isfinite(reading.*field)) return false;
        if (before && reading.*field != before->*field) changed = true;
    }
    return changed && reading.Pin != 0;
}

double relative_bound(double bound, double reading)
{
    const double relative = std::fabs(bound / reading);
    return std::isfinite(relative) ? relative : 0;
}

}  // namespace

bool readings_settled(std::span<const SettleReading> readings, int count, const SettleTolerance& tolerance,
                      double slowestTimeConstant)
{
    if (count < 2 || readings.size() < size_t(count)) return false;
    const std::span<const SettleReading> window = readings.last(size_t(count));
    const std::span<const SettleReading> judged = judged_readings(readings);
    for (const JudgedQuantity& quantity : judgedQuantities) {
        const double allowed = tolerance.*quantity.tolerance;
        if (!(allowed > 0) || !within_tolerance(window, quantity.value, allowed)) return false;
        const double mean = mean_of(window, quantity.value);
        if (!(drift_to_come(judged, quantity.value, slowestTimeConstant) <= DRIFT_SHARE * allowed * std::fabs(mean)))
            return false;
    }
    return true;
}

DriftSlowing drift_slowing(std::span<const SettleReading> readings)
{
    const std::span<const SettleReading> judged = judged_readings(readings);
    DriftSlowing clearest;
    for (const JudgedQuantity& quantity : judgedQuantities) {
        const DriftSlowing slowing = slowing_of(judged, quantity.value);
        if (slowing.clearness > clearest.clearness) clearest = slowing;
    }
    return clearest;
}

double slowest_drift_seconds(double capSeconds)
{
    return std::isfinite(campaignDrift.timeConstant) ? std::min(campaignDrift.timeConstant, capSeconds) : capSeconds;
}

void forget_settle_history()
{
    campaignDrift = {};
    seen = {consigne, 0, 0};
}

long settle_points_seen(const Consigne& setpoints)
{
    return settle_mode_on(setpoints) && seen.setpoints == setpoints ? seen.points : 0;
}

double expected_wait_seconds(const Consigne& setpoints)
{
    const long points = settle_points_seen(setpoints);
    return points > 0 ? seen.seconds / double(points) : setpoints.DELAY;
}

SettleTolerance settle_tolerance(const Consigne& setpoints, const MeasurePoint& reading)
{
    if (setpoints.SETTLE == SETTLE_TOLERANCE) {
        const double relative = setpoints.SETTLE_TOL / PERCENT;
        return {relative, relative, relative};
    }
    // ErrMinEfficiency holds the upper bound, ErrMaxEfficiency the lower.
    const double efficiencyBound = (reading.ErrMinEfficiency - reading.ErrMaxEfficiency) / 2;
    return {relative_bound(reading.ErrPin, reading.Pin), relative_bound(reading.ErrPout, reading.Pout),
            relative_bound(efficiencyBound, reading.Efficiency)};
}

bool settle_mode_on(const Consigne& setpoints)
{
    return setpoints.SETTLE == SETTLE_ERROR_BOUND || setpoints.SETTLE == SETTLE_TOLERANCE;
}

std::vector<std::string> settle_refusals(const Consigne& c)
{
    std::vector<std::string> refused;
    if (c.SETTLE != SETTLE_OFF && !settle_mode_on(c))
        refused.push_back(format_c("Settle is %d: it must be 0 (off), 1 (within the error bounds) or 2 (within Settle tol (%%)).",
                                   c.SETTLE));
    if (!settle_mode_on(c)) return refused;
    if (c.SETTLE_N < 2) refused.push_back(format_c("Settle readings is %d: at least 2 readings must agree.", c.SETTLE_N));
    if (c.SETTLE == SETTLE_TOLERANCE && !(c.SETTLE_TOL > 0 && std::isfinite(c.SETTLE_TOL)))
        refused.push_back(format_c("Settle tol (%%) is %g: it must be above 0.", c.SETTLE_TOL));
    if (c.DELAY < 1)
        refused.push_back(format_c("Delay (s) is %d: settle mode waits at most Delay, which must be 1 s or more.", c.DELAY));
    return refused;
}

int32_t settle_estimate_seconds(int32_t elapsed, int32_t elapsedAtStart, long pointsSaved, double pointsLeft)
{
    if (pointsSaved <= 0 || !(pointsLeft >= 0)) return -1;
    const double perPoint = double(elapsed - elapsedAtStart) / double(pointsSaved);
    const double total = elapsed + perPoint * pointsLeft;
    if (!(total >= 0) || total > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(total);
}

void follow_settle_estimate(long pointsSaved, double pointsLeft, int32_t elapsedAtStart)
{
    if (!settle_mode_on(consigne)) return;
    const int32_t estimate = settle_estimate_seconds(elapsedSeconds, elapsedAtStart, pointsSaved, pointsLeft);
    if (estimate < 0) return;
    totalSeconds = estimate;
    SetCtrlVal(benchConfig.panels[MEASURE].handle, MEASURE_TIME_TOTAL, duration_text(estimate).c_str());
}

SettleOutcome last_settle_outcome() { return lastOutcome; }

void clear_settle_outcome() { lastOutcome = {}; }

namespace {

// What a finished wait tells of the next ones: its time, and its drift when
// it is the clearest so far.
void learn_from_wait(double seconds, std::span<const SettleReading> readings)
{
    seen.seconds += seconds;
    ++seen.points;
    const DriftSlowing slowing = drift_slowing(readings);
    if (slowing.clearness > campaignDrift.clearness) campaignDrift = slowing;
}

}  // namespace

int wait_until_settled(double capSeconds)
{
    clear_settle_outcome();
    const double start = ClockSeconds();
    const double slowest = slowest_drift_seconds(consigne.DELAY);
    std::vector<SettleReading> readings;
    MeasurePoint last = {};
    for (;;) {
        if (stop_requested_now()) return 1;
        MeasurePoint reading = last;
        PmReading answer = read_PM_YOKOGAWA(reading.Vout, reading.Iin, reading.Pin, reading.Vin, reading.Iout,
                                            reading.Pout, reading.V3, reading.V4, reading.I3, reading.I4, reading.P3,
                                            reading.P4);
        if (answer == PM_READ)
            answer = read_Cal_PM_YOKOGAWA(reading.CalVin, reading.CalIin, reading.CalVout, reading.CalIout);
        if (answer == PM_STOPPED) return 1;
        if (answer != PM_READ) {
            stopRequested = 1;
            save_LOGf("   ERROR PM settle: %s", pm_reading_fault(answer));
            return -1;
        }
        const double now = ClockSeconds() - start;
        if (fresh(reading, readings.empty() ? nullptr : &last)) {
            reading.Efficiency = (reading.Pout / reading.Pin) * 100;
            compute_error_bounds(reading);
            readings.push_back({now, reading.Pin, reading.Pout, reading.Efficiency});
            last = reading;
            if (readings_settled(readings, consigne.SETTLE_N, settle_tolerance(consigne, reading), slowest)) {
                lastOutcome = {now, true};
                learn_from_wait(now, readings);
                if (verboseLog) save_LOGf(" SETTLED after %.2f s, %zu readings", now, readings.size());
                return 0;
            }
        }
        if (now >= capSeconds) {
            lastOutcome = {now, false};
            learn_from_wait(now, readings);
            save_LOGf("   NOT SETTLED after %.1f s (%zu fresh readings): acquired at the cap", now, readings.size());
            return 0;
        }
        if (wait_stopped(std::min(POLL_SECONDS, capSeconds - now))) return 1;
    }
}
