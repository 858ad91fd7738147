// tarvolen with an operator who brings the bench into one state and holds it
// there for a screenshot (scripts/status_screenshots.sh), the state named by
// the environment variable TARVOLEN_POSE:
//   idle     set-points typed and applied, nothing started
//   running  a campaign a few points in, its clock then slowed a hundredfold
//   done     a campaign run to its end
//   limit    a campaign stopped by its input-current limit: Iin_MAX 2.5 A,
//            above what its points draw, until after a few points benchsim's
//            meter is told (on the control socket whose port
//            TARVOLEN_BENCH_CONTROL gives) to read 3 in every item: 3 V is
//            the output the regulation aims at, 3 A is over the limit
//   fault    a campaign started once the file "go" appears in the working
//            directory (the script first silences the power meter), run to
//            whatever end the fault gives it
//   resumed  a campaign stopped a few points in, then resumed (File > Resume
//            campaign) and a few points further, its clock then slowed
// "posed: <state>" on the standard error says the state is reached; the
// program then runs until it is told to end (SIGTERM, the window closed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/app/operator_steps.h"
#include "tests/e2e/operator_script.h"
#include "toolkit/controls.h"
#include "ui/preflight_view.h"

namespace {

constexpr int RUNNING_POINTS = 5;
constexpr double SLOWED_CLOCK = FAST_CLOCK / 100000;
constexpr int LOOK_AGAIN_MS = 100;

std::string pose() { return std::getenv("TARVOLEN_POSE") ? std::getenv("TARVOLEN_POSE") : "idle"; }

void posed(const std::string& state) { std::fprintf(stderr, "posed: %s\n", state.c_str()); }

std::string data_dir() { return GetDir() + "/" + OPERATOR_DATA_DIR; }

// One line to benchsim's control socket on 127.0.0.1; its answer is not waited for.
void tell_bench(const char* line)
{
    const char* port = std::getenv("TARVOLEN_BENCH_CONTROL");
    if (!port) complain("TARVOLEN_BENCH_CONTROL is not set");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(port ? port : "0")));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string text = std::string(line) + "\n";
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        write(fd, text.data(), text.size()) != ssize_t(text.size()))
        complain("benchsim's control socket did not take the line");
    char answer[64];
    if (fd >= 0) {
        (void)read(fd, answer, sizeof answer);  // the line has been acted on
        close(fd);
    }
}

void run_when_told()
{
    if (!QFileInfo::exists(QString::fromStdString(GetDir() + "/go"))) {
        QTimer::singleShot(LOOK_AGAIN_MS, run_when_told);
        return;
    }
    run_campaign(data_dir());
    posed("fault");
}

// The campaign directory the operator's campaigns made, the newest.
std::string newest_campaign_dir()
{
    const QStringList made = QDir(QString::fromStdString(data_dir())).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return made.isEmpty() ? std::string() : data_dir() + "/" + made.last().toStdString();
}

// Runs until `points` are on the graph, then slows the clock and says the state holds.
void run_and_hold(const char* state, int points)
{
    bool slowed = false;
    run_campaign(data_dir(), [&slowed, state, points] {
        if (slowed || graph_points() < points) return;
        slowed = true;
        SetClockSpeed(SLOWED_CLOCK);
        posed(state);
    });
}

void operate()
{
    const std::string state = pose();
    if (!enter_campaign_setpoints()) complain("a set-point control is missing");
    if (state == "limit") type_setpoint(CONTROL_IIN_MAX, "2.5");
    press(CONTROL, CONTROL_APPLY);
    if (state == "running") {
        run_and_hold("running", RUNNING_POINTS);
    } else if (state == "resumed") {
        run_campaign(data_dir(), stop_when_plotted(RUNNING_POINTS));
        open_resume_of(newest_campaign_dir());
        run_and_hold("resumed", RUNNING_POINTS + 2);
    } else if (state == "limit") {
        bool told = false;
        run_campaign(data_dir(), [&told] {
            if (told || graph_points() < RUNNING_POINTS) return;
            told = true;
            tell_bench("READING 3 1000");
        });
        posed(state);
    } else if (state == "done") {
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
