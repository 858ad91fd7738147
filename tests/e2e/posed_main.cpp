// tarvolen with an operator who brings the bench into one state and holds it
// there for a screenshot (scripts/status_screenshots.sh), the state named by
// the environment variable TARVOLEN_POSE:
//   idle     set-points typed and applied, nothing started
//   running  a campaign a few points in, its clock then slowed a hundredfold
//   done     a campaign run to its end
//   limit    a campaign stopped by its input-current limit (Iin_MAX 0.05 A)
//   fault    a campaign started once the file "go" appears in the working
//            directory (the script first silences the power meter), run to
//            whatever end the fault gives it
// "posed: <state>" on the standard error says the state is reached; the
// program then runs until it is told to end (SIGTERM, the window closed).
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/app/operator_steps.h"
#include "tests/e2e/operator_script.h"
#include "toolkit/controls.h"

namespace {

constexpr int RUNNING_POINTS = 5;
constexpr double SLOWED_CLOCK = FAST_CLOCK / 100000;
constexpr int LOOK_AGAIN_MS = 100;

std::string pose() { return std::getenv("TARVOLEN_POSE") ? std::getenv("TARVOLEN_POSE") : "idle"; }

void posed(const std::string& state) { std::fprintf(stderr, "posed: %s\n", state.c_str()); }

std::string data_dir() { return GetDir() + "/" + OPERATOR_DATA_DIR; }

void run_when_told()
{
    if (!QFileInfo::exists(QString::fromStdString(GetDir() + "/go"))) {
        QTimer::singleShot(LOOK_AGAIN_MS, run_when_told);
        return;
    }
    run_campaign(data_dir());
    posed("fault");
}

void operate()
{
    const std::string state = pose();
    if (!enter_campaign_setpoints()) complain("a set-point control is missing");
    if (state == "limit") type_setpoint(CONTROL_IIN_MAX, "0.05");
    press(CONTROL, CONTROL_APPLY);
    if (state == "running") {
        bool slowed = false;
        run_campaign(data_dir(), [&slowed] {
            if (slowed || graph_points() < RUNNING_POINTS) return;
            slowed = true;
            SetClockSpeed(SLOWED_CLOCK);
            posed("running");
        });
    } else if (state == "done" || state == "limit") {
        run_campaign(data_dir());
        posed(state);
    } else if (state == "fault") {
        posed("applied");
        run_when_told();
    } else {
        posed(state);
    }
}

}  // namespace

int main(int argc, char** argv) { return run_operated(argc, argv, FAST_CLOCK, operate); }
