// How long finding instruments takes: the portmapper scan of a loopback range
// with benchsim's five VXI-11 instruments on it and their identification,
// then a whole search at once (VXI-11, raw TCP, pseudo-terminals and one
// silent instrument, which costs a full read time-out), beside the floor of
// one identity probe. Goal: the whole search within 3 s.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/table.h"
#include "driver/discover.h"
#include "tests/sim/bench_process.h"

namespace {

// Each measure repeats its work this many times and reports the median and p99 of those runs.
constexpr int RUNS = 7;
constexpr unsigned PORTMAPPER_WAIT_MS = 500;  // as the operator's search waits
constexpr double GOAL_SECONDS = 3.0;
// Slot names of benchsim's instruments; each one is looked up in the raw-TCP and pty simulators'
// resource maps, giving 5 + 5 candidates.
const char* const slotNames[] = {"POWER", "LOAD", "AFG", "AFG_2", "PM"};
// This benchmark's own loopback addresses.
const std::vector<std::string> loopbackRange = {"127.0.87.1", "127.0.87.2", "127.0.87.3", "127.0.87.4",
                                                 "127.0.87.5", "127.0.87.6", "127.0.87.7", "127.0.87.8"};

// Runs `work` RUNS times and returns the wall time of each run in seconds, read from the steady
// clock so clock adjustments cannot skew it.
template <typename Work>
std::vector<double> timed(Work work)
{
    std::vector<double> seconds;
    for (int run = 0; run < RUNS; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return seconds;
}

// Portmapper scan of loopbackRange, waiting PORTMAPPER_WAIT_MS, then one VXI-11 candidate per host
// that answered; it runs inside each timed run, so the scan's cost is measured every time.
std::vector<Candidate> vxi11_search()
{
    std::vector<Candidate> candidates;
    for (const std::string& host : find_vxi11_hosts(loopbackRange, PORTMAPPER_WAIT_MS))
        candidates.push_back(vxi11_candidate(host));
    return candidates;
}

Candidate socket_at(const std::string& resource)
{
    const size_t port = resource.find("::", 8) + 2;
    Candidate candidate;
    std::string why;
    socket_candidate("127.0.0.1:" + resource.substr(port, resource.find("::", port) - port), candidate, why);
    return candidate;
}

Candidate pty_at(const std::string& resource)
{
    // "ASRL/dev/pts/3::INSTR" gives "/dev/pts/3"; substr(5) below drops "/dev/" to give "pts/3".
    const std::string path = resource.substr(4, resource.find("::") - 4);
    return serial_candidate(DeviceFile{path.substr(5), path, false, {}}, defaultSerialSettings);
}

int silent_listener()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one; port_of reads it back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The socket is never accepted from or written to, so every probe of it gets no reply.
    listen(fd, 64);
    return fd;
}

unsigned port_of(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void print(const std::string& measure, const Pinning& pinning, const std::vector<double>& seconds, double floor,
           size_t found, size_t expected, bool judged)
{
    const Figures f = figures_of(seconds);
    Row row{measure, pinning_text(pinning), time_text(f.median), time_text(f.p99), time_text(floor),
            ratio_text(f.median / floor), "", ""};
    if (judged) {
        row.goal = "< 3 s";
        row.met = verdict(f.p99 < GOAL_SECONDS);
    }
    // found holds only the last run's count; a shortfall replaces any verdict.
    if (found != expected) row.met = "FOUND " + std::to_string(found) + "/" + std::to_string(expected);
    print_row(row);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> rest;
    const Pinning pinning = pinning_from(argc, argv, rest);
    pin_to(pinning.client);
    // The last argument 0 keeps a TV_BIN_DIR already set in the environment.
    setenv("TV_BIN_DIR", BIN_DIR, 0);
    auto start = [&](std::vector<std::string> options) {
        return started_on_sim_cpu(pinning, [&] { return std::make_unique<simtest::BenchProcess>(options); });
    };
    // The VXI-11 base lies inside loopbackRange, so the scan can reach this simulator's
    // instruments.
    auto overVxi11 = start({"--transport", "vxi11", "--vxi11-base", "127.0.87.2"});
    auto overSocket = start({});
    auto overPty = start({"--transport", "pty"});

    const Candidate one = vxi11_candidate("127.0.87.2");
    size_t found = 0;
    // The median of these single probes becomes the floor column of every row below.
    const std::vector<double> floor = timed([&] { found = probe_candidates({one}, "*IDN?").size(); });
    const double floorMedian = figures_of(floor).median;
    print("find: one VXI-11 identity probe", pinning, floor, floorMedian, found, 1, false);

    const std::vector<double> vxi11 = timed([&] { found = probe_candidates(vxi11_search(), "*IDN?").size(); });
    print("find: VXI-11 scan of 8 addresses, 5 instruments asked", pinning, vxi11, floorMedian, found, 5, true);

    std::vector<Candidate> others;
    // The raw-TCP and pty candidates are built once, outside the timing; only the VXI-11 scan is
    // redone in each run.
    for (const char* slot : slotNames) {
        others.push_back(socket_at(overSocket->resources.at(slot)));
        others.push_back(pty_at(overPty->resources.at(slot)));
    }
    // A listener that never answers: its probe lasts the whole read time-out.
    const int mute = silent_listener();
    others.push_back(socket_at("TCPIP0::127.0.0.1::" + std::to_string(port_of(mute)) + "::SOCKET"));
    const std::vector<double> all = timed([&] {
        std::vector<Candidate> candidates = vxi11_search();
        candidates.insert(candidates.end(), others.begin(), others.end());
        found = probe_candidates(candidates, "*IDN?").size();
    });
    // 15 expected: the silent listener adds a candidate but no identity.
    print("find: 5 VXI-11 + 5 raw TCP + 5 pty + 1 silent, at once", pinning, all, floorMedian, found, 15, true);
    // Closed only after every timed run, so the listener stays silent throughout.
    close(mute);
    return 0;
}
