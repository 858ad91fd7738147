// Settle mode against benchsim with a thermal time constant and a meter
// update interval, the application's clock and the model running at the same
// speed: acquired points against the model's own equilibrium, the cap, the
// refusals, and a campaign with settle mode off left exactly as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "campaign/campaign_run.h"
#include "campaign/preflight.h"
#include "campaign/results.h"
#include "campaign/settle.h"
#include "campaign/settle_file.h"
#include "campaign/sweep.h"
#include "config/xml_file.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/campaign/settle_bench.h"
#include "tests/instruments/fixture.h"
#include "toolkit/toolkit.h"

using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> thermalBench = thermal_bench_options();

// One duty (45 %) at 12 V in, the load from 10 A down to 2 A: the first point
// warms the converter from cold, the others let it cool.
Consigne settle_campaign(int mode, double tolerance, int delay)
{
    Consigne c = one_step_campaign(1);
    c.Mode_Iout = MODE_PWM;
    c.Vout_START = c.Vout_STOP = 45;
    c.Vout_STEP = 0;
    c.Pout_START = 10, c.Pout_STOP = 2, c.Pout_STEP = -4;
    c.DELAY = delay;
    c.SETTLE = mode;
    c.SETTLE_N = 5;
    c.SETTLE_TOL = tolerance;
    return c;
}

struct SavedPoint {
    double efficiency;     // percent, as acquired
    double bound;          // relative, the point's own efficiency bound
    double finalEfficiency;  // percent, the model's equilibrium at that drive
    double settleSeconds;
    bool settled;  // false when acquired at the cap
    double modelSettling;  // s from the point's last drive change until the model is within 0.2 % for good
};

struct SettleRun {
    CampaignRun run;
    std::vector<SavedPoint> points;
    std::vector<std::string> commands;  // every line benchsim received
    StopReason stop = StopReason::None;
};

double field(const std::string& line, const std::string& key)
{
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word.rfind(key + "=", 0) == 0) return std::atof(word.c_str() + key.size() + 1);
    return NAN;
}

// Every line benchsim received, once the stop's last commands (the load's
// and the second generator's) are among them: its transcript may lag.
std::vector<std::string> received_through_stop(CampaignBench& bench)
{
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 200; ++attempt) {
        lines = bench.sim.sequence();
        const bool loadOff = std::find(lines.rbegin(), lines.rend(), "LOAD INP 0") != lines.rend();
        const bool generatorOff = std::find(lines.rbegin(), lines.rend(), "AFG_2 OUTPut2:STATe OFF") != lines.rend();
        if (loadOff && generatorOff) break;
        usleep(10000);
    }
    return lines;
}

SettleRun run_on(CampaignBench& bench, const fs::path& chosen)
{
    SettleRun result;
    result.run = run_at_settle_speed(chosen, [&](const CampaignEvent& event) {
        if (event.kind == CampaignEventKind::Ended) result.stop = event.stop;
        if (event.kind != CampaignEventKind::PointSaved) return;
        const MeasurePoint& p = *event.point;
        result.points.push_back({p.Efficiency, (p.ErrMinEfficiency - p.ErrMaxEfficiency) / 2 / p.Efficiency,
                                 bench.state()["eta_final"].at(0) * 100, event.settleSeconds,
                                 last_settle_outcome().settled, field(bench.sim.control("SETTLED 0.002"), "settled")});
    });
    result.commands = received_through_stop(bench);
    return result;
}

double total_settle_seconds(const SettleRun& run)
{
    double total = 0;
    for (const SavedPoint& point : run.points) total += point.settleSeconds;
    return total;
}

bool logged_not_settled(const SettleRun& run)
{
    return std::any_of(run.run.log.begin(), run.run.log.end(),
                       [](const std::string& line) { return line.find("NOT SETTLED after") != std::string::npos; });
}

// Readings every 0.25 s for `seconds`, each quantity 1 + drift(t) + a
// deterministic wobble of `wobble` (relative), efficiency alike.
std::vector<SettleReading> series(double seconds, double wobble, double (*drift)(double))
{
    std::vector<SettleReading> readings;
    for (int i = 0; i * 0.25 <= seconds; ++i) {
        const double t = i * 0.25, value = 1 + drift(t) + (i % 2 ? wobble : -wobble);
        readings.push_back({t, 100 * value, 90 * value, 90 * value});
    }
    return readings;
}

struct RuleCase {
    const char* name;
    double seconds, wobble;
    double (*drift)(double);
    int count;           // the readings that must agree
    SettlePrior prior;   // the campaign's time constant and measured noise
    bool settled;
};

SettlePrior judged_with(double timeConstant, double measuredNoise = NAN, bool learned = true)
{
    return {timeConstant, {measuredNoise, measuredNoise, measuredNoise}, learned};
}

// The rule alone, on the readings of a wait, tolerance 0.2 %: the drift
// still to come may take three quarters of it, a slope is drawn through four
// readings at least, and the meter's measured noise stands in for what a few
// readings show of it unless they scatter more.
TEST(SettleRule, AgreementAndTheDriftStillToCome)
{
    auto none = [](double) { return 0.0; };
    auto thermal = [](double t) { return 0.01 * std::exp(-t / 20); };  // 1 % that dies away in 20 s
    auto warmth = [](double t) { return 0.001 * std::exp(-t / 20); };  // 0.1 % left of an earlier point's
    auto steady = [](double t) { return 1e-4 * t; };                    // 0.01 % a second, for ever
    auto creep = [](double t) { return 2e-6 * t; };                     // clear, yet 0.012 % in a minute
    // First-order drifts of 20 s that leave 80 % and 70 % of the tolerance to come after 5 s.
    auto eightyPercent = [](double t) { return 0.8 * 0.002 * std::exp((5 - t) / 20); };
    auto seventyPercent = [](double t) { return 0.7 * 0.002 * std::exp((5 - t) / 20); };
    const RuleCase cases[] = {
        {"flat, fewer readings than asked", 0.75, 0, none, 5, judged_with(60), false},
        {"flat with noise well inside", 5, 2e-5, none, 5, judged_with(60), true},
        {"noise beyond the tolerance", 60, 3e-3, none, 5, judged_with(60), false},
        {"a thermal drift early on", 5, 2e-5, thermal, 5, judged_with(60), false},
        {"the same drift once it has died down, judged with the bench's time constant", 60, 2e-5, thermal, 5,
         judged_with(20), true},
        {"the same, judged with the whole cap", 60, 2e-5, thermal, 5, judged_with(60), false},
        {"a warmth left over, judged with the bench's time constant", 4, 2e-5, warmth, 5, judged_with(20), true},
        {"the same, judged with the whole cap", 4, 2e-5, warmth, 5, judged_with(60), false},
        {"a steady drift within the window's tolerance", 60, 0, steady, 5, judged_with(60), false},
        {"a clear creep, judged with a time constant learned", 5, 0, creep, 5, judged_with(60), true},
        {"the same with none learned: nothing tells how long it goes on", 5, 0, creep, 5, judged_with(60, NAN, false),
         false},
        {"a thermal drift that clearly slowed as one response, none learned: judged with the cap", 60, 2e-5, thermal,
         5, judged_with(20, NAN, false), true},
        {"80 % of the tolerance still to come", 5, 0, eightyPercent, 5, judged_with(20), false},
        {"70 % of it", 5, 0, seventyPercent, 5, judged_with(20), true},
        {"three readings to draw the slope through", 0.75, 0, none, 3, judged_with(20), false},
        {"four", 1, 0, none, 3, judged_with(20), true},
        {"a second and a half of readings, on their own scatter", 1.5, 2e-5, none, 5, judged_with(20), false},
        {"the same, on the meter's measured noise", 1.5, 2e-5, none, 5, judged_with(20, 2e-5), true},
        {"the same, scattering more than the meter was measured to", 1.5, 2e-5, none, 5, judged_with(20, 5e-6), false},
    };
    const SettleTolerance tolerance{0.002, 0.002, 0.002};
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readings_settled(series(c.seconds, c.wobble, c.drift), c.count, tolerance, c.prior), c.settled);
    }
    EXPECT_FALSE(readings_settled(series(5, 0, none), 5, {0, 0.002, 0.002}, judged_with(60)));  // no tolerance, no agreement
}

// A drift that clearly slows tells its time constant (at most a little
// longer than the true one); readings that only wobble tell none.
TEST(SettleRule, ADriftThatSlowsTellsItsTimeConstant)
{
    const DriftSlowing thermal = drift_slowing(series(60, 2e-5, [](double t) { return 0.01 * std::exp(-t / 20); }));
    EXPECT_GE(thermal.timeConstant, 20);
    EXPECT_LE(thermal.timeConstant, 30);
    EXPECT_GT(thermal.clearness, 2);
    const DriftSlowing flat = drift_slowing(series(60, 2e-5, [](double) { return 0.0; }));
    EXPECT_TRUE(std::isnan(flat.timeConstant));
    EXPECT_EQ(flat.clearness, 0);
}

// In settle mode the total follows the time points have taken so far.
TEST(SettleRule, EstimateFollowsThePointsSoFar)
{
    EXPECT_EQ(settle_estimate_seconds(100, 0, 10, 90), 1000);
    EXPECT_EQ(settle_estimate_seconds(150, 50, 10, 0), 150);  // a resumed campaign's clock went on from 50
    EXPECT_EQ(settle_estimate_seconds(100, 0, 0, 90), -1);
}

struct AccuracyCase {
    const char* name;
    int mode;
    double tolerance;  // percent, with SETTLE_TOLERANCE
    ThermalBench bench;
};

// Every acquired point lies within its tolerance of what the model settles
// to, on a converter with one thermal pole and on one with a fast die on a
// slow heatsink (whose drift slows early and then goes on: a rule trusting
// the early slowing would take the heavy point a few seconds in, 0.5 % off);
// each point's settle time reaches the live display's event and the side
// file, and a tighter tolerance takes longer.
TEST(SettleMode, AcquiresWithinTheToleranceOfTheModelsEquilibrium)
{
    const AccuracyCase cases[] = {
        {"own error bound", SETTLE_ERROR_BOUND, 0, {}},
        {"0.5 %", SETTLE_TOLERANCE, 0.5, {}},
        {"0.2 %", SETTLE_TOLERANCE, 0.2, {}},
        {"0.2 %, two thermal poles", SETTLE_TOLERANCE, 0.2, twoPoleBench},
    };
    std::vector<double> totals;
    for (const AccuracyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CampaignBench bench(settle_campaign(c.mode, c.tolerance, 200), thermal_bench_options(c.bench));
        const SettleRun run = run_on(bench, dir.path());
        ASSERT_EQ(run.points.size(), 3u);
        EXPECT_FALSE(logged_not_settled(run));
        for (const SavedPoint& point : run.points) {
            const double tolerance = c.mode == SETTLE_TOLERANCE ? c.tolerance / 100 : point.bound;
            EXPECT_LE(std::fabs(point.efficiency - point.finalEfficiency), tolerance * point.finalEfficiency)
                << point.efficiency << " % acquired, " << point.finalEfficiency << " % at equilibrium";
            EXPECT_GT(point.settleSeconds, 0);
        }
        const auto sideFile = read_settle_times(run.run.dir.string());
        ASSERT_EQ(sideFile.size(), 1u);
        const std::vector<SettleTime>& rows = sideFile.begin()->second;
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_NEAR(rows[i].seconds, run.points[i].settleSeconds, 0.001);
            EXPECT_TRUE(rows[i].settled);
        }
        const std::string report = campaign_report_html(read_campaign(run.run.dir.string()));
        EXPECT_THAT(report, HasSubstr("<th>Settle (s)</th>"));
        EXPECT_THAT(report, HasSubstr(format_c("<td>%.1f</td>", rows[0].seconds)));
        totals.push_back(total_settle_seconds(run));
        // The pre-flight's realistic estimate now waits the mean of these points, on these set-points only.
        const double mean = totals.back() / 3;
        EXPECT_NEAR(expected_wait_seconds(consigne), mean, 1e-9);
        EXPECT_NEAR(realistic_seconds(consigne), 3 * (LOAD_SETTLING_SECONDS + consigne.DELAY_CAL + mean), 1e-6);
        EXPECT_THAT(preflight_report(consigne, benchConfig), HasSubstr("the mean of 3 points so far"));
        Consigne other = consigne;
        other.Pout_STOP = 6;
        EXPECT_EQ(expected_wait_seconds(other), other.DELAY);
    }
    EXPECT_GT(totals[2], totals[1]);
}

// A drift slower than the cap allows ends the wait at the cap, logged, and
// the point is acquired all the same.
TEST(SettleMode, DriftSlowerThanTheCapIsLoggedAsNotSettled)
{
    TempDir dir;
    CampaignBench bench(settle_campaign(SETTLE_TOLERANCE, 0.05, 2), thermalBench);
    const SettleRun run = run_on(bench, dir.path());
    EXPECT_EQ(run.points.size(), 3u);
    EXPECT_TRUE(logged_not_settled(run));
    const auto sideFile = read_settle_times(run.run.dir.string());
    ASSERT_EQ(sideFile.size(), 1u);
    EXPECT_FALSE(sideFile.begin()->second.front().settled);
    EXPECT_THAT(campaign_report_html(read_campaign(run.run.dir.string())), HasSubstr(" (cap)</td>"));
}

// From rest to 10 A the losses jump: the point waits for its drift, at least
// until the model is within the tolerance. The steps of half an ampere after
// it move the losses little: they are acquired within seconds, well before
// the cap, and still within the tolerance.
TEST(SettleMode, AJumpInLossesWaitsForItsDriftASmallStepDoesNot)
{
    Consigne setpoints = settle_campaign(SETTLE_TOLERANCE, 0.2, 200);
    setpoints.Pout_START = 10, setpoints.Pout_STOP = 9, setpoints.Pout_STEP = -0.5;
    CampaignBench bench(setpoints, thermalBench);
    const SettleRun run = run_on(bench, {});
    ASSERT_EQ(run.points.size(), 3u);
    const SavedPoint& jump = run.points[0];
    EXPECT_TRUE(jump.settled);
    EXPECT_GT(jump.modelSettling, 20);  // the model's own drift
    EXPECT_GE(jump.settleSeconds, jump.modelSettling);
    for (size_t i = 1; i < run.points.size(); ++i) {
        const SavedPoint& step = run.points[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(step.settled);
        EXPECT_LT(step.settleSeconds, 0.2 * jump.settleSeconds);
        EXPECT_LT(step.modelSettling, 2);
    }
    for (const SavedPoint& point : run.points)
        EXPECT_LE(std::fabs(point.efficiency - point.finalEfficiency), 0.002 * point.finalEfficiency);
}

std::string file_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each data file's rows without their first column, the time, which ticks as it may.
std::vector<std::vector<std::string>> rows_without_time(const fs::path& dir)
{
    std::vector<std::vector<std::string>> rows;
    for (const DataFile& file : data_files(dir)) {
        rows.push_back(file.header);
        for (std::vector<std::string> row : file.rows) rows.push_back({row.begin() + 1, row.end()});
    }
    return rows;
}

// What one instrument received, in order (benchsim takes the lines of
// different instruments in the order their connections are served).
std::vector<std::string> slot_commands(const SettleRun& run, const std::string& slot)
{
    std::vector<std::string> commands;
    for (const std::string& line : run.commands)
        if (line.starts_with(slot)) commands.push_back(line);
    return commands;
}

// With settle mode off (its other set-points filled in or not) a campaign
// sends the same commands and writes the same files as one whose record has
// never heard of it.
TEST(SettleMode, OffLeavesCommandsAndFilesAsTheyWere)
{
    SettleRun runs[2];
    std::string setpointCopies[2];
    std::vector<std::vector<std::string>> rows[2];
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        Consigne c = settle_campaign(SETTLE_OFF, 0.2, 0);
        if (i == 1) c.SETTLE_N = 0, c.SETTLE_TOL = 0;
        CampaignBench bench(c, {"--noise", "0"});
        runs[i] = run_on(bench, dir.path());
        setpointCopies[i] = file_text(runs[i].run.dir / "consigne.xml");
        rows[i] = rows_without_time(runs[i].run.dir);
        EXPECT_FALSE(fs::exists(runs[i].run.dir / SETTLE_FILE_NAME));
        for (const SavedPoint& point : runs[i].points) EXPECT_TRUE(std::isnan(point.settleSeconds));
    }
    for (const char* slot : {"POWER ", "LOAD ", "AFG ", "AFG_2 ", "PM "})
        EXPECT_THAT(slot_commands(runs[0], slot), testing::ElementsAreArray(slot_commands(runs[1], slot))) << slot;
    EXPECT_EQ(setpointCopies[0], setpointCopies[1]);
    EXPECT_THAT(setpointCopies[0], testing::Not(HasSubstr("SETTLE")));
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0].size(), 4u);  // the header and three rows
}

struct BadMeterCase {
    const char* name;
    std::vector<std::string> options;
    int cap;  // DELAY, seconds
    int atTheCap = 0;  // the points that cannot settle
};

// What a settle wait may take beyond its cap: the reading it was in when the
// cap came. At SETTLE_SPEED a reading's exchanges take bench tenths, but a
// loaded machine may hold the campaign's thread up to 100 ms: 5 bench seconds.
constexpr double ONE_READING = 5;

// A meter whose readings never agree, one whose update interval grows past
// what the cap allows for the readings asked, a converter whose thermal time
// constant is a hundred times the cap (its drift clear, never seen to slow):
// each wait that cannot settle ends at the cap, not a reading later, logged,
// and the campaign goes on to its end.
TEST(SettleMode, MetersThatNeverAgreeEndAtTheCap)
{
    const BadMeterCase cases[] = {
        {"noise above the tolerance", thermal_bench_options({.thermalTau = 0, .updateInterval = 0, .noise = 0.01}), 3,
         3},
        {"update interval from 0.25 s to 2 s after the first point",
         [] {
             std::vector<std::string> options = thermal_bench_options({.thermalTau = 0, .noise = 1e-5});
             options.insert(options.end(), {"--later_update_interval", "2", "--interval_changes_at", "2"});
             return options;
         }(),
         3, 2},
        {"thermal time constant far beyond the cap",
         [] {
             // A precise meter and a converter that warms fast enough for its drift to show within the cap.
             std::vector<std::string> options = thermal_bench_options({.thermalTau = 2000, .noise = 2e-6});
             options.insert(options.end(), {"--thermal_resistance", "500"});
             return options;
         }(),
         20, 1},
    };
    for (const BadMeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        CampaignBench bench(settle_campaign(SETTLE_TOLERANCE, 0.2, c.cap), c.options);
        const SettleRun run = run_on(bench, {});
        ASSERT_EQ(run.points.size(), 3u) << testing::PrintToString(run.run.log);
        EXPECT_EQ(run.stop, StopReason::None);
        EXPECT_TRUE(logged_not_settled(run));  // the log counts a line repeated at once
        int atTheCap = 0;
        for (const SavedPoint& point : run.points) {
            if (point.settled) continue;
            ++atTheCap;
            // The regulation's convergence, counted in whole seconds, may have shortened the cap.
            EXPECT_GE(point.settleSeconds, c.cap - 1);
            EXPECT_LE(point.settleSeconds, c.cap + ONE_READING);
        }
        EXPECT_GE(atTheCap, c.atTheCap);
    }
}

// A meter whose readings do not change for the whole cap (frozen, or
// updating less often than that) stops the campaign: one line naming the
// meter, no row, the bench off, a failed campaign (exit 1 from a script).
TEST(SettleMode, AMeterWhoseReadingsNeverChangeStopsTheCampaign)
{
    const BadMeterCase cases[] = {
        {"frozen meter", thermal_bench_options({.thermalTau = 0, .noise = 0.001}), 3},
        {"update interval past the cap", thermal_bench_options({.thermalTau = 0, .updateInterval = 10, .noise = 0.001}),
         3},
    };
    for (const BadMeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        CampaignBench bench(settle_campaign(SETTLE_TOLERANCE, 0.2, c.cap), c.options);
        if (std::string(c.name) == "frozen meter") {
            ASSERT_EQ(bench.sim.control("FREEZE 1"), "OK");
        }
        const SettleRun run = run_on(bench, {});
        EXPECT_TRUE(run.points.empty());
        EXPECT_EQ(run.stop, StopReason::InstrumentFault);
        EXPECT_NE(last_campaign_result(), 0);
        EXPECT_EQ(std::count_if(run.run.log.begin(), run.run.log.end(),
                                [](const std::string& line) {
                                    return line.find("ERROR PM readings unchanged for") != std::string::npos;
                                }),
                  1);
        EXPECT_FALSE(logged_not_settled(run));
        expect_switched_off_last(bench);
    }
}

// Only readings that can be a running converter's are judged: a reading
// with no input power, one that is not a number, or one that did not change
// is not one.
TEST(SettleRule, JudgesOnlyFreshReadingsOfARunningConverter)
{
    MeasurePoint before{};
    before.Vin = 12, before.Iin = 1, before.Pin = 12, before.Vout = 5, before.Iout = 2, before.Pout = 10;
    MeasurePoint changed = before;
    changed.Pout = 10.01;
    MeasurePoint noInput = changed;
    noInput.Pin = 0;
    MeasurePoint notANumber = changed;
    notANumber.Vout = NAN;
    EXPECT_TRUE(settle_reading_fresh(before, nullptr));
    EXPECT_TRUE(settle_reading_fresh(changed, &before));
    EXPECT_FALSE(settle_reading_fresh(before, &before));
    EXPECT_FALSE(settle_reading_fresh(noInput, &before));
    EXPECT_FALSE(settle_reading_fresh(noInput, nullptr));
    EXPECT_FALSE(settle_reading_fresh(notANumber, &before));
}

// A precise meter that updates only once a second still settles a steady
// point well before the cap: the rule asks for no more readings than its
// statistics need.
TEST(SettleMode, ASlowMeterStillSettlesBeforeTheCap)
{
    CampaignBench bench(settle_campaign(SETTLE_TOLERANCE, 0.2, 20), thermal_bench_options({.thermalTau = 0, .updateInterval = 1}));
    const SettleRun run = run_on(bench, {});
    ASSERT_EQ(run.points.size(), 3u);
    EXPECT_FALSE(logged_not_settled(run));
    for (const SavedPoint& point : run.points) EXPECT_LT(point.settleSeconds, 10);
}

// Stop ends a settle wait at once, however long its cap, with the bench off.
TEST(SettleMode, StopEndsTheWaitAtOnce)
{
    CampaignBench bench(settle_campaign(SETTLE_TOLERANCE, 0.2, 100000),
                        thermal_bench_options({.thermalTau = 0, .noise = 0.001}));
    ASSERT_EQ(bench.sim.control("FREEZE 1"), "OK");  // never settles
    StopPress stop(after_ms(300));
    const auto start = std::chrono::steady_clock::now();
    const SettleRun run = run_on(bench, {});
    EXPECT_TRUE(stop.pressed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(run.points.empty());
    expect_switched_off_last(bench);
}

struct RefusalCase {
    const char* name;
    int mode, readings;
    double tolerance;
    int delay;
    const char* sentence;
};

TEST(SettleMode, SetPointsNoWaitCanRunOnAreRefused)
{
    const RefusalCase cases[] = {
        {"tolerance 0", SETTLE_TOLERANCE, 5, 0, 10, "Settle tol (%) is 0: it must be above 0."},
        {"negative tolerance", SETTLE_TOLERANCE, 5, -0.1, 10, "Settle tol (%) is -0.1: it must be above 0."},
        {"tolerance not a number", SETTLE_TOLERANCE, 5, NAN, 10, "Settle tol (%) is nan: it must be above 0."},
        {"one reading", SETTLE_ERROR_BOUND, 1, 0, 10, "Settle readings is 1: at least 2 readings must agree."},
        {"no cap", SETTLE_ERROR_BOUND, 5, 0, 0, "Delay (s) is 0: settle mode waits at most Delay, which must be 1 s or more."},
        {"unknown mode", 3, 5, 0, 10, "Settle is 3: it must be 0 (off), 1 (within the error bounds) or 2 (within Settle tol (%))."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Consigne setpoints = settle_campaign(c.mode, c.tolerance, c.delay);
        setpoints.SETTLE_N = c.readings;
        EXPECT_THAT(setpoint_refusals(setpoints), testing::Contains(c.sentence));
    }
    // Off, its other set-points are not looked at; the error-bound setting needs no tolerance.
    Consigne off = settle_campaign(SETTLE_OFF, -1, 0);
    off.SETTLE_N = 0;
    EXPECT_TRUE(setpoint_refusals(off).empty());
    EXPECT_TRUE(setpoint_refusals(settle_campaign(SETTLE_ERROR_BOUND, 0, 10)).empty());
}

}  // namespace
