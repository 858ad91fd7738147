// tarvolen with an operator at its widgets: main() puts the operator's script
// on the event loop, then runs the program's own start-up, event loop and
// shutdown. Once the program runs, the operator types the campaign's
// set-points, applies them, runs a first campaign to its end, stops a second
// one midway and quits from the main window. A step that finds no widget is
// reported on the standard error, starting "operator:".
#include <string>

#include "tests/app/operator_steps.h"
#include "tests/e2e/operator_script.h"
#include "toolkit/controls.h"

namespace {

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

}  // namespace

int main(int argc, char** argv)
{
    // The test's operator runs the clock fast, as the in-process operator
    // tests do: the power meter's range settling at start-up and the two
    // campaigns then take a moment. The program itself keeps real time.
    return run_operated(argc, argv, FAST_CLOCK, operate);
}
