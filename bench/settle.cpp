// Settle mode against a fixed DELAY: a 200-point campaign (10 input voltages
// x 20 load currents from 10 A down, one duty) on benchsim's converter that
// warms (settle_bench.h: thermal time constant 20 s, electrical 50 ms, a meter
// updating every 0.25 s, reading noise 2e-5; then the same with two thermal
// poles, a die of 2 s on a heatsink of 30 s), on each run once in settle mode
// (SETTLE_TOL 0.2 %, cap 60 s), once with a fixed DELAY set for the slowest
// point of the grid (its true settling time in the first run, rounded up) and
// once with DELAY 0, which takes only what every point costs in any mode (its
// exchanges, the 0.5 s before the supply, DELAY_CAL). The program's clock and
// benchsim's model both run SETTLE_SPEED times faster than real time, so every
// time printed is in bench seconds: real seconds x SETTLE_SPEED. The floor is
// the sum over the points of the model's own settling time to 0.2 %: from the
// point's first set-point (the load's) until its Pin, Pout and efficiency are
// within 0.2 % of where the model settles, for good, as benchsim's SETTLED
// tells it at each saved point; the floor with the fixed overheads adds to the
// DELAY 0 run what of each point's settling outlasts the waits before the
// meter is read. Accuracy is the largest relative error of an acquired
// efficiency against the model's equilibrium then. The last rows split
// settle mode's waits between the points the model still settles after the
// waits before the meter is read and those it has settled by then. The goal:
// settle mode within 1.5 times the floor with the fixed overheads, at least
// 3 times faster than the fixed DELAY, its worst error no larger. Prints
// rows of the benchmark table; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bench/table.h"
#include "campaign/campaign_run.h"
#include "campaign/sweep.h"
#include "model/bench.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/campaign/settle_bench.h"
#include "tests/instruments/fixture.h"
#include "toolkit/toolkit.h"

namespace {

constexpr double TOLERANCE_PERCENT = 0.2;
constexpr int SETTLE_CAP = 60;  // seconds
constexpr int READINGS = 5;

Consigne grid(int mode, int delay)
{
    Consigne c = small_campaign();
    c.NB_CYCLE = 1;
    c.Mode_Iout = MODE_PWM;
    c.Vout_START = c.Vout_STOP = 45, c.Vout_STEP = 0;
    c.Vin_START = 12, c.Vin_STOP = 21, c.Vin_STEP = 1;
    // Each input step from the heaviest load down: its first point warms the
    // converter from the light load before it, the others let it cool a little.
    c.Pout_START = 10, c.Pout_STOP = 0.499, c.Pout_STEP = -0.5;
    c.Vout_MAX = 15;
    c.Iin_MAX = 20;
    c.DELAY = delay;
    c.SETTLE = mode;
    c.SETTLE_N = READINGS;
    c.SETTLE_TOL = TOLERANCE_PERCENT;
    return c;
}

struct Run {
    int points = 0;
    double wallSeconds = 0;     // bench seconds
    double floorSeconds = 0;    // the model's settling times, summed
    double afterWaitsSeconds = 0;  // what of them outlasts the waits before the meter is read, summed
    double slowestSeconds = 0;  // the slowest of them
    double worstError = 0;      // relative
    int notSettled = 0;
    // The points whose model settles after the waits before the meter is
    // read, and the others, already settled when the meter is first read:
    // their settle-mode waits summed, and for the first what of their
    // settling outlasts those waits.
    int drifting = 0, steady = 0;
    double driftingWaits = 0, steadyWaits = 0;
};

double field(const std::string& line, const std::string& key)
{
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word.rfind(key + "=", 0) == 0) return std::atof(word.c_str() + key.size() + 1);
    return NAN;
}

Run run(const ThermalBench& thermalBench, int mode, int delay)
{
    TempDir dir;
    const Consigne setpoints = grid(mode, delay);
    CampaignBench bench(setpoints, thermal_bench_options(thermalBench));
    Run result;
    double pointStart = 0;  // model time of the point's first set-point
    const std::string settled = "SETTLED " + std::to_string(TOLERANCE_PERCENT / 100);
    const auto start = std::chrono::steady_clock::now();
    run_at_settle_speed(dir.path(), [&](const CampaignEvent& event) {
        const std::string state = bench.sim.control("STATE");
        if (event.kind == CampaignEventKind::Started) pointStart = field(state, "t");
        if (event.kind != CampaignEventKind::PointSaved) return;
        const std::string truth = bench.sim.control(settled);
        const double trueSeconds = field(truth, "changed") + field(truth, "settled") - pointStart;
        result.floorSeconds += trueSeconds;
        const double afterWaits = std::max(trueSeconds - LOAD_SETTLING_SECONDS - setpoints.DELAY_CAL, 0.0);
        result.afterWaitsSeconds += afterWaits;
        if (!std::isnan(event.settleSeconds)) {
            (afterWaits > 0 ? result.driftingWaits : result.steadyWaits) += event.settleSeconds;
            ++(afterWaits > 0 ? result.drifting : result.steady);
        }
        result.slowestSeconds = std::max(result.slowestSeconds, trueSeconds);
        const double final = field(state, "eta_final") * 100;
        result.worstError = std::max(result.worstError, std::fabs(event.point->Efficiency - final) / final);
        if (!std::isnan(event.settleSeconds) && event.settleSeconds >= delay) ++result.notSettled;

        ++result.points;
        pointStart = field(state, "t");
    });
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * SETTLE_SPEED;
    return result;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

std::string percent_text(double relative)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f %%", relative * 100);
    return text;
}

std::string bench_text(const ThermalBench& thermalBench)
{
    std::string text = format_c("thermal time constant %g s", thermalBench.thermalTau);
    if (thermalBench.sinkTau > 0)
        text += format_c(" (die) and %g s (heatsink, %g of the warming)", thermalBench.sinkTau, thermalBench.sinkShare);
    return text + format_c(", electrical %g s, meter update %g s, noise %g", thermalBench.electricalTau,
                           thermalBench.updateInterval, thermalBench.noise);
}

void bench_rows(const ThermalBench& thermalBench)
{
    // Settle mode first, with a generous cap: it also tells the slowest point's true settling time.
    const Run settled = run(thermalBench, SETTLE_TOLERANCE, SETTLE_CAP);
    const int fixedDelay = int(std::ceil(settled.slowestSeconds));
    const Run fixed = run(thermalBench, SETTLE_OFF, fixedDelay);
    const Run overheads = run(thermalBench, SETTLE_OFF, 0);
    const std::string pinning = "–/–";
    print_row({"200-point campaign (" + bench_text(thermalBench) + "), fixed DELAY " + std::to_string(fixedDelay) +
                   " s (the slowest point's true settling), bench seconds; worst efficiency error " +
                   percent_text(fixed.worstError),
               pinning, seconds_text(fixed.wallSeconds), "", seconds_text(fixed.floorSeconds),
               ratio_text(fixed.wallSeconds / fixed.floorSeconds), "", ""});
    const double withOverheads = overheads.wallSeconds + settled.afterWaitsSeconds;
    const bool met = settled.wallSeconds <= 1.5 * withOverheads && fixed.wallSeconds >= 3 * settled.wallSeconds &&
                     settled.worstError <= fixed.worstError;
    print_row({"the same in settle mode, " + std::to_string(READINGS) + " readings within 0.2 %, cap " +
                   std::to_string(SETTLE_CAP) + " s (" + std::to_string(settled.notSettled) +
                   " at the cap); worst efficiency error " + percent_text(settled.worstError) + ", " +
                   ratio_text(fixed.wallSeconds / settled.wallSeconds) + " faster than fixed",
               pinning, seconds_text(settled.wallSeconds), "", seconds_text(settled.floorSeconds),
               ratio_text(settled.wallSeconds / settled.floorSeconds), "", ""});
    print_row({"  the same against the floor + fixed overheads: a run with DELAY 0 (" +
                   seconds_text(overheads.wallSeconds) + ") and what of each point's settling outlasts its waits, " +
                   ratio_text(withOverheads / settled.floorSeconds) +
                   " the floor: what acquiring each point the moment its model settles would take",
               pinning, seconds_text(settled.wallSeconds), "", seconds_text(withOverheads),
               ratio_text(settled.wallSeconds / withOverheads),
               "≤ 1.5x floor + overheads, ≥ 3x faster than fixed, error ≤ fixed's", verdict(met)});
    const double driftingFloor = settled.afterWaitsSeconds;
    print_row({"  of which the waits of the " + std::to_string(settled.drifting) +
                   " points still settling when the meter is first read, against what of their settling outlasts the waits before it",
               pinning, seconds_text(settled.driftingWaits), "", seconds_text(driftingFloor),
               ratio_text(settled.driftingWaits / driftingFloor), "", ""});
    print_row({"  and the waits of the " + std::to_string(settled.steady) +
                   " points already settled then (the model's floor for them: 0 s), " +
                   format_c("%.2f s a point", settled.steadyWaits / std::max(settled.steady, 1)),
               pinning, seconds_text(settled.steadyWaits), "", "", "", "", ""});
}

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TV_BIN_DIR", BIN_DIR, 0);
    bench_rows(ThermalBench{});
    bench_rows(twoPoleBench);
    return 0;
}
