// tarvolen with an operator at its widgets: main() puts the operator's script
// on the event loop, then runs the program's own start-up, event loop and
// shutdown. Once the program runs, the operator types the campaign's
// set-points, applies them, runs a first campaign to its end, stops a second
// one midway and quits from the main window. A step that finds no widget is
// reported on the standard error, starting "operator:".
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "tests/app/operator_steps.h"
#include "tests/e2e/operator_script.h"
#include "toolkit/controls.h"

namespace {

constexpr int LOOK_AGAIN_MS = 10;

void complain(const char* what) { std::fprintf(stderr, "operator: %s\n", what); }

// The operator starts once the LOG panel says the event loop runs.
bool program_running()
{
    std::string logged;
    GetCtrlVal(benchConfig.panels[LOG].handle, LOG_TEXT, logged);
    return logged.find("\nRUN GUI") != std::string::npos;
}

void operate()
{
    if (!enter_campaign_setpoints()) complain("a set-point control is missing");
    press(CONTROL, CONTROL_APPLY);
    if (attribute(MEASURE, MEASURE_START, ATTR_DIMMED) != 0) complain("Start is dimmed after Apply");

    const std::string dataDir = GetDir() + "/" + OPERATOR_DATA_DIR;
    run_campaign(dataDir);
    if (graph_points() != CAMPAIGN_POINTS) complain("the first campaign did not plot every point");
    bool stopped = false;
    run_campaign(dataDir, stop_when_plotted(STOP_AT_POINTS, {}, [&stopped] { stopped = true; }));
    if (!stopped) complain("the second campaign ended before Stop was pressed");
    quit_from_main_window();
}

void operate_once_running()
{
    if (program_running())
        operate();
    else
        QTimer::singleShot(LOOK_AGAIN_MS, operate_once_running);
}

}  // namespace

int main(int argc, char** argv)
{
    // The test's operator runs the clock fast, as the in-process operator
    // tests do: the power meter's range settling at start-up and the two
    // campaigns then take a moment. The program itself keeps real time.
    SetClockSpeed(FAST_CLOCK);
    // A zero-time single shot may be queued before the application exists;
    // it runs with the first events the program processes.
    QTimer::singleShot(0, operate_once_running);
    return tarvolen_main(argc, argv);
}
