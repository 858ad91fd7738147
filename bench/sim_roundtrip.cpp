// benchsim's speed and memory: the round trip of a query on loopback raw TCP
// (goal: median under 100 us), and the simulator's resident memory before and
// after a thousand queries (goal: flat). Prints figures, asserts nothing.
#include "tests/sim/bench_process.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace simtest;

namespace {

// Reads the kernel's per-process status file and returns the number after the six-character
// "VmRSS:" key; stol skips the leading blanks and stops at the " kB" unit that follows. Returns -1
// when the file cannot be opened or has no such line.
long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// Round-trip times in microseconds of `count` queries on one connection.
std::vector<double> round_trips(int fd, const std::string& query, int count)
{
    // The clock starts before the write and stops after the answer line is read, so each figure
    // covers one full request and reply. The next query goes out only after that.
    std::vector<double> micros;
    const std::string line = query + "\n";
    for (int i = 0; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        write_all(fd, line);
        // A failed read ends the run early, so the result may hold fewer than `count` times.
        if (!read_line(fd))
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Sorted ascending so that print_figures can take percentiles by index.
    std::sort(micros.begin(), micros.end());
    return micros;
}

void print_figures(const char* what, const std::vector<double>& micros)
{
    if (micros.empty()) {
        std::printf("%-28s no answers\n", what);
        return;
    }
    // Percentile by index floor(q·(n−1)) into the sorted times. With n=10000, the median is
    // element 4999, p90 is element 8999 and p99 is element 9899.
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("%-28s n=%zu  median %.1f us  p90 %.1f us  p99 %.1f us  max %.1f us\n", what, micros.size(), at(0.5),
                at(0.9), at(0.99), micros.back());
}

}  // namespace

int main()
{
    BenchProcess sim({"--slots", "POWER,PM"});
    if (!sim.ready) {
        std::fprintf(stderr, "benchsim did not start: %s\n", sim.stderr_text().c_str());
        return 1;
    }
    int power = connect_tcp("127.0.0.1", sim.port("POWER"));
    int meter = connect_tcp("127.0.0.1", sim.port("PM"));
    // The results are thrown away. These queries only bring both connections and the simulator to
    // steady state before anything is timed.
    round_trips(power, "*IDN?", 500);  // warm-up
    round_trips(meter, ":NUMERIC:NORMAL:VALUE?", 500);

    print_figures("*IDN? (supply)", round_trips(power, "*IDN?", 10000));
    print_figures("VOLT?;CURR? (supply)", round_trips(power, "VOLT 1.20E+01;CURR 2.00E+00;:VOLT?;CURR?", 10000));
    print_figures(":NUMERIC:NORMAL:VALUE? (PM)", round_trips(meter, ":NUMERIC:NORMAL:VALUE?", 10000));

    const long before = resident_kib(sim.pid);
    round_trips(meter, ":NUMERIC:NORMAL:VALUE?", 1000);
    const long after1k = resident_kib(sim.pid);
    round_trips(meter, ":NUMERIC:NORMAL:VALUE?", 100000);
    // Both differences are taken from `before`, so the second one also includes the first thousand
    // queries.
    const long after100k = resident_kib(sim.pid);
    std::printf("benchsim VmRSS: %ld KiB before, %ld KiB after 1000 more queries (%+ld KiB), %ld KiB after 100000 more (%+ld KiB)\n",
                before, after1k, after1k - before, after100k, after100k - before);
    close(power);
    close(meter);
    // The exit status depends only on how the simulator stopped, not on any figure printed above.
    return sim.stop() == 0 ? 0 : 1;
}
