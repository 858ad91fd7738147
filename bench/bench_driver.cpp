// Query round trips through inst_WriteInstrData + inst_ReadInstrData against
// benchsim on raw TCP, VXI-11 and a pseudo-terminal, beside the floors on the
// same simulator (a bare C socket, a bare read and write on the
// pseudo-terminal) and two other clients: liblxi and pyvisa-py. Every reply
// is checked against the identity the simulator gives; a client whose replies
// are not all right is marked so in its row. Prints rows of the benchmark
// table (bench/table.h).
//
//   bench_driver [--cpus SIM,CLIENT]
#include <fcntl.h>
#include <poll.h>
#include <lxi.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/table.h"
#include "driver/inst.h"
#include "tests/sim/bench_process.h"

using simtest::BenchProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WARM_UP = 200;
constexpr int QUERIES = 2000;
constexpr int ROUNDS = 10;
constexpr const char* QUERY = "*IDN?";
constexpr int LXI_TIMEOUT_MS = 1000;
constexpr const char* VXI11_BASE = "127.0.78.2";  // POWER's address; this benchmark's own
constexpr const char* DEBIAN_PYTHON = "/usr/bin/python3";  // where python3-pyvisa-py is installed

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One client's round trips, the warm-up left out, and its replies that were not the identity.
struct Trips {
    std::vector<double> seconds;
    int bad = 0;
    std::string failure;  // set when the client could not run at all
};

// A client: in this process, its query (the reply, or false when a call
// failed) and what closes it; or its trips, measured elsewhere.
struct Client {
    std::string name;
    std::function<bool(std::string&)> query;
    std::function<void()> close;
    Trips trips;
};

Client in_process(const std::string& name, std::function<bool(std::string&)> query, std::function<void()> close)
{
    return {name, std::move(query), std::move(close), {}};
}

Client failed(const std::string& name, const std::string& why)
{
    return {name, nullptr, [] {}, {{}, 0, why}};
}

// The clients' queries in rounds, each client in turn within a round, so that
// the machine's load changes weigh on all of them alike; each starts with
// its warm-up.
void run_interleaved(std::vector<Client>& clients, const std::string& expected)
{
    std::string reply;
    for (int round = 0; round < ROUNDS; ++round)
        for (Client& client : clients) {
            if (!client.query) continue;
            const int warmUp = round == 0 ? WARM_UP : 0;
            for (int i = 0; i < warmUp + QUERIES / ROUNDS; ++i) {
                reply.clear();
                const Clock::time_point start = Clock::now();
                const bool answered = client.query(reply);
                const double elapsed = seconds_since(start);
                if (!answered || reply != expected) ++client.trips.bad;
                if (i >= warmUp) client.trips.seconds.push_back(elapsed);
            }
        }
    for (Client& client : clients) client.close();
}

// Reads to the line feed, waiting for each piece in poll or in the read; false on a failed read.
bool read_to_line_feed(int fd, bool pollFirst, std::string& reply)
{
    char buffer[512];
    while (reply.empty() || reply.back() != '\n') {
        pollfd ready{fd, POLLIN, 0};
        if (pollFirst && poll(&ready, 1, -1) != 1) return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        reply.append(buffer, size_t(got));
    }
    return true;
}

bool write_whole(int fd, const std::string& bytes)
{
    return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// The floor of a byte pipe: the query written and the reply read to its line
// feed with plain system calls, the quickest way for the pipe: a blocking
// read on a socket; poll, then read, on a pseudo-terminal, whose blocking
// read wakes late when both ends share one CPU (119 µs against 26 µs).
Client bare_client(const std::string& name, int fd, bool pollFirst)
{
    const std::string message = std::string(QUERY) + "\n";
    const auto query = [=](std::string& reply) {
        return write_whole(fd, message) && read_to_line_feed(fd, pollFirst, reply);
    };
    return in_process(name, query, [fd] { close(fd); });
}

Client bare_socket(const std::string& name, const std::string& resource)
{
    const int fd = simtest::connect_tcp("127.0.0.1", simtest::socket_port(resource));
    return fd < 0 ? failed(name, "cannot connect") : bare_client(name, fd, false);
}

// "ASRL/dev/pts/3::INSTR" -> "/dev/pts/3"
std::string pty_path(const std::string& resource) { return resource.substr(4, resource.find("::") - 4); }

Client bare_pty(const std::string& name, const std::string& resource)
{
    const int fd = open(pty_path(resource).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (fd < 0 || tcgetattr(fd, &line) != 0) {
        if (fd >= 0) close(fd);
        return failed(name, "cannot open " + pty_path(resource));
    }
    cfmakeraw(&line);
    tcsetattr(fd, TCSANOW, &line);
    return bare_client(name, fd, true);
}

Client through_driver(const std::string& name, const std::string& resource)
{
    ViSession vi = 0;
    if (inst_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) return failed(name, "inst_init failed");
    const auto query = [vi](std::string& reply) {
        ViByte buffer[512];
        ViInt32 got = 0;
        if (inst_WriteInstrData(vi, QUERY) != VI_SUCCESS) return false;
        if (inst_ReadInstrData(vi, sizeof buffer, buffer, &got) != VI_SUCCESS) return false;
        reply.assign(reinterpret_cast<const char*>(buffer), size_t(got));
        return true;
    };
    return in_process(name, query, [vi] { inst_close(vi); });
}

// liblxi on its raw-TCP or VXI-11 client; its receive gives what one read
// brought, so a reply is read to its line feed.
Client through_liblxi(const std::string& name, const std::string& address, int port, lxi_protocol_t protocol)
{
    lxi_init();
    const int device = lxi_connect(address.c_str(), port, "inst0", LXI_TIMEOUT_MS, protocol);
    if (device < 0) return failed(name, "lxi_connect failed");
    const std::string message = protocol == RAW ? std::string(QUERY) + "\n" : QUERY;
    const auto query = [=](std::string& reply) {
        if (lxi_send(device, message.data(), int(message.size()), LXI_TIMEOUT_MS) != int(message.size())) return false;
        char buffer[512];
        while (reply.empty() || reply.back() != '\n') {
            const int got = lxi_receive(device, buffer, sizeof buffer, LXI_TIMEOUT_MS);
            if (got <= 0) return false;
            reply.append(buffer, size_t(got));
        }
        return true;
    };
    return in_process(name, query, [device] { lxi_disconnect(device); });
}

// pyvisa-py in Debian's python3 (a child, on the client's CPU): it prints the
// count of wrong replies, then each round trip in seconds. On a line-based
// resource pyvisa takes the line feed off the reply; over VXI-11 it is kept.
Client through_pyvisa(const std::string& resource, bool lines, const std::string& expected)
{
    std::string identity = expected;
    if (lines) identity.pop_back();
    const std::string termination = lines ? "'\\n'" : "None";
    const std::string script =
        "import pyvisa,time\n"
        "i=pyvisa.ResourceManager('@py').open_resource(" + std::string("'") + resource + "',timeout=2000)\n"
        "i.write_termination=" + (lines ? "'\\n'" : "''") + "\n"
        "i.read_termination=" + termination + "\n"
        "expected=" + "bytes.fromhex('" + [&] {
            std::string hex;
            char two[3];
            for (unsigned char c : identity) std::snprintf(two, sizeof two, "%02x", c), hex += two;
            return hex;
        }() + "').decode()\n"
        "bad=0;t=[]\n"
        "for n in range(" + std::to_string(WARM_UP + QUERIES) + "):\n"
        "  s=time.perf_counter()\n"
        "  try: r=i.query('" + QUERY + "')\n"
        "  except Exception: r=None\n"
        "  e=time.perf_counter()-s\n"
        "  bad+=r!=expected\n"
        "  if n>=" + std::to_string(WARM_UP) + ": t.append(e)\n"
        "i.close()\n"
        "print(bad)\n"
        "print('\\n'.join(repr(x) for x in t))\n";
    char path[] = "/tmp/bench_driver_pyvisa_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || !write_whole(fd, script)) return failed("pyvisa-py", "cannot write the script");
    close(fd);
    FILE* python = popen((std::string("timeout 300 ") + DEBIAN_PYTHON + " " + path + " 2>/dev/null").c_str(), "r");
    Client client = in_process("pyvisa-py", nullptr, [] {});
    Trips& trips = client.trips;
    char line[128];
    if (python && std::fgets(line, sizeof line, python)) {
        trips.bad = std::atoi(line);
        while (std::fgets(line, sizeof line, python)) trips.seconds.push_back(std::strtod(line, nullptr));
    }
    if (python) pclose(python);
    unlink(path);
    if (trips.seconds.size() != size_t(QUERIES)) trips.failure = "pyvisa-py did not finish";
    return client;
}

// The identity the simulator gives, from one bare exchange on its socket.
std::string identity_of(const BenchProcess& sim)
{
    const std::optional<std::string> reply =
        simtest::query_once(simtest::socket_port(sim.resources.at("POWER")), QUERY);
    return reply ? *reply + "\n" : std::string();
}

// The clients of one transport measured, the in-process ones interleaved,
// and their rows: the floor first; `goal` judges the driver's row.
void measure_transport(const std::string& transport, const Pinning& pinning, std::vector<Client> clients,
                       const std::string& goal,
                       bool (*met)(double driver, double floor, const std::vector<Client>& clients),
                       const std::string& expected)
{
    run_interleaved(clients, expected);
    const Client& floor = clients.front();
    const Figures floorFigures = figures_of(floor.trips.seconds);
    auto row_of = [&](const Client& client, bool isFloor) {
        const Figures f = figures_of(client.trips.seconds);
        Row row{transport + ": " + client.name, pinning_text(pinning), time_text(f.median), time_text(f.p99),
                time_text(floorFigures.median), ratio_text(f.median / floorFigures.median), "", ""};
        if (client.name.starts_with("inst")) {
            row.goal = goal;
            row.met = verdict(met(f.median, floorFigures.median, clients));
        }
        if (isFloor) row.floor = "(floor)";
        if (!client.trips.failure.empty()) row.met = "FAILED: " + client.trips.failure;
        if (client.trips.bad > 0)
            row.met = "BAD REPLIES " + std::to_string(client.trips.bad) + "/" + std::to_string(WARM_UP + QUERIES);
        print_row(row);
    };
    for (const Client& client : clients) row_of(client, &client == &floor);
}

double median_of(const std::vector<Client>& clients, const std::string& prefix)
{
    for (const Client& client : clients)
        if (client.name.starts_with(prefix)) return figures_of(client.trips.seconds).median;
    return NAN;
}

bool near_floor_below_pyvisa(double driver, double floor, const std::vector<Client>& clients)
{
    return driver <= 1.2 * floor && driver < median_of(clients, "pyvisa");
}

bool at_liblxi_below_pyvisa(double driver, double, const std::vector<Client>& clients)
{
    return driver <= median_of(clients, "liblxi") && driver < median_of(clients, "pyvisa");
}

constexpr const char* DRIVER = "inst_WriteInstrData + inst_ReadInstrData";

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> rest;
    const Pinning pinning = pinning_from(argc, argv, rest);
    pin_to(pinning.client);
    setenv("TV_BIN_DIR", BIN_DIR, 0);
    auto start = [&](std::vector<std::string> options) {
        return started_on_sim_cpu(pinning, [&] {
            options.insert(options.begin(), {"--slots", "POWER", "--noise", "0"});
            return std::make_unique<BenchProcess>(options);
        });
    };
    {
        auto sim = start({});
        const std::string resource = sim->resources.at("POWER");
        const std::string expected = identity_of(*sim);
        measure_transport("raw TCP", pinning,
                          {bare_socket("bare C socket", resource), through_driver(DRIVER, resource),
                           through_liblxi("liblxi (raw)", "127.0.0.1", simtest::socket_port(resource), RAW),
                           through_pyvisa(resource, true, expected)},
                          "≤ 1.2x floor, < pyvisa-py", near_floor_below_pyvisa, expected);
    }
    {
        auto sim = start({"--transport", "vxi11", "--vxi11-base", VXI11_BASE});
        const std::string resource = sim->resources.at("POWER");
        auto socketSim = start({});
        const std::string expected = identity_of(*socketSim);
        measure_transport("VXI-11", pinning,
                          {bare_socket("bare C socket (raw TCP)", socketSim->resources.at("POWER")),
                           through_driver(DRIVER, resource), through_liblxi("liblxi", VXI11_BASE, 0, VXI11),
                           through_pyvisa(resource, false, expected)},
                          "≤ liblxi, < pyvisa-py", at_liblxi_below_pyvisa, expected);
    }
    {
        auto sim = start({"--transport", "pty"});
        const std::string resource = sim->resources.at("POWER");
        auto socketSim = start({});
        const std::string expected = identity_of(*socketSim);
        socketSim.reset();
        measure_transport("pty", pinning,
                          {bare_pty("bare read/write", resource), through_driver(DRIVER, resource),
                           through_pyvisa(resource, true, expected)},
                          "≤ 1.2x floor, < pyvisa-py", near_floor_below_pyvisa, expected);
    }
    return 0;
}
