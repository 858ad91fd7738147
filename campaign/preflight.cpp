// The pre-flight check: the campaign's size and duration, and the set-points
// that would make it fail, stop at once or do other than the operator meant.
#include "campaign/preflight.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "campaign/clock.h"
#include "campaign/settle.h"
#include "campaign/sweep.h"
#include "config/xml_file.h"
#include "instruments/port.h"

namespace {

// The load's highest current range.
constexpr double LOAD_CURRENT_RANGE = 20.0;  // A

// Supplies whose identity tells their output-voltage rating.
struct SupplyRating {
    const char* manufacturer;
    const char* model;
    double volts;
};
constexpr SupplyRating supplyRatings[] = {
    {"HEWLETT-PACKARD", "6032A", 60.0},
};

// One stepped loop of the set-points, named as the file names its fields.
struct Triple {
    const char* loop;  // "Vin", "Pout", "Vout"
    double start, stop, step;
};

Triple vin_triple(const Consigne& c) { return {"Vin", c.Vin_START, c.Vin_STOP, c.Vin_STEP}; }
Triple inner_triple(const Consigne& c) { return {"Pout", c.Pout_START, c.Pout_STOP, c.Pout_STEP}; }
Triple outer_triple(const Consigne& c) { return {"Vout", c.Vout_START, c.Vout_STOP, c.Vout_STEP}; }

// step_count is given the cap plus one, so a loop that runs past PREFLIGHT_LOOP_LIMIT comes back
// as exactly one more than it, and check_loop_size can spot it with a plain comparison.
long points_of(const Triple& t) { return step_count(t.start, t.stop, t.step, PREFLIGHT_LOOP_LIMIT + 1); }

// Calls `visit` with every value the sweep gives the loop, up to the limit.
void for_each_value(const Triple& t, const std::function<void(double)>& visit)
{
    // The do-while visits the start value even when the step leads nowhere. The count stops the
    // loop after PREFLIGHT_LOOP_LIMIT + 1 visits, and next_step is not called once that cap is
    // reached.
    double value = t.start;
    long count = 0;
    do {
        visit(value);
    } while (++count <= PREFLIGHT_LOOP_LIMIT && next_step(value, t.step, t.stop));
}

// The value of the loop farthest from 0, and whether it is the start value.
double largest_magnitude(const Triple& t, bool& atStart)
{
    // Starting from 0 and comparing magnitudes gives the size of the value, not its sign. Example:
    // 48 down to 12 by -6 gives 48, with atStart true.
    double largest = 0;
    for_each_value(t, [&](double v) { largest = std::max(largest, std::fabs(v)); });
    // An exact comparison works because largest is the fabs of a visited value, and the start is
    // always visited. If |start| equals |stop|, the start is named.
    atStart = std::fabs(t.start) == largest;
    return largest;
}

// The check treats regulation as on only with 1 to 4 phases in Iout or Pout mode; in PWM mode the
// duty is swept, not regulated.
bool regulated(const Consigne& c)
{
    return c.PHASE >= 1 && c.PHASE <= 4 && (c.Mode_Iout == MODE_IOUT || c.Mode_Iout == MODE_POUT);
}

using Findings = std::vector<std::string>;

void check_step_direction(const Triple& t, Findings& found)
{
    // A zero step is reported only when start and stop differ; equal values are a deliberate
    // single-point loop.
    if (t.step == 0 && t.start != t.stop)
        found.push_back(format_c("%s_STEP is 0 while %s_START (%g) and %s_STOP (%g) differ: the loop runs %s_START alone.",
                                 t.loop, t.loop, t.start, t.loop, t.stop, t.loop));
    else if ((t.step > 0 && t.stop < t.start) || (t.step < 0 && t.stop > t.start))
        found.push_back(format_c("%s_STEP (%g) leads away from %s_STOP (%g) from %s_START (%g): the loop runs %s_START "
                                 "alone.",
                                 t.loop, t.step, t.loop, t.stop, t.loop, t.start, t.loop));
}

void check_loop_size(const Triple& t, Findings& found)
{
    // Example: 0 to 100 by 0.0005 gives 200001 points, which counts as the cap plus one and is
    // reported.
    if (points_of(t) > PREFLIGHT_LOOP_LIMIT)
        found.push_back(format_c("%s_STEP (%g) gives the %s loop from %g to %g more than %ld points.", t.loop, t.step,
                                 t.loop, t.start, t.stop, PREFLIGHT_LOOP_LIMIT));
}

void check_zero_output_voltage(const Consigne& c, Findings& found)
{
    // Only Pout mode divides power by output voltage, so a 0 V output leaves the load current
    // undefined.
    if (c.Mode_Iout != MODE_POUT) return;
    bool zero = false;
    // Any visited value of exactly 0 sets the flag; it is never cleared afterwards.
    for_each_value(outer_triple(c), [&](double v) { zero = zero || v == 0; });
    if (zero)
        found.push_back(format_c("Vout_START to Vout_STOP by Vout_STEP (%g to %g by %g) includes 0 V, where Pout mode "
                                 "can set no load current.",
                                 c.Vout_START, c.Vout_STOP, c.Vout_STEP));
}

void check_duty_start(const Consigne& c, Findings& found)
{
    // In PWM mode the Vout fields hold duty percentages. Only the first duty is compared with
    // PWM_MAX here.
    if (c.Mode_Iout == MODE_PWM && c.Vout_START > c.PWM_MAX)
        found.push_back(format_c("Vout_START, the first duty (%g %%), is above PWM_MAX (%g %%).", c.Vout_START,
                                 c.PWM_MAX));
}

void check_limits(const Consigne& c, Findings& found)
{
    if (c.Iin_MAX <= 0)
        found.push_back(format_c("Iin_MAX is %g A: every point would reach the input-current limit and stop the "
                                 "campaign.",
                                 c.Iin_MAX));
    if (c.Vout_MAX <= 0)
        found.push_back(format_c("Vout_MAX is %g V: every point would reach the output-voltage limit and stop the "
                                 "campaign.",
                                 c.Vout_MAX));
}

// The largest current the sweep asks of the load: the innermost value itself,
// or in Pout mode that power over the smallest output voltage (0 V aside).
void check_load_current(const Consigne& c, Findings& found)
{
    bool atStart = false;
    const double inner = largest_magnitude(inner_triple(c), atStart);
    const char* named = atStart ? "Pout_START" : "Pout_STOP";
    // Outside Pout mode the inner value is the load current itself.
    if (c.Mode_Iout != MODE_POUT) {
        if (inner > LOAD_CURRENT_RANGE)
            found.push_back(format_c("%s asks the load for %g A, above its %g A range.", named, inner,
                                     LOAD_CURRENT_RANGE));
        return;
    }
    // This finds the smallest nonzero |Vout|. If every output value is 0, smallest stays infinite
    // and the current works out to 0; check_zero_output_voltage has already reported that case.
    double smallest = std::numeric_limits<double>::infinity();
    for_each_value(outer_triple(c), [&](double v) {
        if (v != 0) smallest = std::min(smallest, std::fabs(v));
    });
    // Example: 500 W at a smallest output of 12 V asks for 41.7 A, above the 20 A range.
    const double current = inner / smallest;
    if (current > LOAD_CURRENT_RANGE)
        found.push_back(format_c("%s (%g W) at %g V asks the load for %g A, above its %g A range.", named, inner,
                                 smallest, current, LOAD_CURRENT_RANGE));
}

const SupplyRating* rating_of(const Instrument& supply)
{
    // An unconnected supply, or one missing from supplyRatings, gets no rating, so
    // check_supply_rating skips it.
    if (supply.connected != 1) return nullptr;
    for (const SupplyRating& rating : supplyRatings)
        if (std::strcmp(supply.manufacturer, rating.manufacturer) == 0 && std::strcmp(supply.model, rating.model) == 0)
            return &rating;
    return nullptr;
}

void check_supply_rating(const Consigne& c, const BenchConfig& bench, Findings& found)
{
    const SupplyRating* rating = rating_of(bench.instruments[POWER]);
    if (!rating) return;
    bool atStart = false;
    const double highest = largest_magnitude(vin_triple(c), atStart);
    // Example: Vin 0 to 72 V on a supply rated 60 V reports Vin_STOP (72 V).
    if (highest > rating->volts)
        found.push_back(format_c("%s (%g V) is above the %g V rating of the supply (%s %s).",
                                 atStart ? "Vin_START" : "Vin_STOP", highest, rating->volts, rating->manufacturer,
                                 rating->model));
}

void check_drive(const Consigne& c, Findings& found)
{
    // The negated comparison also reports NaN, not only 0 and negative values.
    if (!(c.FREQ > 0)) found.push_back(format_c("FREQ is %g Hz: the pulse generators get no period.", c.FREQ));
    // With both gains at 0, regulation_step computes a duty of 0, which it raises to MIN_DUTY on
    // every iteration.
    if (regulated(c) && c.Kp == 0 && c.Ki == 0)
        found.push_back("Kp and Ki are both 0 with the regulation on: the duty stays at 1 % and the output never "
                        "reaches its target.");
}

// ---- set-points no campaign can run -------------------------------------------

constexpr int MAX_PHASES = 4;
constexpr double MAX_DUTY = 100;  // %

// The labels of the inner sweep's start and stop as the panel shows them for the mode.
const char* const* inner_labels(const Consigne& c) { return c.Mode_Iout == MODE_POUT ? POUT_LABELS : IOUT_LABELS; }

// Refuses a value below the least it may be; a value that is not a number is refused too.
void refuse_below(const char* label, double value, double least, Findings& refused)
{
    if (!(value >= least)) refused.push_back(format_c("%s is %g: it must be %g or more.", label, value, least));
}

void refuse_outside(const char* label, double value, double least, double most, const char* what, Findings& refused)
{
    // Both ends are inclusive: a duty of exactly 0 or 100 is accepted. NaN fails both comparisons.
    if (!(value >= least && value <= most))
        refused.push_back(format_c("%s is %g: %s must be %g to %g.", label, value, what, least, most));
}

const char* outer_name(const Consigne& c) { return c.Mode_Iout == MODE_PWM ? "duty cycles" : "output voltages"; }
const char* inner_name(const Consigne& c) { return c.Mode_Iout == MODE_POUT ? "output powers" : "load currents"; }

std::string duration_or_unknown(double seconds)
{
    // Negative values, including the -1 from realistic_seconds, and NaN print as "unknown". The
    // upper bound keeps the int32_t cast in range.
    if (!(seconds >= 0) || seconds > std::numeric_limits<int32_t>::max()) return "unknown";
    // A partial second is rounded up: 90.2 s is printed as 91 s.
    return duration_text(int32_t(std::ceil(seconds)));
}

// In settle mode, what the realistic estimate takes for a point's wait.
std::string settle_estimate_text(const Consigne& c)
{
    const long seen = settle_points_seen(c);
    // With no settled points seen yet there is no mean, so the text names DELAY as the wait.
    if (seen == 0) return "Settle mode: the realistic estimate waits DELAY, the cap, at each point until points have settled\n";
    return format_c("Settle mode: the realistic estimate waits %.1f s at each point, the mean of %ld points so far\n",
                    expected_wait_seconds(c), seen);
}

}  // namespace

PreflightCounts preflight_counts(const Consigne& c)
{
    // A negative NB_CYCLE counts as 0 cycles, which makes the total 0.
    PreflightCounts counts{std::max(0L, long(c.NB_CYCLE)), points_of(outer_triple(c)), points_of(vin_triple(c)),
                           points_of(inner_triple(c)), 0};
    // Example: 2 cycles × 5 × 4 × 10 gives 400. Four loops at the cap would overflow a long, so
    // the product is taken in double.
    counts.total = double(counts.cycles) * double(counts.outputSteps) * double(counts.inputSteps) *
                   double(counts.innerSteps);
    return counts;
}

double realistic_seconds(const Consigne& c)
{
    // A negative DELAY, or a DELAY_CAL that is negative or NaN, gives -1, which the report prints
    // as unknown.
    if (c.DELAY < 0 || !(c.DELAY_CAL >= 0)) return -1;
    // Each point costs the fixed settling wait, plus DELAY_CAL, plus the wait a point is expected
    // to take.
    return preflight_counts(c).total * (LOAD_SETTLING_SECONDS + c.DELAY_CAL + expected_wait_seconds(c));
}

std::vector<std::string> setpoint_refusals(const Consigne& c)
{
    Findings refused;
    // A phase count of 0 passes here; only values outside 0 to 4 are refused.
    refuse_outside("Phases", c.PHASE, 0, MAX_PHASES, "the phase count", refused);
    if (c.Mode_Iout != MODE_IOUT && c.Mode_Iout != MODE_POUT && c.Mode_Iout != MODE_PWM)
        refused.push_back(format_c("Control mode is %d: it must be 0 (Iout), 1 (Pout) or 2 (PWM).", c.Mode_Iout));
    refuse_below("Cycles", c.NB_CYCLE, 1, refused);
    refuse_below("Vin Start (V)", c.Vin_START, 0, refused);
    refuse_below("Vin Stop (V)", c.Vin_STOP, 0, refused);
    // The Pout fields carry load currents outside Pout mode, so the label shown follows the mode
    // while the rule stays the same.
    refuse_below(inner_labels(c)[0], c.Pout_START, 0, refused);
    refuse_below(inner_labels(c)[1], c.Pout_STOP, 0, refused);
    // The 0 to 100 % range applies to the Vout fields only in PWM mode. Steps are not refused
    // here; a bad direction is left to check_step_direction as a finding.
    if (c.Mode_Iout == MODE_PWM) {
        refuse_outside(PWM_LABELS[0], c.Vout_START, 0, MAX_DUTY, "a duty cycle", refused);
        refuse_outside(PWM_LABELS[1], c.Vout_STOP, 0, MAX_DUTY, "a duty cycle", refused);
    }
    refuse_below("Delay cal (s)", c.DELAY_CAL, 0, refused);
    refuse_below("Delay (s)", c.DELAY, 0, refused);
    // The settle-mode refusals come last, in the order settle_refusals gives them.
    for (std::string& sentence : settle_refusals(c)) refused.push_back(std::move(sentence));
    return refused;
}

std::vector<std::string> bench_refusals(const BenchConfig& bench)
{
    Findings refused;
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const Instrument& instrument = bench.instruments[slot];
        // Only slots with a typeCOM of 0 or more have their command language checked.
        if (instrument.typeCOM >= 0 && !language_known(instrument.LANG))
            refused.push_back(format_c("%s: Command language is %d: it must be 0 (SCPI) or 1 (the older command set).",
                                       slotKeyNames[slot], instrument.LANG));
    }
    return refused;
}

std::vector<std::string> preflight_findings(const Consigne& c, const BenchConfig& bench)
{
    Findings found;
    // These checks run in a fixed order, which is the order the findings appear in the report: the
    // zero-output and duty checks first, then direction and size for Vout, Vin and the inner loop
    // in turn.
    check_zero_output_voltage(c, found);
    check_duty_start(c, found);
    for (const Triple& t : {outer_triple(c), vin_triple(c), inner_triple(c)}) {
        check_step_direction(t, found);
        check_loop_size(t, found);
    }
    check_limits(c, found);
    check_load_current(c, found);
    check_supply_rating(c, bench, found);
    check_drive(c, found);
    return found;
}

std::string preflight_report(const Consigne& c, const BenchConfig& bench)
{
    const PreflightCounts counts = preflight_counts(c);
    // estimate_seconds counts DELAY alone per point; realistic_seconds below adds the other waits.
    const int32_t estimate = estimate_seconds(c);
    std::string report = format_c("Points: %ld cycles x %ld %s x %ld input voltages x %ld %s = %.0f\n", counts.cycles,
                                  counts.outputSteps, outer_name(c), counts.inputSteps, counts.innerSteps,
                                  inner_name(c), counts.total);
    report += format_c("Estimated duration: %s (DELAY per point), %s with the %g s wait, DELAY_CAL and the cycles\n",
                       duration_or_unknown(estimate).c_str(), duration_or_unknown(realistic_seconds(c)).c_str(),
                       LOAD_SETTLING_SECONDS);
    if (settle_mode_on(c)) report += settle_estimate_text(c);
    Findings refused = setpoint_refusals(c);
    // Set-point and bench refusals share one heading, set-point refusals first.
    for (std::string& sentence : bench_refusals(bench)) refused.push_back(std::move(sentence));
    if (!refused.empty()) {
        report += "Refused, no campaign can run on these:\n";
        for (const std::string& sentence : refused) report += "- " + sentence + "\n";
    }
    const Findings found = preflight_findings(c, bench);
    // "Nothing to report." appears only when there are neither refusals nor findings; with
    // refusals and no findings, the report ends after the refusals.
    if (found.empty()) return report + (refused.empty() ? "Nothing to report.\n" : "");
    report += "To look at before Start:\n";
    for (const std::string& finding : found) report += "- " + finding + "\n";
    return report;
}
