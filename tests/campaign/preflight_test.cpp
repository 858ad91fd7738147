// The pre-flight check: each contradiction in the set-points gives its one
// sentence, a sound set-point file gives none, and the counts and durations
// follow the sweep's own stepping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "campaign/preflight.h"
#include "tests/campaign/campaign_bench.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A sound campaign: 2 cycles x 2 output voltages x 3 input voltages x 4
// load currents, regulated on two phases, with waits to estimate.
Consigne sound_setpoints()
{
    // Only the phase count and the two waits are set here; the rest comes from small_campaign.
    // PHASE 2 turns the regulation on, which the gains-zero finding needs, and DELAY 2 s with
    // DELAY_CAL 1 s give the 3.5 s per point checked below.
    Consigne c = small_campaign();
    c.PHASE = 2;
    c.DELAY = 2;
    c.DELAY_CAL = 1;
    return c;
}

// A bench whose supply identified itself as the HP 6032A (60 V).
BenchConfig bench_with_supply(const char* manufacturer, const char* model, int connected = 1)
{
    // Value-initialised, so every other instrument stays zero; only the POWER slot is filled, and
    // the supply-rating check reads it.
    BenchConfig bench{};
    Instrument& supply = bench.instruments[POWER];
    supply.connected = connected;
    // strcpy copies the whole string, so the names passed must fit the manufacturer and model
    // arrays of Instrument.
    std::strcpy(supply.manufacturer, manufacturer);
    std::strcpy(supply.model, model);
    return bench;
}

// One row of the finding table: what names the test instance, change spoils the sound set-points
// in one respect, and sentence is the whole text expected for it.
struct FindingCase {
    const char* what;
    std::function<void(Consigne&)> change;
    const char* sentence;
};

// Lets googletest name a failing parameter by its what field instead of dumping the struct's
// bytes.
void PrintTo(const FindingCase& finding, std::ostream* out) { *out << finding.what; }

const FindingCase findingCases[] = {
    {"pout_sweep_through_zero_volts",
     [](Consigne& c) {
         c.Mode_Iout = MODE_POUT;
         // Stepping by 2 from -2 gives -2, 0, 2, so 0 is reached exactly.
         c.Vout_START = -2, c.Vout_STOP = 2, c.Vout_STEP = 2;
     },
     "Vout_START to Vout_STOP by Vout_STEP (-2 to 2 by 2) includes 0 V, where Pout mode can set no load current."},
    {"duty_start_above_pwm_max",
     [](Consigne& c) {
         c.Mode_Iout = MODE_PWM;
         // In PWM mode the Vout fields carry duties; one duty of 97 with step 0 tests the first
         // value alone.
         c.Vout_START = 97, c.Vout_STOP = 97, c.Vout_STEP = 0;
     },
     "Vout_START, the first duty (97 %), is above PWM_MAX (95 %)."},
    {"step_away_from_stop", [](Consigne& c) { c.Vin_STEP = -6; },
     "Vin_STEP (-6) leads away from Vin_STOP (24) from Vin_START (12): the loop runs Vin_START alone."},
    {"zero_step_with_a_range", [](Consigne& c) { c.Pout_STEP = 0; },
     "Pout_STEP is 0 while Pout_START (1) and Pout_STOP (4) differ: the loop runs Pout_START alone."},
    {"loop_over_the_limit",
     [](Consigne& c) {
         // 0 to 20 by 0.0001 is 200001 values, twice the limit the sentence names.
         c.Pout_START = 0, c.Pout_STOP = 20, c.Pout_STEP = 1e-4;
     },
     "Pout_STEP (0.0001) gives the Pout loop from 0 to 20 more than 100000 points."},
    {"iin_max_zero", [](Consigne& c) { c.Iin_MAX = 0; },
     "Iin_MAX is 0 A: every point would reach the input-current limit and stop the campaign."},
    {"vout_max_zero", [](Consigne& c) { c.Vout_MAX = 0; },
     "Vout_MAX is 0 V: every point would reach the output-voltage limit and stop the campaign."},
    {"load_current_over_range", [](Consigne& c) { c.Pout_START = 5, c.Pout_STOP = 25, c.Pout_STEP = 5; },
     "Pout_STOP asks the load for 25 A, above its 20 A range."},
    {"pout_over_range_at_the_lowest_voltage",
     [](Consigne& c) {
         c.Mode_Iout = MODE_POUT;
         // The loop runs 100, 70, 40, 10 W downward, so its start is the largest power: 100 W at 3
         // V is 33.3 A.
         c.Pout_START = 100, c.Pout_STOP = 10, c.Pout_STEP = -30;
     },
     "Pout_START (100 W) at 3 V asks the load for 33.3333 A, above its 20 A range."},
    {"input_above_supply_rating", [](Consigne& c) { c.Vin_START = 40, c.Vin_STOP = 70, c.Vin_STEP = 15; },
     "Vin_STOP (70 V) is above the 60 V rating of the supply (HEWLETT-PACKARD 6032A)."},
    {"frequency_zero", [](Consigne& c) { c.FREQ = 0; }, "FREQ is 0 Hz: the pulse generators get no period."},
    {"gains_zero_regulated",
     [](Consigne& c) {
         c.Kp = 0, c.Ki = 0;
     },
     "Kp and Ki are both 0 with the regulation on: the duty stays at 1 % and the output never reaches its target."},
};

class PreflightFinding : public testing::TestWithParam<FindingCase> {};

TEST_P(PreflightFinding, GivesItsOneSentence)
{
    Consigne c = sound_setpoints();
    GetParam().change(c);
    // The connected HP supply keeps the rating check live in every case, and ElementsAre with one
    // sentence fails on a second finding as well as on a wrong one.
    EXPECT_THAT(preflight_findings(c, bench_with_supply("HEWLETT-PACKARD", "6032A")), ElementsAre(GetParam().sentence));
}

INSTANTIATE_TEST_SUITE_P(Setpoints, PreflightFinding, testing::ValuesIn(findingCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Preflight, SoundSetpointsGiveNoFinding)
{
    const Consigne c = sound_setpoints();
    EXPECT_TRUE(preflight_findings(c, bench_with_supply("HEWLETT-PACKARD", "6032A")).empty());
    EXPECT_THAT(preflight_report(c, BenchConfig{}), HasSubstr("Nothing to report."));

    // A loop of one value (its start is its stop) is sound with a step of either sign.
    for (double step : {6.0, -6.0}) {
        Consigne single = sound_setpoints();
        // With stop equal to start the step's sign no longer matters, unlike step_away_from_stop,
        // where 12 towards 24 by -6 is a finding.
        single.Vin_STOP = single.Vin_START;
        single.Vin_STEP = step;
        EXPECT_TRUE(preflight_findings(single, BenchConfig{}).empty()) << step;
    }
}

// Only a connected supply that names a model of known rating is checked;
// gains of 0 matter only where the regulation runs.
TEST(Preflight, FindingsThatDependOnTheBenchOrTheMode)
{
    Consigne high = sound_setpoints();
    // 80 V is above the 6032A's 60 V, and a start equal to its stop makes step 0 no finding, so
    // only the bench decides the two checks below: a disconnected supply, then an unknown model.
    high.Vin_START = high.Vin_STOP = 80, high.Vin_STEP = 0;
    EXPECT_TRUE(preflight_findings(high, bench_with_supply("HEWLETT-PACKARD", "6032A", 0)).empty());
    EXPECT_TRUE(preflight_findings(high, bench_with_supply("ACME", "PS-1")).empty());

    Consigne unregulated = sound_setpoints();
    unregulated.Kp = unregulated.Ki = 0;
    // PHASE 0 runs no regulation, so gains of 0 are harmless.
    unregulated.PHASE = 0;
    EXPECT_TRUE(preflight_findings(unregulated, BenchConfig{}).empty());
    unregulated.PHASE = 2;
    // On two phases again but in PWM mode, zero gains still give no finding; duties 40 and 60 stay
    // under PWM_MAX, so nothing else is found.
    unregulated.Mode_Iout = MODE_PWM;
    unregulated.Vout_START = 40, unregulated.Vout_STOP = 60, unregulated.Vout_STEP = 20;
    EXPECT_TRUE(preflight_findings(unregulated, BenchConfig{}).empty());
}

TEST(Preflight, CountsAndDurations)
{
    Consigne c = sound_setpoints();
    const PreflightCounts counts = preflight_counts(c);
    EXPECT_EQ(counts.cycles, 2);
    EXPECT_EQ(counts.outputSteps, 2);
    EXPECT_EQ(counts.inputSteps, 3);
    EXPECT_EQ(counts.innerSteps, 4);
    EXPECT_EQ(counts.total, 48);
    // Each point: the 0.5 s wait, DELAY_CAL 1 s, DELAY 2 s.
    EXPECT_DOUBLE_EQ(realistic_seconds(c), 48 * 3.5);
    // First estimate: 2 output × 3 input × 4 load steps × DELAY 2 s × 1.1 = 52.8, written as 52 s
    // with cycles left out; second: 48 points × 3.5 s = 168 s, or 2:48.
    EXPECT_THAT(preflight_report(c, BenchConfig{}),
                HasSubstr("Points: 2 cycles x 2 output voltages x 3 input voltages x 4 load currents = 48\n"
                          "Estimated duration: 001:00:00:52 (DELAY per point), 001:00:02:48 with the 0.5 s wait, "
                          "DELAY_CAL and the cycles\n"));

    // The sweep's stepping, not the estimate's unrounded formula: 0 to 1 by 0.3 is 4 steps.
    c.Vin_START = 0, c.Vin_STOP = 1, c.Vin_STEP = 0.3;
    // Values 0, 0.3, 0.6, 0.9; the next, about 1.2, passes the stop.
    EXPECT_EQ(preflight_counts(c).inputSteps, 4);
    c.Mode_Iout = MODE_PWM;
    // In PWM mode the report calls the output loop duty cycles.
    EXPECT_THAT(preflight_report(c, BenchConfig{}), HasSubstr("x 2 duty cycles x 4 input voltages x 4 load currents"));
}

TEST(Preflight, ReportListsEveryFinding)
{
    Consigne c = sound_setpoints();
    c.FREQ = 0;
    c.Iin_MAX = 0;
    const std::string report = preflight_report(c, BenchConfig{});
    // Iin_MAX comes first under the heading although FREQ was spoiled first, and each finding
    // opens its own "- " line.
    EXPECT_THAT(report, HasSubstr("To look at before Start:\n- Iin_MAX is 0 A"));
    EXPECT_THAT(report, HasSubstr("\n- FREQ is 0 Hz"));
}

}  // namespace
