/*
 * Implements the bench declared in fixture.h. SimBench forks benchsim, reads its slot resources
 * and control port from its stdout until "READY", then answers queries by rereading the transcript
 * file benchsim writes in the bench's own temporary directory. ReplyPeer records commands and
 * writes the responder's replies on a background thread, sharing the command list under a mutex.
 * start_panels loads the panels once per process and points the log at a file that
 * new_log_messages reads incrementally. The "since the last call" readers depend on call order
 * through the per-slot seen_ counters and logLinesSeen.
 */
#include "tests/instruments/fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/inst.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Throws with the variable's name when it is unset, so setup stops with a clear error instead of
// building a bad path.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// Reads one line from a descriptor, waiting at most until the deadline.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    char c;
    // Polls in 50 ms slices so the deadline is checked even when nothing arrives, and reads one
    // byte at a time so nothing past the newline is taken from the descriptor; a line cut off by
    // end of stream gives nullopt, not the partial text.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Under the decimal-comma run (TV_DECIMAL_COMMA set), the environment's locale
// must really write numbers with a comma: a missing locale would leave the
// program in the C locale and every test would pass without trying anything.
class DecimalCommaLocale : public testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("TV_DECIMAL_COMMA")) return;
        // The empty name makes newlocale take the locale from the environment's LC_ALL, LC_* and
        // LANG variables.
        const locale_t fromEnvironment = newlocale(LC_ALL_MASK, "", locale_t(0));
        ASSERT_NE(fromEnvironment, locale_t(0)) << "the environment's locale is not installed "
                                                   "(scripts/setup-debian.sh generates it)";
        // Copied into a std::string before freelocale, since the text nl_langinfo_l returns
        // belongs to that locale.
        const std::string radix = nl_langinfo_l(RADIXCHAR, fromEnvironment);
        freelocale(fromEnvironment);
        ASSERT_EQ(radix, ",") << "the environment's locale does not write a decimal comma";
    }
};

// Registering during static initialisation makes gtest run the locale check before any test.
testing::Environment* const decimalCommaLocale = testing::AddGlobalTestEnvironment(new DecimalCommaLocale);

}  // namespace

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "tv-instruments-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
    // passed through data().
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

SimBench::SimBench(const std::vector<std::string>& options)
{
    const std::string program = environment("TV_BIN_DIR") + "/sim/benchsim";
    // The transcript goes into this bench's own directory, so each SimBench reads only the
    // commands its own benchsim received.
    std::vector<std::string> arguments = {program, "--transcript", (dir_.path() / "transcript.txt").string(),
                                          "--control"};
    arguments.insert(arguments.end(), options.begin(), options.end());

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // In the child: PR_SET_PDEATHSIG sends benchsim SIGTERM if the test process dies, stdin
        // comes from /dev/null and stdout goes into the pipe.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent closes its write end so read_line sees end of stream if benchsim exits before
    // printing READY.
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        auto line = read_line(out[0], deadline);
        if (!line) {
            close(out[0]);
            throw std::runtime_error("benchsim did not get ready");
        }
        if (*line == "READY") break;
        std::istringstream fields(*line);
        std::string key, value;
        fields >> key >> value;
        // Each line before READY is "<key> <value>": "CONTROL 4321" sets the control port, and any
        // other key, such as "PM <resource>", maps that slot name to its resource.
        if (key == "CONTROL")
            controlPort_ = std::stoi(value);
        else
            resources_[key] = value;
    }
    close(out[0]);
}

SimBench::~SimBench()
{
    // Nothing to stop when no child was forked.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Gives benchsim 200 × 10 ms = 2 s to exit on SIGTERM, then kills it and waits without WNOHANG
    // so no zombie is left.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string SimBench::control(const std::string& line) const
{
    // Each line uses a new connection; failures come back as "ERR ..." text, so a caller comparing
    // with "OK" fails its assertion rather than throwing.
    int fd = connect_loopback(controlPort_);
    if (fd < 0) return "ERR no control socket";
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return "ERR write";
    }
    auto answer = read_line(fd, std::chrono::steady_clock::now() + 5s);
    close(fd);
    return answer.value_or("ERR no answer");
}

std::vector<SimBench::Entry> SimBench::transcript() const
{
    std::vector<Entry> lines;
    std::ifstream file(dir_.path() / "transcript.txt");
    std::string line;
    while (std::getline(file, line)) {
        // Lines are "<time>\t<slot>\t<command>"; lines with fewer than two tabs are skipped, and
        // strtod stops at the first tab. Example: "1.25\tPM\t*IDN?" gives 1.25, "PM", "*IDN?".
        // Everything after the second tab is kept, tabs included.
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        lines.push_back({std::strtod(line.c_str(), nullptr), line.substr(first + 1, second - first - 1),
                         line.substr(second + 1)});
    }
    return lines;
}

std::vector<std::string> SimBench::commands(const std::string& slotName, size_t expected)
{
    auto collect = [&] {
        std::vector<std::string> all;
        for (const Entry& entry : transcript())
            if (entry.slot == slotName) all.push_back(entry.command);
        return all;
    };
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::vector<std::string> all = collect();
    // Polls every 5 ms for up to 2 s until seen_ plus expected entries exist; with expected 0 it
    // does not wait. Indexing seen_ starts an unseen slot at 0.
    while (all.size() < seen_[slotName] + expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        all = collect();
    }
    // Writes are not answered: give a stray extra command the chance to show.
    std::this_thread::sleep_for(20ms);
    all = collect();
    // The min keeps the start inside the vector when the transcript is shorter than seen_.
    // Example: seen 3, 5 entries now: entries 4 and 5 are returned and seen becomes 5.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_[slotName], all.size())), all.end());
    seen_[slotName] = all.size();
    return fresh;
}

void SimBench::drain(const std::string& slotName, int slotIndex)
{
    // The instrument answers a query only after it handled every write before
    // it, and logs each command as it takes it: once the answer is in, the
    // transcript holds all the slot received.
    const ViSession session = benchConfig.instruments[slotIndex].session;
    ViByte reply[256];
    ViInt32 count = 0;
    // The reply's content is ignored; only the round trip matters. The commands call with expected
    // 0 then moves seen_ past everything, the *IDN? included.
    inst_WriteInstrData(session, "*IDN?");
    inst_ReadInstrData(session, sizeof reply, reply, &count);
    commands(slotName);
}

double SimBench::time_of(const std::string& slotName, const std::string& command) const
{
    // Gives the first match in file order.
    for (const Entry& entry : transcript())
        if (entry.slot == slotName && entry.command == command) return entry.time;
    return -1;
}

double SimBench::last_time(const std::string& slotName) const
{
    double last = -1;
    for (const Entry& entry : transcript())
        if (slotName.empty() || entry.slot == slotName) last = entry.time;
    return last;
}

double SimBench::first_time_after(const std::string& slotName, double after) const
{
    for (const Entry& entry : transcript())
        if (entry.slot == slotName && entry.time > after) return entry.time;
    return -1;
}

std::vector<std::string> SimBench::sequence() const
{
    std::vector<std::string> lines;
    for (const Entry& entry : transcript()) lines.push_back(entry.slot + " " + entry.command);
    return lines;
}

std::vector<std::string> SimBench::arrival_order() const
{
    std::vector<Entry> entries = transcript();
    // stable_sort keeps file order among lines with equal stamps.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    std::vector<std::string> lines;
    for (const Entry& entry : entries) lines.push_back(entry.slot + " " + entry.command);
    return lines;
}

ReplyPeer::ReplyPeer(Responder responder) : responder_(std::move(responder))
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port lets the kernel pick a free one, which getsockname then reads back into
    // port_.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0)
        throw std::runtime_error("loopback peer cannot listen");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts only after listener_ and port_ are set, since serve uses them at once.
    thread_ = std::thread([this] { serve(); });
}

ReplyPeer::~ReplyPeer()
{
    // serve and answer poll in 20 ms slices and check stopping_, so the join returns soon even
    // with a connection open; the listener is closed only after the join, while serve no longer
    // polls it.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string ReplyPeer::resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

std::vector<std::string> ReplyPeer::commands(size_t expected) const
{
    auto received = [this] {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, because answer appends from the other thread.
        return commands_;
    };
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (received().size() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(20ms);
    return received();
}

void ReplyPeer::serve()
{
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        // Connections are served one at a time: the next accept waits until the current one ends.
        int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        answer(connection);
        close(connection);
    }
}

void ReplyPeer::answer(int connection)
{
    std::string pending;
    char buffer[4096];
    while (!stopping_) {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // Splits on newline and drops one trailing carriage return; a partial command waits in
        // pending. Example: "A\r\nB" records "A" and keeps "B".
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!command.empty() && command.back() == '\r') command.pop_back();
            {
                std::lock_guard lock(mutex_);
                // Recorded before the responder runs, so a command appears in commands_ even when
                // it gets no reply; the reply is written exactly as given, with no terminator
                // added.
                commands_.push_back(command);
            }
            if (auto reply = responder_(command)) {
                if (write(connection, reply->data(), reply->size()) < 0) return;
            }
        }
    }
}

namespace {

TempDir& log_dir()
{
    // Created at first use and kept until exit, so every test in the process shares one log file.
    static TempDir dir;
    return dir;
}

// How many log lines new_log_messages has already returned.
size_t logLinesSeen = 0;

}  // namespace

void start_panels()
{
    // Later calls return at once, so the panels load only once per process.
    static bool started = false;
    if (started) return;
    started = true;
    static char name[] = "instrument-tests";
    static char* argv[] = {name, nullptr};
    if (!InitCVIRTE(1, argv)) throw std::runtime_error("toolkit did not start");
    const std::string uir = environment("TV_BIN_DIR") + "/app/Tarvolen.uir";
    const int top = LoadPanel(0, uir, panelKeyNames[TOP]);
    if (top < 0) throw std::runtime_error("TOP panel did not load");
    benchConfig.panels[TOP].handle = top;
    // Every panel from ABOUT up to PANEL_COUNT is loaded as a child of TOP.
    for (int key = ABOUT; key < PANEL_COUNT; ++key) {
        const int panel = LoadPanel(top, uir, panelKeyNames[key]);
        if (panel < 0) throw std::runtime_error(std::string(panelKeyNames[key]) + " panel did not load");
        benchConfig.panels[key].handle = panel;
    }
    SetClockSpeed(1000.0);
    // "w+" truncates any earlier log at start.
    logFile = fopen((log_dir().path() / "velmora.log").c_str(), "w+");
}

std::vector<std::string> new_log_messages()
{
    flush_log_repeats();  // a count still held belongs to what was logged so far
    std::vector<std::string> all;
    std::ifstream file(log_dir().path() / "velmora.log");
    std::string line;
    while (std::getline(file, line)) {
        // Drops the time stamp up to its " \t" separator; a line without it is kept whole.
        const size_t stamp = line.find(" \t");
        all.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(logLinesSeen, all.size())), all.end());
    logLinesSeen = all.size();
    return fresh;
}

void configure_slot(SlotKey key, const std::string& resource, int lang)
{
    Instrument& slot = benchConfig.instruments[key];
    init_port(slot);
    slot.typeCOM = 2;
    copy_text(slot.USB_num, resource.c_str());
    slot.LANG = lang;
    slot.connected = 0;
    slot.session = 0;
    // Clears the identity strings so a previous test's instrument does not carry over.
    for (char* field : {slot.manufacturer, slot.model, slot.serialNumber, slot.firmware}) field[0] = '\0';
}

void disconnect_all()
{
    for (Instrument& slot : benchConfig.instruments) {
        // Only nonzero sessions are closed; every slot then has typeCOM -1 whether or not it was
        // open.
        if (slot.session) inst_close(slot.session);
        slot.session = 0;
        slot.connected = 0;
        slot.typeCOM = -1;
    }
}

double display_value(PanelKey panel, std::string_view control)
{
    double value = 0;
    GetCtrlVal(benchConfig.panels[panel].handle, control, value);
    return value;
}

int attribute_of(PanelKey panel, std::string_view control, int attribute)
{
    int value = -1;
    GetCtrlAttribute(benchConfig.panels[panel].handle, control, static_cast<CtrlAttribute>(attribute), value);
    return value;
}
