// Time from process start to the first paint of the main window, without
// instruments and without a configuration file: a row of the benchmark table
// (bench/table.h).
//
// The benchmark starts itself again as a child for each run; the child runs
// the program's start-up and, when TOP is first painted, writes the monotonic
// time to its standard output and quits through the normal shutdown. The
// parent measures from just before it starts the child.
//
//   startup_bench [--cpus SIM,CLIENT] [runs]   (default 7; QT_QPA_PLATFORM=offscreen or an X display)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench/table.h"
#include "model/bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_qt.h"

extern char** environ;

namespace {

double monotonic_seconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            std::printf("%.9f\n", monotonic_seconds());
            std::fflush(stdout);
            QuitUserInterface(0);
        }
        return false;
    }
    bool painted = false;
};

// The program's own start-up, then the event loop until TOP is painted, then its shutdown.
int run_child(int argc, char** argv)
{
    if (!InitCVIRTE(argc, argv)) return 1;
    init_main(BUNDLE);
    FirstPaint firstPaint;
    PanelWidget(benchConfig.panels[TOP].handle)->installEventFilter(&firstPaint);
    DisplayPanel(benchConfig.panels[GRAPH].handle);
    save_LOG("RUN GUI");
    RunUserInterface();
    init_close();
    CloseCVIRTE();
    return firstPaint.painted ? 0 : 1;
}

// Seconds from starting the child to its first paint of TOP, or a negative value.
double one_run(const char* self, const QString& workDir)
{
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char child[] = "--child";
    char* argv[] = {const_cast<char*>(self), child, nullptr};
    const QString previous = QDir::currentPath();
    QDir::setCurrent(workDir);  // the child's working directory
    const double started = monotonic_seconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    QDir::setCurrent(previous);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    char text[64] = {};
    const ssize_t got = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtod(text, nullptr) - started;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child(argc, argv);
    std::vector<std::string> rest;
    const Pinning pinning = pinning_from(argc, argv, rest);
    pin_to(pinning.client);  // the child inherits the CPU
    const int runs = rest.empty() ? 7 : std::max(1, std::atoi(rest.front().c_str()));
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir workDir;  // no configuration file: the factory bench
        const double run = one_run("/proc/self/exe", workDir.path());
        if (run < 0) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        seconds.push_back(run);
    }
    const Figures f = figures_of(seconds);
    print_row({"start-up to the painted main window, no instruments (" + std::to_string(runs) + " runs)",
               "–/" + std::to_string(pinning.client), time_text(f.median), time_text(f.p99), "", "", "≤ 0.3 s",
               verdict(f.median <= 0.3)});
    return 0;
}
