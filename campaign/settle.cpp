// Settle mode: the rule that tells a settled point from its readings, the
// tolerance it is judged with, and the wait that reads the meter until then.
#include "campaign/settle.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "campaign/campaign_run.h"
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
// How many of its standard errors the fall of a drift's slope from the first
// third of the readings to the second may exceed its fall from the second to
// the third, for the drift to be taken as one first-order response.
constexpr double POLES_APART = 3;
// The fewest readings a slope is drawn through, for its standard error to
// be drawn from two of them at least.
constexpr size_t FIT_READINGS = 4;
// The drift is judged on the readings after this share of the wait: the
// set-points' own fast response is over by then.
constexpr double JUDGED_FROM = 0.25;

// Once the meter's noise has been measured over this many degrees of
// freedom, a slope's hidden part is drawn from it rather than from the few
// readings the slope is drawn through; this many standard errors (99 %).
constexpr double POOLED_FREEDOM = 30;
constexpr double POOLED_ERRORS = 2.58;
// A wait whose readings scatter more than this many times the measured noise
// is judged on its own scatter.
constexpr double NOISIER_THAN_MEASURED = 2;
// The update interval is measured over this many spacings of fresh readings, the latest.
constexpr size_t INTERVAL_SPACINGS = 32;

SettleOutcome lastOutcome;
// The clearest drift this campaign's waits have shown.
DriftSlowing campaignDrift;
// The settle times of the campaign running or last run, and its set-points.
struct SettleTimesSeen {
    Consigne setpoints{};
    double seconds = 0;
    long points = 0;
} seen;

// The meter's noise as this campaign's waits showed it: per quantity, the
// squared scatter of the readings about their lines, relative to their
// level, summed, and its degrees of freedom.
struct MeasuredNoise {
    SettleTolerance squares{0, 0, 0};
    double freedom = 0;
} measuredNoise;

// Spacings of consecutive fresh readings, the latest last.
std::vector<double> updateSpacings;

struct JudgedQuantity {
    double SettleReading::*value;
    double SettleTolerance::*tolerance;  // also its noise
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
    double scatter = std::numeric_limits<double>::infinity();  // the readings' standard deviation about it
    double spreadTime = 0;                                     // the sum of the squared times from their mean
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
    line.scatter = std::sqrt(residuals / double(readings.size() - 2));
    line.spreadTime = spreadTime;
    line.error = line.scatter / std::sqrt(spreadTime);
    line.hidden = hidden_errors(readings.size()) * line.error;
    return line;
}

// The same line, what the noise may hide of its slope drawn from the meter's
// measured noise (`noise`, relative to `level`; NaN while not measured) when
// its readings scatter no more than the meter does.
Slope slope_with_noise(std::span<const SettleReading> readings, double SettleReading::*value, double noise,
                       double level)
{
    Slope line = slope_of(readings, value);
    const double measured = noise * std::fabs(level);
    if (std::isfinite(line.error) && measured > 0 && line.scatter <= NOISIER_THAN_MEASURED * measured)
        line.hidden = std::min(line.hidden, POOLED_ERRORS * measured / std::sqrt(line.spreadTime));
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

// The squared scatter of the readings about the best exponential of time
// constant `timeConstant` through them (a level and an amplitude fitted).
double exponential_scatter(std::span<const SettleReading> readings, double SettleReading::*value, double timeConstant)
{
    const double origin = readings.front().seconds;
    double meanShape = 0, meanValue = mean_of(readings, value);
    for (const SettleReading& reading : readings) meanShape += std::exp(-(reading.seconds - origin) / timeConstant);
    meanShape /= double(readings.size());
    double spread = 0, covariance = 0, total = 0;
    for (const SettleReading& reading : readings) {
        const double shape = std::exp(-(reading.seconds - origin) / timeConstant) - meanShape;
        spread += shape * shape;
        covariance += shape * (reading.*value - meanValue);
        total += std::pow(reading.*value - meanValue, 2);
    }
    return spread > 0 ? total - covariance * covariance / spread : total;
}

// The longest time constant a first-order drift through the readings can
// have: the exponentials fitted to them on a fine ladder of time constants,
// the longest whose scatter an F test at 99 % cannot tell from the best's.
// Infinite when that is beyond ten times the readings' span.
double longest_fitted_time_constant(std::span<const SettleReading> readings, double SettleReading::*value)
{
    constexpr double RUNG = 1.02, SHORTEST = 0.1, F_99 = 6.63;
    const double span = readings.back().seconds - readings.front().seconds;
    if (readings.size() < 2 * FIT_READINGS || !(span > 0)) return std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, double>> ladder;  // time constant, scatter
    for (double timeConstant = SHORTEST; timeConstant <= 10 * span; timeConstant *= RUNG)
        ladder.emplace_back(timeConstant, exponential_scatter(readings, value, timeConstant));
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [timeConstant, scatter] : ladder) best = std::min(best, scatter);
    const double allowed = best * (1 + F_99 / double(readings.size() - 3));
    for (auto rung = ladder.rbegin(); rung != ladder.rend(); ++rung)
        if (rung->second <= allowed) return rung == ladder.rbegin() ? std::numeric_limits<double>::infinity() : rung->first;
    return std::numeric_limits<double>::infinity();
}

// A drift that slows as one first-order response does: over the thirds of
// the readings its slope falls by the same factor twice, as far as their
// noise can tell. Two responses, a fast one dying away on top of a slow one,
// slow more from the first third to the second than from the second to the
// third; a slope the noise hides tells nothing.
bool slows_as_one_pole(std::span<const SettleReading> judged, double SettleReading::*value)
{
    const size_t third = judged.size() / 3;
    const Slope first = slope_of(judged.first(third), value), second = slope_of(judged.subspan(third, third), value),
                last = slope_of(judged.subspan(2 * third), value);
    for (const Slope& slope : {first, second, last})
        if (!(slope.gentlest() > 0) || slope.perSecond * first.perSecond <= 0) return false;
    const double early = std::log(first.perSecond / second.perSecond), late = std::log(second.perSecond / last.perSecond);
    const double spread = std::sqrt(std::pow(first.error / first.perSecond, 2) +
                                    4 * std::pow(second.error / second.perSecond, 2) +
                                    std::pow(last.error / last.perSecond, 2));
    return early - late <= POLES_APART * spread;
}

// How the drift slowed between the two halves of the readings, when it
// slowed clearly and as one first-order response does; with `fitted`, the
// time constant is also bounded by the exponentials fitted to the readings.
DriftSlowing slowing_of(std::span<const SettleReading> judged, double SettleReading::*value, bool fitted = false)
{
    const size_t half = judged.size() / 2;
    const std::span<const SettleReading> earlier = judged.first(half), latest = judged.subspan(half);
    const Slope before = slope_of(earlier, value), now = slope_of(latest, value);
    if (!std::isfinite(before.error) || !std::isfinite(now.error) || before.perSecond * now.perSecond <= 0) return {};
    const double slowedAtLeast = before.gentlest() / now.steepest();
    if (!(slowedAtLeast > 1) || !slows_as_one_pole(judged, value)) return {};
    const double fromHalves = (mean_seconds(latest) - mean_seconds(earlier)) / std::log(slowedAtLeast);
    return {fitted ? std::min(fromHalves, longest_fitted_time_constant(judged, value)) : fromHalves,
            (std::fabs(before.perSecond) - std::fabs(now.perSecond)) / std::hypot(before.error, now.error)};
}

// The time constant a drift is judged with: the campaign's (an upper bound
// learned from its clearest drift, or the cap). Never one read from this
// wait alone: a fast and a slow response together slow early on and then
// drift on for longer, and a few seconds' readings cannot tell them from
// one. NaN when the campaign has learned none and this wait's drift has not
// clearly slowed as one response does: nothing tells how long it goes on.
double judged_time_constant(std::span<const SettleReading> judged, double SettleReading::*value,
                            const SettlePrior& prior)
{
    if (prior.learned || std::isfinite(slowing_of(judged, value).timeConstant)) return prior.timeConstant;
    return NAN;
}

// How far the quantity may still move: a first-order drift has its slope
// times its time constant still to go. The slope is the steepest the judged
// readings, or their later half, leave possible, brought forward to the last
// reading, whichever is the gentler.
// With no time constant known, a clear drift (beyond what the noise may
// hide) may go on for any time: infinite; any other is judged with the cap.
double drift_to_come(std::span<const SettleReading> judged, double SettleReading::*value, const SettlePrior& prior,
                     double noise, double level)
{
    const Slope whole = slope_with_noise(judged, value, noise, level);
    const Slope latest = slope_with_noise(judged.subspan(judged.size() / 2), value, noise, level);
    if (!std::isfinite(whole.error)) return std::numeric_limits<double>::infinity();
    double timeConstant = judged_time_constant(judged, value, prior);
    if (std::isnan(timeConstant)) {
        if (whole.gentlest() > 0) return std::numeric_limits<double>::infinity();
        timeConstant = prior.timeConstant;
    }
    // Each slope is drawn about its readings' mean time; by the last reading
    // a first-order drift (or several, none slower than the time constant)
    // has slowed at least by the decay since.
    const double last = judged.back().seconds;
    auto decayed = [&](const Slope& slope, std::span<const SettleReading> drawnThrough) {
        return slope.steepest() * std::exp(-(last - mean_seconds(drawnThrough)) / timeConstant);
    };
    return std::min(decayed(whole, judged), decayed(latest, judged.subspan(judged.size() / 2))) * timeConstant;
}

double relative_bound(double bound, double reading)
{
    const double relative = std::fabs(bound / reading);
    return std::isfinite(relative) ? relative : 0;
}

}  // namespace

bool readings_settled(std::span<const SettleReading> readings, int count, const SettleTolerance& tolerance,
                      const SettlePrior& prior)
{
    if (count < 2 || readings.size() < size_t(count)) return false;
    const std::span<const SettleReading> window = readings.last(size_t(count));
    const std::span<const SettleReading> judged = judged_readings(readings);
    for (const JudgedQuantity& quantity : judgedQuantities) {
        const double allowed = tolerance.*quantity.tolerance;
        if (!(allowed > 0) || !within_tolerance(window, quantity.value, allowed)) return false;
        const double level = mean_of(window, quantity.value);
        if (!(drift_to_come(judged, quantity.value, prior, prior.noise.*quantity.tolerance, level) <=
              DRIFT_SHARE * allowed * std::fabs(level)))
            return false;
    }
    return true;
}

bool settle_reading_fresh(const MeasurePoint& reading, const MeasurePoint* before)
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

DriftSlowing drift_slowing(std::span<const SettleReading> readings)
{
    const std::span<const SettleReading> judged = judged_readings(readings);
    DriftSlowing clearest;
    for (const JudgedQuantity& quantity : judgedQuantities) {
        const DriftSlowing slowing = slowing_of(judged, quantity.value, true);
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
    measuredNoise = {};
    updateSpacings.clear();
}

double measured_update_interval()
{
    if (updateSpacings.empty()) return NAN;
    std::vector<double> sorted = updateSpacings;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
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

// The meter's noise measured so far, relative, per quantity; NaN while too few readings tell it.
SettleTolerance noise_measured()
{
    if (measuredNoise.freedom < POOLED_FREEDOM) return {NAN, NAN, NAN};
    SettleTolerance noise{};
    for (const JudgedQuantity& quantity : judgedQuantities)
        noise.*quantity.tolerance = std::sqrt(measuredNoise.squares.*quantity.tolerance / measuredNoise.freedom);
    return noise;
}

// What a settled wait's judged readings tell of the meter's noise: their
// scatter about their lines (a drift that curved only makes it larger).
void measure_noise(std::span<const SettleReading> judged)
{
    if (judged.size() < 2 * FIT_READINGS) return;
    for (const JudgedQuantity& quantity : judgedQuantities) {
        const Slope line = slope_of(judged, quantity.value);
        const double relative = line.scatter / std::fabs(mean_of(judged, quantity.value));
        if (!std::isfinite(relative)) return;
        measuredNoise.squares.*quantity.tolerance += relative * relative * double(judged.size() - 2);
    }
    measuredNoise.freedom += double(judged.size() - 2);
}

// What a finished wait tells of the next ones: its time, and its drift when
// it is the clearest so far; a settled one, the meter's noise.
void learn_from_wait(double seconds, std::span<const SettleReading> readings, bool settled)
{
    seen.seconds += seconds;
    ++seen.points;
    const DriftSlowing slowing = drift_slowing(readings);
    if (slowing.clearness > campaignDrift.clearness) campaignDrift = slowing;
    if (settled) measure_noise(judged_readings(readings));
}

void note_update_spacing(double seconds)
{
    updateSpacings.push_back(seconds);
    if (updateSpacings.size() > INTERVAL_SPACINGS) updateSpacings.erase(updateSpacings.begin());
}

// How long to wait before the meter is asked again: right after a fresh
// reading, until shortly before the next update the measured interval
// promises; otherwise the polling period.
double next_poll_seconds(bool freshNow)
{
    const double interval = measured_update_interval();
    if (freshNow && interval > 3 * POLL_SECONDS) return interval - 2 * POLL_SECONDS;
    return POLL_SECONDS;
}

// Readings that did not change for the whole wait: the meter stopped updating.
int meter_not_updating(double seconds)
{
    stopRequested = 1;
    save_LOGf("   ERROR PM readings unchanged for %.1f s: the meter is not updating", seconds);
    note_campaign_stop(StopReason::InstrumentFault, "PM readings did not change");
    return -1;
}

}  // namespace

int wait_until_settled(double capSeconds, double earliestSeconds)
{
    clear_settle_outcome();
    const double start = ClockSeconds();
    const SettlePrior prior{slowest_drift_seconds(consigne.DELAY), noise_measured(),
                            std::isfinite(campaignDrift.timeConstant)};
    std::vector<SettleReading> readings;
    size_t judgedReadings = 0;
    MeasurePoint last = {};
    SettleTolerance tolerance{};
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
        const double now = ClockSeconds() - start, waited = now - earliestSeconds;
        const bool freshNow = settle_reading_fresh(reading, readings.empty() ? nullptr : &last);
        if (freshNow) {
            if (!readings.empty()) note_update_spacing(now - readings.back().seconds);
            reading.Efficiency = (reading.Pout / reading.Pin) * 100;
            compute_error_bounds(reading);
            readings.push_back({now, reading.Pin, reading.Pout, reading.Efficiency});
            last = reading;
            tolerance = settle_tolerance(consigne, reading);
        }
        // Judged once the earliest moment has come, and again at each fresh reading.
        if (waited >= 0 && readings.size() != judgedReadings) {
            judgedReadings = readings.size();
            if (readings_settled(readings, consigne.SETTLE_N, tolerance, prior)) {
                lastOutcome = {waited, true};
                learn_from_wait(waited, readings, true);
                if (verboseLog) save_LOGf(" SETTLED after %.2f s, %zu readings", waited, readings.size());
                return 0;
            }
        }
        if (waited >= capSeconds) {
            if (readings.size() <= 1) return meter_not_updating(now);
            lastOutcome = {waited, false};
            learn_from_wait(waited, readings, false);
            save_LOGf("   NOT SETTLED after %.1f s (%zu fresh readings): acquired at the cap", waited, readings.size());
            return 0;
        }
        const double untilDue = waited < 0 ? -waited : capSeconds - waited;
        if (wait_stopped(std::min(next_poll_seconds(freshNow), untilDue))) return 1;
    }
}
