// The watchdog's reach: the time from SIGKILL of `tarvolen --run`, mid-campaign
// against benchsim on raw TCP, to the supply's off command reaching the
// instrument, written by the watchdog. A row of the benchmark table
// (bench/table.h): the median and, in the p99 column, the worst of the runs.
// Times on benchsim's side come from its transcript, set against this
// program's clock by a query on a connection of its own just before each kill.
//
//   bench_watchdog [--cpus SIM,CLIENT] [runs]   (default 8)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/table.h"
#include "bench/transcript.h"
#include "config/setpoint_file.h"
#include "model/bench.h"
#include "tests/app/app_fixture.h"
#include "tests/campaign/campaign_bench.h"
#include "tests/sim/bench_process.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int DEFAULT_RUNS = 8;

double seconds_of(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// This program's clock minus benchsim's, from a query to the supply on a connection of its own.
double transcript_offset(const SimBench& bench, const fs::path& transcript)
{
    std::streamoff seen = std::streamoff(fs::file_size(transcript));
    const int fd = simtest::connect_tcp("127.0.0.1", simtest::socket_port(bench.resource("POWER")));
    const Clock::time_point start = Clock::now();
    simtest::write_all(fd, "*IDN?\n");
    simtest::read_line(fd);
    const double middle = seconds_of(start) + std::chrono::duration<double>(Clock::now() - start).count() / 2;
    close(fd);
    for (int tries = 0; tries < 100; ++tries, std::this_thread::sleep_for(1ms))
        for (const Received& line : new_lines(transcript, seen))
            if (line.slot == "POWER" && line.command == "*IDN?") return middle - line.time;
    return NAN;
}

pid_t start_program(const fs::path& work)
{
    const std::string dir = work.string();
    const std::string setpoints = dir + "/consigne_run.xml", out = dir + "/out", config = dir + "/config_Korvex.xml";
    const char* argv[] = {TARVOLEN_BINARY, "--run", setpoints.c_str(), "--out", out.c_str(), "--config", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, TARVOLEN_BINARY, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool supply_on(const SimBench& bench) { return switches_of(bench).find("supply=1") != std::string::npos; }

// One run: the program killed a little into its campaign; seconds to the supply's off command, NaN when none came.
double one_kill(const SimBench& bench, const fs::path& transcript, const fs::path& work, int run)
{
    const pid_t pid = start_program(work);
    if (pid <= 0) return NAN;
    const Clock::time_point giveUp = Clock::now() + 60s;
    while (!supply_on(bench) && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    if (!supply_on(bench)) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return NAN;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * run));
    const double offset = transcript_offset(bench, transcript);
    std::streamoff seen = std::streamoff(fs::file_size(transcript));
    const Clock::time_point killedAt = Clock::now();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    double latency = NAN;
    while (std::isnan(latency) && Clock::now() < killedAt + 10s) {
        for (const Received& line : new_lines(transcript, seen))
            if (line.slot == "POWER" && line.command == "OUTP 0") latency = line.time + offset - seconds_of(killedAt);
        std::this_thread::sleep_for(200us);
    }
    // The watchdog ends once the whole bench is off and its locks go with it.
    while (switches_of(bench) != ALL_OFF && Clock::now() < killedAt + 10s) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    return latency;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> rest;
    const Pinning pinning = pinning_from(argc, argv, rest);
    const int runs = rest.empty() ? DEFAULT_RUNS : std::max(1, std::atoi(rest.front().c_str()));
    setenv("TV_BIN_DIR", BIN_DIR, 0);
    TempDir work;
    const fs::path transcript = work.path() / "transcript.txt";
    setenv("TARVOLEN_LOCK_DIR", (work.path() / "locks").c_str(), 1);
    auto bench = started_on_sim_cpu(pinning, [&] {
        return std::make_unique<SimBench>(std::vector<std::string>{"--noise", "0", "--transcript", transcript.string()});
    });
    consigne = small_campaign();
    if (save_consigne_xml((work.path() / "consigne_run.xml").c_str()) != 0) return 1;
    write_benchsim_config(*bench, (work.path() / "config_Korvex.xml").string());

    std::vector<double> latencies;
    int missed = 0;
    for (int run = 0; run < runs; ++run) {
        const double latency = one_kill(*bench, transcript, work.path(), run);
        if (std::isnan(latency)) ++missed;
        else latencies.push_back(latency);
    }
    const Figures f = figures_of(latencies);
    const double worst = latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
    print_row({"SIGKILL of the program to the supply's off command, through the watchdog (p99: worst of " +
                   std::to_string(runs) + ")",
               pinning_text(pinning), time_text(f.median), time_text(worst), "", "", "",
               missed ? "FAILED: " + std::to_string(missed) + " runs left the supply on" : ""});
    return missed ? 1 : 0;
}
