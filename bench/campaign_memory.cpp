// The program's memory over a long campaign: 10,000 unregulated points
// against benchsim on raw TCP, with the panels of Tarvolen.uir loaded
// offscreen and the clock running fast (the load's settling wait then takes
// half a millisecond). Prints the resident set size (VmRSS) before the
// campaign, at every thousand points plotted, and after Stop. The data rows
// and the plotted points are the only things meant to grow with the campaign.
// Prints figures, asserts nothing.
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/bench.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/instruments/fixture.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace {

constexpr double FAST_CLOCK = 1000;
constexpr int REPORT_EVERY = 1000;
constexpr int INPUT_STEPS = 10;
constexpr int POINTS_PER_STEP = 1000;

// VmRSS from /proc/self/status, in kB; -1 when it cannot be read.
long resident_kb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(status);
    return kb;
}

// Output 5 V from 12 to 21 V in by 1 V, load currents from 1 A by 4 mA: no
// regulation, no waits beyond the load's settling.
Consigne long_campaign()
{
    Consigne c = small_campaign();
    c.PHASE = 0;
    c.Vin_STOP = 12 + (INPUT_STEPS - 1), c.Vin_STEP = 1;
    c.Pout_STOP = 1 + 0.004 * (POINTS_PER_STEP - 1) + 0.001, c.Pout_STEP = 0.004;
    c.Vout_START = 5, c.Vout_STOP = 5, c.Vout_STEP = 0;
    c.Iin_MAX = 20;
    c.NB_CYCLE = 1;
    return c;
}

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TV_BIN_DIR", BIN_DIR, 0);

    TempDir work;
    CampaignBench bench(long_campaign());
    SetClockSpeed(FAST_CLOCK);
    std::printf("campaign of %d points planned, benchsim on %s\n", INPUT_STEPS * POINTS_PER_STEP,
                bench.sim.resource("LOAD").c_str());
    std::printf("  before Start   VmRSS %7ld kB\n", resident_kb());
    // The campaign runs inside Start; the GUI thread's timers still fire
    // between its points, as the plot processes events.
    const int graph = benchConfig.panels[GRAPH].handle;
    int nextReport = REPORT_EVERY;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int points = GraphPointCount(graph, GRAPH_PLOT);
        if (points < nextReport) return;
        std::printf("  %6d points  VmRSS %7ld kB\n", points, resident_kb());
        std::fflush(stdout);
        nextReport = (points / REPORT_EVERY + 1) * REPORT_EVERY;
    });
    watch.start();
    run_campaign(work.path());
    watch.stop();
    std::printf("  after Stop     VmRSS %7ld kB  (%d points plotted)\n", resident_kb(),
                GraphPointCount(graph, GRAPH_PLOT));
    return 0;
}
