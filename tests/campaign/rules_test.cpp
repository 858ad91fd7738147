// The campaign's rules that need no bench: the step rule, the duration
// estimate and its text, the regulation law, the error bounds, and the
// shape of the data files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <sstream>

#include "campaign/clock.h"
#include "campaign/measure_point.h"
#include "campaign/regulation.h"
#include "campaign/result_files.h"
#include "campaign/sweep.h"
#include "tests/campaign/campaign_bench.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Used by the step-count table and the data-row test for inputs that are not finite.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The process takes its locale from the environment, as the program does:
// under a decimal-comma locale the files must still use points.
class CampaignRules : public testing::Test {
protected:
    // Runs once for this suite and, since StepCount, Convergence and DataHeader derive from this
    // fixture, for theirs too; the empty name takes the locale from LC_ALL, LC_NUMERIC or LANG.
    static void SetUpTestSuite() { std::setlocale(LC_ALL, ""); }
};

TEST_F(CampaignRules, RunsUnderTheLocaleItIsGiven)
{
    // The second run of these tests is meant to use decimal commas: make sure it does.
    const char* asked = std::getenv("LC_ALL");
    // rfind at position 0 is a prefix test; under any other locale this test checks nothing.
    if (asked && std::string(asked).rfind("fr_FR", 0) == 0) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
}

// ---- step rule -------------------------------------------------------------

struct StepCase {
    const char* name;
    // The loop's own arguments; count is how many values it visits, the start included.
    double start, stop, step;
    long count;
};

class StepCount : public CampaignRules, public testing::WithParamInterface<StepCase> {};

TEST_P(StepCount, CountsTheValuesOfAStepLoop)
{
    const StepCase& c = GetParam();
    EXPECT_EQ(step_count(c.start, c.stop, c.step), c.count);
}

// ZeroToOneByPointOne: ten additions of 0.1 give 0.9999999999999999, still within 1, so 11 values.
// A zero, wrong-way, NaN or stuck step keeps the start alone, and InfiniteStep reaches INF once
// before INF + INF stops moving.
INSTANTIATE_TEST_SUITE_P(
    Table, StepCount,
    testing::Values(
        // The accumulated fourth value exceeds 0.3 by rounding.
        StepCase{"ZeroToPointThreeByPointOne", 0, 0.3, 0.1, 3}, StepCase{"ZeroToOneByPointOne", 0, 1, 0.1, 11},
        StepCase{"TenToZeroByMinusTwoAndAHalf", 10, 0, -2.5, 5}, StepCase{"ZeroStep", 1, 5, 0, 1},
        StepCase{"StopBelowStartWithAPositiveStep", 5, 1, 1, 1},
        StepCase{"StopAboveStartWithANegativeStep", 1, 5, -1, 1}, StepCase{"NaNStart", NaN, 5, 1, 1},
        StepCase{"NaNStop", 0, NaN, 1, 1}, StepCase{"NaNStep", 0, 5, NaN, 1},
        StepCase{"InfiniteStart", INF, INF, 1, 1}, StepCase{"InfiniteStep", 0, INF, INF, 2},
        // 1e20 + 1 == 1e20: the loop would never move.
        StepCase{"StepTooSmallForTheValue", 1e20, 2e20, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CampaignRules, StepLoopValuesAreAccumulatedNotMultiplied)
{
    std::vector<double> values;
    // A do-while keeps the start before next_step is asked; next_step moves v by the step and
    // answers whether it is still within the stop.
    double v = 10;
    do values.push_back(v);
    while (next_step(v, -2.5, 0));
    EXPECT_THAT(values, ElementsAre(10, 7.5, 5, 2.5, 0));

    // Repeated addition: 0.1 + 0.1 + 0.1 is not 0.3.
    v = 0;
    // The stop of 1 keeps all three steps inside, and the result must equal the left-to-right sum,
    // 0.30000000000000004, bit for bit.
    for (int i = 0; i < 3; ++i) next_step(v, 0.1, 1);
    EXPECT_EQ(v, 0.1 + 0.1 + 0.1);
}

TEST_F(CampaignRules, StepCountStopsAtItsLimit)
{
    // The fourth argument caps the count: 1e7 + 1 values are reported as 1000.
    EXPECT_EQ(step_count(0, 1e7, 1, 1000), 1000);
    EXPECT_EQ(step_count(0, 1e12, 1e-3, 5000), 5000);
}

// ---- duration --------------------------------------------------------------

TEST_F(CampaignRules, DurationTextCountsDaysFromOne)
{
    // 0 s is already day 001; 25 h is day 002 at 01:00:00.
    EXPECT_EQ(duration_text(0), "001:00:00:00");
    EXPECT_EQ(duration_text(132), "001:00:02:12");
    EXPECT_EQ(duration_text(330), "001:00:05:30");
    EXPECT_EQ(duration_text(25 * 3600), "002:01:00:00");
}

Consigne estimate_setpoints()
{
    // Value-initialised, so the waits and gains not set here are 0.
    Consigne c{};
    c.Vin_START = 10, c.Vin_STOP = 20, c.Vin_STEP = 5;
    c.Pout_START = 1, c.Pout_STOP = 4, c.Pout_STEP = 1;
    c.Vout_START = 5, c.Vout_STOP = 5, c.Vout_STEP = 1;
    c.DELAY = 10;
    c.NB_CYCLE = 3;  // left out of the estimate
    return c;
}

TEST_F(CampaignRules, EstimateMultipliesStepCountsByTheDelayAndAMargin)
{
    const Consigne c = estimate_setpoints();
    EXPECT_EQ(estimate_seconds(c), 132);  // 3 x 4 x 1 x 10 x 1.1
    EXPECT_EQ(duration_text(estimate_seconds(c)), "001:00:02:12");

    // Counts enter unrounded: 0 to 1 by 0.3 is 4.33 steps, although the sweep does 4.
    Consigne unrounded = c;
    unrounded.Vin_START = 0, unrounded.Vin_STOP = 1, unrounded.Vin_STEP = 0.3;
    // (1 / 0.3 + 1) = 4.333 input steps × 4 × 1 × 10 s × 1.1 = 190.67, cut to 190, while the sweep
    // runs 4.
    EXPECT_EQ(estimate_seconds(unrounded), int32_t((1 / 0.3 + 1) * 4 * 1 * 10 * 1.1));
}

// A range the formula cannot count is counted as the sweep runs it: one step.
TEST_F(CampaignRules, RangesTheFormulaCannotCountCountOneStep)
{
    Consigne zeroStep = estimate_setpoints();
    zeroStep.Vin_STEP = 0;
    Consigne wrongWay = estimate_setpoints();
    wrongWay.Vin_STOP = 0;  // 10 down to 0 by +5: -1 steps by the formula
    // Both cases collapse the Vin loop to one step: 1 × 4 × 1 × 10 × 1.1 = 44 s.
    for (const Consigne& c : {zeroStep, wrongWay}) EXPECT_EQ(estimate_seconds(c), int32_t(1 * 4 * 1 * 10 * 1.1));
    Consigne notANumber = estimate_setpoints();
    notANumber.Pout_STOP = NaN;
    // A NaN stop counts its Pout loop as one step: 3 × 1 × 1 × 10 × 1.1 = 33 s.
    EXPECT_EQ(estimate_seconds(notANumber), int32_t(3 * 1 * 1 * 10 * 1.1));
}

TEST_F(CampaignRules, EstimateThatCannotBeCountedIsMinusOne)
{
    Consigne huge = estimate_setpoints();
    huge.Pout_STOP = 1e12;
    Consigne negativeDelay = estimate_setpoints();
    negativeDelay.DELAY = -1;
    // 1e12 steps of 1 W and a negative DELAY both give -1, the value for an estimate that cannot
    // be counted.
    for (const Consigne& c : {huge, negativeDelay}) EXPECT_EQ(estimate_seconds(c), -1);
}

// ---- regulation law --------------------------------------------------------

Consigne law(double kp, double ki, double pwmMax = 90, double accuracy = 1)
{
    Consigne c{};
    // Only the regulation's inputs are set, in IOUT mode; every other field is zero.
    c.Kp = kp, c.Ki = ki, c.PWM_MAX = pwmMax, c.ACCURACY = accuracy;
    c.Mode_Iout = MODE_IOUT;
    return c;
}

TEST_F(CampaignRules, LawAddsTheProportionalAndIntegralTerms)
{
    RegulationState state{1.0, 0.0};
    // Target 5, reading 4: e = 1, errorSum 0 + 1 = 1, duty = Kp × e + Ki × errorSum = 2 × 1 + 0.5
    // × 1 = 2.5. The starting duty of 1.0 plays no part.
    const RegulationStep step = regulation_step(state, law(2, 0.5), 5, 4);
    EXPECT_EQ(state.errorSum, 1.0);
    EXPECT_EQ(state.duty, 2.5);
    EXPECT_EQ(step.verdict, RegulationVerdict::GoOn);
    EXPECT_FALSE(step.raisedToMinimum);
    EXPECT_EQ(step.demandedDuty, 2.5);
}

TEST_F(CampaignRules, ReadingAboveTheTargetLowersTheIntegralNeverBelowZero)
{
    // The state is {duty, errorSum}: duty 10, errorSum 3.
    RegulationState state{10.0, 3.0};
    regulation_step(state, law(0, 4), 5, 4);  // e = +1
    EXPECT_EQ(state.errorSum, 4.0);
    regulation_step(state, law(0, 4), 5, 6.5);  // e = -1.5
    EXPECT_EQ(state.errorSum, 2.5);
    // With Kp 0 the duty is Ki × errorSum = 4 × 2.5, the integral alone.
    EXPECT_EQ(state.duty, 10.0);
    regulation_step(state, law(0, 4), 5, 9);  // e = -4: clamped
    // 2.5 - 4 would be -1.5; the integral stops at 0.
    EXPECT_EQ(state.errorSum, 0.0);
}

TEST_F(CampaignRules, DutyBelowOnePercentIsRaisedToOneAndFlagged)
{
    RegulationState state{5.0, 0.0};
    // Kp 0.4 × e 1 = 0.4 %, under the 1 % floor.
    const RegulationStep step = regulation_step(state, law(0.4, 0), 5, 4);
    EXPECT_TRUE(step.raisedToMinimum);
    EXPECT_DOUBLE_EQ(step.demandedDuty, 0.4);
    EXPECT_EQ(state.duty, 1.0);
    EXPECT_EQ(state.errorSum, 1.0);  // the raise leaves the integral alone
    EXPECT_EQ(step.verdict, RegulationVerdict::GoOn);
}

TEST_F(CampaignRules, DutyAbovePwmMaxIsAFailureNotAClamp)
{
    RegulationState state{5.0, 0.0};
    // Kp 100 × e 1 demands 100 %, above PWM_MAX 60.
    const RegulationStep step = regulation_step(state, law(100, 0, 60), 5, 4);
    EXPECT_EQ(step.verdict, RegulationVerdict::OverMaximum);
    EXPECT_EQ(step.demandedDuty, 100.0);
    EXPECT_EQ(state.duty, 100.0);  // keeps the excessive value

    // Exactly PWM_MAX is allowed.
    RegulationState atMax{5.0, 0.0};
    // 60 × 1 = 60 equals PWM_MAX, so it is not over it.
    EXPECT_NE(regulation_step(atMax, law(60, 0, 60), 5, 4).verdict, RegulationVerdict::OverMaximum);
}

struct ConvergenceCase {
    const char* name;
    // accuracy is a percentage of the target.
    double accuracy, target, reading;
    RegulationVerdict verdict;
};

class Convergence : public CampaignRules, public testing::WithParamInterface<ConvergenceCase> {};

// Converged strictly inside the accuracy; the edges (exact in binary with 8 V
// and 6.25 %) still go on.
TEST_P(Convergence, EndsOnlyStrictlyInsideTheAccuracy)
{
    const ConvergenceCase& c = GetParam();
    RegulationState state{20.0, 10.0};
    // By the table, convergence needs |target - reading| / target × 100 < accuracy: 0.04 / 5 = 0.8
    // % converges; 0.5 / 8 = 6.25 % does not.
    EXPECT_EQ(regulation_step(state, law(1, 1, 90, c.accuracy), c.target, c.reading).verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Convergence,
    testing::Values(ConvergenceCase{"OnTarget", 1, 5, 5, RegulationVerdict::Converged},
                    ConvergenceCase{"JustInsideBelow", 1, 5, 4.96, RegulationVerdict::Converged},
                    ConvergenceCase{"JustInsideAbove", 1, 5, 5.04, RegulationVerdict::Converged},
                    ConvergenceCase{"FarBelow", 1, 5, 3, RegulationVerdict::GoOn},
                    ConvergenceCase{"OnTheLowerEdge", 6.25, 8, 7.5, RegulationVerdict::GoOn},
                    ConvergenceCase{"OnTheUpperEdge", 6.25, 8, 8.5, RegulationVerdict::GoOn},
                    ConvergenceCase{"InsideTheEdges", 6.25, 8, 7.51, RegulationVerdict::Converged},
                    // 0 / 0 is not a number: the loop ends.
                    ConvergenceCase{"ZeroTargetZeroReading", 1, 0, 0, RegulationVerdict::Converged},
                    ConvergenceCase{"ZeroTargetOtherReading", 1, 0, 0.1, RegulationVerdict::GoOn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CampaignRules, ConvergedIterationStillComputesItsDuty)
{
    RegulationState state{20.0, 10.0};
    // e = 0.02 is 0.4 % of 5, inside 1 %, yet errorSum becomes 10 + 0.02 and duty 2 × 0.02 +
    // 10.02.
    const RegulationStep step = regulation_step(state, law(2, 1), 5, 4.98);
    EXPECT_EQ(step.verdict, RegulationVerdict::Converged);
    EXPECT_DOUBLE_EQ(state.errorSum, 10.02);
    EXPECT_DOUBLE_EQ(state.duty, 10.02 + 2 * 0.02);
}

// ---- error bounds ----------------------------------------------------------

TEST_F(CampaignRules, ErrorBoundsFollowTheMeterAccuracy)
{
    MeasurePoint p{};
    p.Vin = 12, p.CalVin = 15;
    p.Iin = 8.5, p.CalIin = 10;
    // Pin and Pout have no calibrated field; the range in their bounds is the product of their
    // voltage and current ranges.
    p.Pin = 100;
    p.Vout = 5, p.CalVout = 5.5;
    p.Iout = 18, p.CalIout = 10;
    p.Pout = 90;
    // Fills the Err fields of p in place from its readings and Cal values.
    compute_error_bounds(p);
    // 0.05 % of the reading and of the range; for a power 0.05 % of the
    // reading and 0.1 % of the product of its element's ranges. By hand:
    EXPECT_NEAR(p.ErrVin, 0.0135, 1e-12);    // 0.006 + 0.0075
    EXPECT_NEAR(p.ErrIin, 0.00925, 1e-12);   // 0.00425 + 0.005
    EXPECT_NEAR(p.ErrPin, 0.2, 1e-12);       // 0.05 + 15 x 10 x 0.001
    EXPECT_NEAR(p.ErrVout, 0.00525, 1e-12);  // 0.0025 + 0.00275
    EXPECT_NEAR(p.ErrIout, 0.014, 1e-12);    // 0.009 + 0.005
    EXPECT_NEAR(p.ErrPout, 0.1, 1e-12);      // 0.045 + 5.5 x 10 x 0.001
    // The names are the file's: "Min" is the larger bound.
    // 100 x (90 - 0.1) / (100 + 0.2) = 8990 / 100.2 = 89.720559; 100 x 90.1 / 99.8 = 90.280561.
    EXPECT_NEAR(p.ErrMaxEfficiency, 89.720559, 1e-6);
    EXPECT_NEAR(p.ErrMinEfficiency, 90.280561, 1e-6);
}

TEST_F(CampaignRules, ErrorBoundsGrowWithTheReadingsMagnitude)
{
    MeasurePoint p{};
    p.Iout = -10, p.CalIout = 5;
    // The reading's magnitude, 10, is used, so a negative current still gives a positive bound.
    compute_error_bounds(p);
    EXPECT_DOUBLE_EQ(p.ErrIout, 0.0075);  // 10 x 0.0005 + 5 x 0.0005
}

// ---- data files ------------------------------------------------------------

TEST_F(CampaignRules, DataFileNamesCarryPhasesInputOutputOrDutyAndCycle)
{
    // Vin has one decimal; then comes Vout_ and the output voltage, or ALPHA_ and the duty in PWM
    // mode, then C and the cycle.
    EXPECT_EQ(data_file_name(2, MODE_IOUT, 12, 5, 0), "Ph_2_Vin12.0_Vout_5.0_C0.dat");
    EXPECT_EQ(data_file_name(4, MODE_POUT, 48, 3.3, 3), "Ph_4_Vin48.0_Vout_3.3_C3.dat");
    EXPECT_EQ(data_file_name(1, MODE_PWM, 24, 40, 1), "Ph_1_Vin24.0_ALPHA_40.0_C1.dat");
    // 12.25 is exact in binary and its tie rounds down to 12.2, while 0.05 is stored just above
    // 0.05 and rounds up to 0.1.
    EXPECT_EQ(data_file_name(3, MODE_IOUT, 12.25, 0.05, 0), "Ph_3_Vin12.2_Vout_0.1_C0.dat");
}

// Twenty columns: the time, then the nineteen values of a row, with ErrMinEfficiency before
// ErrMaxEfficiency.
const std::vector<std::string> MAIN_HEADER = {
    "temps(s)",   "Vin(V)",     "CalVin(V)",  "ErrVin(V)",  "Iin(A)",           "CalIin(A)",
    "ErrIin(A)",  "Pin(W)",     "ErrPin(W)",  "Vout(V)",    "CalVout(V)",       "ErrVout(V)",
    "Iout(A)",    "CalIout(A)", "ErrIout(A)", "Pout(W)",    "ErrPout(W)",       "Efficiency (%)",
    "ErrMinEfficiency (%)",     "ErrMaxEfficiency (%)"};

struct HeaderCase {
    const char* name;
    int32_t v3, v4, i3, i4, p3, p4;
    // The column names the enabled channels add after the main ones.
    std::vector<std::string> extra;
};

class DataHeader : public CampaignRules, public testing::WithParamInterface<HeaderCase> {};

TEST_P(DataHeader, ListsTheMainColumnsThenTheEnabledChannels)
{
    const HeaderCase& c = GetParam();
    BenchConfig bench{};
    bench.m_V3 = c.v3, bench.m_V4 = c.v4, bench.m_I3 = c.i3, bench.m_I4 = c.i4, bench.m_P3 = c.p3, bench.m_P4 = c.p4;
    const std::string header = data_header(bench);
    ASSERT_FALSE(header.empty());
    // The header ends in one line end; the text before it must split into exactly the expected
    // names.
    EXPECT_EQ(header.back(), '\n');
    std::vector<std::string> expected = MAIN_HEADER;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_THAT(split(header.substr(0, header.size() - 1), '\t'), ElementsAreArray(expected));
}

// AllSix shows the fixed order V3, V4, I3, I4, P3, P4.
INSTANTIATE_TEST_SUITE_P(
    Table, DataHeader,
    testing::Values(HeaderCase{"NoChannel", 0, 0, 0, 0, 0, 0, {}},
                    HeaderCase{"V3AndP4", 1, 0, 0, 0, 0, 1, {"V3 (V)", "P4 (W)"}},
                    HeaderCase{"AllSix", 1, 1, 1, 1, 1, 1,
                               {"V3 (V)", "V4 (V)", "I3 (A)", "I4 (A)", "P3 (W)", "P4 (W)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each field of the point gets its own value, so the row shows the column order.
MeasurePoint numbered_point()
{
    MeasurePoint p{};
    // Member pointers in the file's column order after the time, with the six channels last.
    double MeasurePoint::*fields[] = {
        &MeasurePoint::Vin,  &MeasurePoint::CalVin,  &MeasurePoint::ErrVin,  &MeasurePoint::Iin,
        &MeasurePoint::CalIin, &MeasurePoint::ErrIin, &MeasurePoint::Pin,    &MeasurePoint::ErrPin,
        &MeasurePoint::Vout, &MeasurePoint::CalVout, &MeasurePoint::ErrVout, &MeasurePoint::Iout,
        &MeasurePoint::CalIout, &MeasurePoint::ErrIout, &MeasurePoint::Pout, &MeasurePoint::ErrPout,
        &MeasurePoint::Efficiency, &MeasurePoint::ErrMinEfficiency, &MeasurePoint::ErrMaxEfficiency,
        &MeasurePoint::V3,   &MeasurePoint::V4,      &MeasurePoint::I3,      &MeasurePoint::I4,
        &MeasurePoint::P3,   &MeasurePoint::P4};
    double value = 1.5;
    for (auto field : fields) {
        // Field k, counted from 1, gets k + 0.5: Vin 1.5, ErrMaxEfficiency 19.5, V3 20.5, P4 25.5.
        p.*field = value;
        value += 1;
    }
    return p;
}

TEST_F(CampaignRules, DataRowIsTheTimeThenEveryValueInScientificNotation)
{
    BenchConfig bench{};
    // With no channel enabled, the row holds the time and the nineteen main values only.
    const std::string row = data_row(1, numbered_point(), bench);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back(), '\n');
    const std::vector<std::string> fields = split(row.substr(0, row.size() - 1), '\t');
    ASSERT_EQ(fields.size(), 20u);
    // The time is a plain integer; the values have four decimals and an exponent.
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[1], "1.5000E+00");
    EXPECT_EQ(fields[19], "1.9500E+01");
    // c_number reads each field back; field i must be i + 0.5, so no column is out of place.
    for (size_t i = 1; i < fields.size(); ++i) EXPECT_EQ(c_number(fields[i]), 0.5 + double(i));
}

TEST_F(CampaignRules, DataRowAddsTheEnabledChannelsInHeaderOrder)
{
    BenchConfig bench{};
    bench.m_V3 = 1, bench.m_P4 = 1;
    const std::string row = data_row(0, numbered_point(), bench);
    const std::vector<std::string> fields = split(row.substr(0, row.size() - 1), '\t');
    ASSERT_EQ(fields.size(), 22u);
    // Only V3 and P4 are appended and the other channels skipped, so P4's 25.5 lands in field 21.
    EXPECT_EQ(fields[20], "2.0500E+01");  // V3
    EXPECT_EQ(fields[21], "2.5500E+01");  // P4
}

TEST_F(CampaignRules, DataRowValuesKeepTheirDecimalPointAndFormat)
{
    MeasurePoint p{};
    p.Vin = 1234.5;
    p.Iin = -0.000123456;
    p.Pin = NaN;
    p.Vout = INF;
    // A negative time of -3 stays an integer; the fields not set are 0.
    const std::string row = data_row(-3, p, BenchConfig{});
    const std::vector<std::string> fields = split(row.substr(0, row.size() - 1), '\t');
    ASSERT_EQ(fields.size(), 20u);
    EXPECT_EQ(fields[0], "-3");
    EXPECT_EQ(fields[1], "1.2345E+03");
    // CalVin was left at 0 by the value-initialisation.
    EXPECT_EQ(fields[2], "0.0000E+00");
    // -0.000123456 rounds at the fourth decimal to -1.2346E-04.
    EXPECT_EQ(fields[4], "-1.2346E-04");
    // Two or three exponent digits are allowed, since %E writes at least two.
    const std::regex scientific(R"(-?\d\.\d{4}E[+-]\d{2,3})");
    for (size_t i = 1; i < fields.size(); ++i) {
        if (i == 7 || i == 9) continue;  // Pin, Vout: not finite
        EXPECT_TRUE(std::regex_match(fields[i], scientific)) << fields[i];
    }
    // Only the start of the spelling is fixed: printf writes nan and inf in lower case for %e and
    // upper case for %E, and NaN may carry a sign.
    EXPECT_THAT(fields[7], testing::MatchesRegex("-?(nan|NAN).*"));
    EXPECT_THAT(fields[9], testing::MatchesRegex("(inf|INF).*"));
}

}  // namespace
