// The one table every benchmark program prints a part of: rows of figures,
// each beside the floor measured in the same run and the goal it answers.
// Also where the simulator and the client run: both on one CPU, or each on
// its own, chosen on the command line.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The median and the 99th percentile of a set of samples.
struct Figures {
    double median = 0;
    double p99 = 0;
    size_t count = 0;
};

Figures figures_of(std::vector<double> samples);

// The CPUs of the simulator and of the measuring client.
struct Pinning {
    int sim = 0;
    int client = 0;
};

// "--cpus SIM,CLIENT" among the arguments (default 0,0); the other arguments stay in `rest`.
Pinning pinning_from(int argc, char** argv, std::vector<std::string>& rest);
// "0/1": the simulator's CPU, then the client's.
std::string pinning_text(const Pinning& pinning);
// Binds the calling thread, and every thread and process it starts later, to one CPU.
bool pin_to(int cpu);

// Runs `start` with the calling thread on the simulator's CPU, so that the
// processes it starts inherit that CPU, then binds it to the client's again.
template <typename Start>
auto started_on_sim_cpu(const Pinning& pinning, Start start)
{
    pin_to(pinning.sim);
    auto started = start();
    pin_to(pinning.client);
    return started;
}

// One row: what was measured, where, its figures in the unit the text
// carries, the floor it is set against, and the goal with its verdict.
struct Row {
    std::string measure;
    std::string pinning;
    std::string median;
    std::string p99;
    std::string floor;
    std::string ratio;
    std::string goal;
    std::string met;
};

// The row as a tab-separated line on standard output: bench/run lays the lines out as one table.
void print_row(const Row& row);

// "7.6 µs", "3.12 ms", "0.182 s" for a time in seconds.
std::string time_text(double seconds);
// "1.13x"
std::string ratio_text(double ratio);
// "yes" when the goal is met, "NO" when it is missed.
std::string verdict(bool met);
