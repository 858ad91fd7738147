// tarvolen with an operator who starts a campaign and, once the graph shows
// STOP_AT_POINTS points, makes the program die the way CRASH_WITH (in the
// environment) names: "segv", "abort", "terminate", "overflow" (a runaway
// recursion) or "kill" (SIGKILL, as kill -9). With "outside" the operator
// does nothing more and the campaign runs slowly enough (a point every few
// tens of milliseconds) for a kill -9 from outside to land mid-campaign at a
// moment of the killer's choosing. A step that finds no widget is reported
// on the standard error, starting "operator:".
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/app/operator_steps.h"
#include "tests/e2e/operator_script.h"
#include "toolkit/controls.h"

namespace {

// The load's 0.5 s settling wait then takes 25 ms.
constexpr double SLOW_CLOCK = 20;

std::string crash_kind()
{
    const char* how = std::getenv("CRASH_WITH");
    return how ? how : "";
}

// Never returns: each frame keeps a page the compiler cannot drop.
int overflow_stack(int depth)
{
    volatile char page[4096];
    page[0] = char(depth);
    return overflow_stack(depth + 1) + page[0];
}

void crash()
{
    const std::string kind = crash_kind();
    if (kind == "outside") return;
    if (kind == "segv") std::raise(SIGSEGV);
    if (kind == "abort") std::abort();
    if (kind == "terminate") std::terminate();
    if (kind == "overflow") overflow_stack(0);
    if (kind == "kill") std::raise(SIGKILL);
    complain("no known CRASH_WITH");
}

void operate()
{
    if (!enter_campaign_setpoints()) complain("a set-point control is missing");
    press(CONTROL, CONTROL_APPLY);
    run_campaign(GetDir() + "/" + OPERATOR_DATA_DIR, stop_when_plotted(STOP_AT_POINTS, crash));
    complain("the campaign ended before the crash");
    quit_from_main_window();
}

}  // namespace

int main(int argc, char** argv)
{
    return run_operated(argc, argv, crash_kind() == "outside" ? SLOW_CLOCK : FAST_CLOCK, operate);
}
