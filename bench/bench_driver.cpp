// Query round trips through inst_WriteInstrData + inst_ReadInstrData against
// benchsim on raw TCP and VXI-11, side by side with a bare C socket on the
// same server (the floor) and pyvisa-py on the same servers; then how long a
// silent instrument takes to fail initcom. Prints figures, asserts nothing.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/inst.h"
#include "instruments/port.h"
#include "tests/driver/peers.h"

namespace {

constexpr int QUERIES = 2000;
constexpr const char* QUERY = "*IDN?";
using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// benchsim as a child process, with the resources it announced.
struct Simulator {
    pid_t pid = -1;
    std::map<std::string, std::string> resources;  // also "CONTROL" -> port
};

Simulator start_simulator(const std::string& program, const std::vector<std::string>& options)
{
    Simulator sim;
    int out[2];
    if (pipe(out) != 0) return sim;
    sim.pid = fork();
    if (sim.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[512];
    while (fgets(line, sizeof line, lines)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "READY") break;
        size_t space = text.find(' ');
        if (space != std::string::npos) sim.resources[text.substr(0, space)] = text.substr(space + 1);
    }
    fclose(lines);
    return sim;
}

void stop_simulator(Simulator& sim)
{
    if (sim.pid <= 0) return;
    kill(sim.pid, SIGTERM);
    waitpid(sim.pid, nullptr, 0);
}

struct Figures {
    double median;
    double p99;
    double worst;
    int over40ms;
};

Figures figures_of(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    int slow = int(std::count_if(times.begin(), times.end(), [](double t) { return t >= 40000; }));
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back(), slow};
}

void print(const char* what, const Figures& f, double floor)
{
    printf("%-34s median %8.1f us   p99 %8.1f us   max %8.1f us   >=40ms: %d", what, f.median, f.p99, f.worst,
           f.over40ms);
    if (floor > 0) printf("   median/floor %.2fx", f.median / floor);
    printf("\n");
}

// A TCP connection to a port of 127.0.0.1.
int connect_loopback(unsigned port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    return fd;
}

// The floor: a plain TCP socket, the query and a read to the line feed.
Figures bare_socket(unsigned port)
{
    int fd = connect_loopback(port);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<double> times;
    std::string message = std::string(QUERY) + "\n";
    for (int i = 0; i < QUERIES; ++i) {
        auto start = Clock::now();
        send(fd, message.data(), message.size(), 0);
        char reply[512];
        size_t got = 0;
        while (got == 0 || reply[got - 1] != '\n') {
            ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        times.push_back(micros_since(start));
    }
    close(fd);
    return figures_of(times);
}

Figures through_driver(const std::string& resource)
{
    ViSession vi = 0;
    if (inst_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi) != VI_SUCCESS) {
        printf("cannot open %s\n", resource.c_str());
        return {0, 0, 0, 0};
    }
    std::vector<double> times;
    for (int i = 0; i < QUERIES; ++i) {
        auto start = Clock::now();
        inst_WriteInstrData(vi, QUERY);
        ViByte reply[512];
        ViInt32 got = 0;
        inst_ReadInstrData(vi, sizeof reply, reply, &got);
        times.push_back(micros_since(start));
    }
    inst_close(vi);
    return figures_of(times);
}

// pyvisa-py (Debian's python3) timing the same queries.
std::string through_pyvisa(const std::string& resource, bool socket)
{
    std::string script =
        "import pyvisa,time,statistics\n"
        "i=pyvisa.ResourceManager('@py').open_resource('" + resource + "')\n"
        "i.write_termination='" + (socket ? "\\n" : "") + "'\n"
        "i.read_termination=" + (socket ? "'\\n'" : "None") + "\n"
        "t=[]\n"
        "for _ in range(" + std::to_string(QUERIES) + "):\n"
        "  s=time.perf_counter();i.query('" + QUERY + "');t.append((time.perf_counter()-s)*1e6)\n"
        "t.sort();print('median %8.1f us   p99 %8.1f us   max %8.1f us   >=40ms: %d'%"
        "(t[len(t)//2],t[len(t)*99//100],t[-1],sum(1 for x in t if x>=40000)))\n";
    std::string path = "/tmp/bench_driver_pyvisa.py";
    FILE* file = fopen(path.c_str(), "w");
    fputs(script.c_str(), file);
    fclose(file);
    FILE* python = popen(("timeout 120 /usr/bin/python3 " + path + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, python)) output += buffer;
    pclose(python);
    unlink(path.c_str());
    return output;
}

std::string control(unsigned port, const std::string& line)
{
    int fd = connect_loopback(port);
    std::string message = line + "\n";
    send(fd, message.data(), message.size(), 0);
    char answer[128] = "";
    ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
    close(fd);
    return std::string(answer, n > 0 ? size_t(n) : 0);
}

// How long initcom takes to give up on an instrument that never answers.
double silent_initcom_ms(const std::string& resource)
{
    Instrument slot{};
    init_port(slot);
    slot.typeCOM = 2;
    copy_text(slot.USB_num, resource.c_str());
    auto start = Clock::now();
    int result = initcom(slot);
    double elapsed = micros_since(start) / 1000;
    if (result == 0) printf("  (the instrument answered after all)\n");
    return elapsed;
}

unsigned port_of(const std::string& socketResource)
{
    size_t end = socketResource.rfind("::SOCKET");
    size_t start = socketResource.rfind("::", end - 1) + 2;
    return unsigned(std::stoul(socketResource.substr(start, end - start)));
}

}  // namespace

int main()
{
    const char* binDir = getenv("TV_BIN_DIR");
    std::string program = std::string(binDir ? binDir : ".") + "/sim/benchsim";
    bool haveSim = access(program.c_str(), X_OK) == 0;
    Simulator socketSim, vxiSim;
    std::unique_ptr<LinePeer> linePeer;
    std::unique_ptr<Vxi11Peer> vxiPeer;
    std::string socketResource, vxiResource;
    unsigned socketControl = 0, vxiControl = 0;
    if (haveSim) {
        socketSim = start_simulator(program, {"--slots", "POWER", "--control"});
        vxiSim = start_simulator(program, {"--transport", "vxi11", "--slots", "POWER", "--control", "--vxi11-base",
                                           "127.0.78.2"});
        socketResource = socketSim.resources["POWER"];
        vxiResource = vxiSim.resources["POWER"];
        socketControl = unsigned(atoi(socketSim.resources["CONTROL"].c_str()));
        vxiControl = unsigned(atoi(vxiSim.resources["CONTROL"].c_str()));
        printf("benchsim: %s and %s\n", socketResource.c_str(), vxiResource.c_str());
    } else {
        printf("benchsim not built: a loopback line peer and the test VXI-11 server stand in\n");
        linePeer = std::make_unique<LinePeer>([](const std::string&) { return PeerReply{"TARVOLEN,PEER,1,1.0\n"}; });
        vxiPeer = std::make_unique<Vxi11Peer>("127.0.78.2");
        socketResource = linePeer->resource();
        vxiResource = vxiPeer->resource();
    }
    printf("%d queries of \"%s\" each\n\n", QUERIES, QUERY);

    Figures floor = bare_socket(port_of(socketResource));
    print("bare C socket (raw TCP)", floor, 0);
    print("inst over raw TCP socket", through_driver(socketResource), floor.median);
    printf("%-34s %s", "pyvisa-py over raw TCP socket", through_pyvisa(socketResource, true).c_str());
    print("inst over VXI-11", through_driver(vxiResource), floor.median);
    printf("%-34s %s", "pyvisa-py over VXI-11", through_pyvisa(vxiResource, false).c_str());

    printf("\nsilent instrument, initcom until it fails (I/O time-out 500 ms):\n");
    if (haveSim) {
        control(socketControl, "SILENT POWER 1");
        control(vxiControl, "SILENT POWER 1");
    } else {
        linePeer = std::make_unique<LinePeer>([](const std::string&) { return PeerReply{}; });
        socketResource = linePeer->resource();
        vxiPeer->set_mode(Vxi11Peer::Mode::SILENT);
    }
    for (int i = 0; i < 3; ++i) {
        printf("  raw TCP: %6.1f ms", silent_initcom_ms(socketResource));
        printf("   VXI-11: %6.1f ms\n", silent_initcom_ms(vxiResource));
    }
    stop_simulator(socketSim);
    stop_simulator(vxiSim);
    return 0;
}
