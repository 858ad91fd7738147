// tarvolen-watchdog: started by the program once its instruments are set up
// (app/watchdog.h), it switches the bench off when the program dies where no
// handler runs (SIGKILL, the out-of-memory killer) or, while the bench may be
// on, stops answering (a hang, SIGSTOP): driver/watchdog_link.h has the
// protocol. It then writes each slot's recorded stop sequence, supply first,
// then the generators' outputs, then the load, and only then logs why and
// what it did in the program's log file (the bench first), and ends.
//
// A program that stops answering is killed first (SIGKILL): the two never
// write to one instrument at once. On a byte stream (raw socket, serial) the
// program may have died in the middle of a command; the slot's terminator
// goes first, so that the cut command ends there (the instrument executes or
// rejects what came of it) and the stop sequence starts a line of its own.
// Transports without a descriptor to hand over (VXI-11) get a link of the
// watchdog's own, opened through the driver at that moment; so does a
// stream whose connection the program had lost. The program's resource
// locks, handed over with the rest, stay held until the watchdog ends.
//
//   tarvolen-watchdog --pid PID --log FILE      (its end of the pair on descriptor 3)
//
// TARVOLEN_WATCHDOG_TIMEOUT_MS sets how long a heartbeat may be missing (default 5000).
// It runs in a session of its own: the program's process group, and what
// befalls it (a terminal's hang-up, the SIGHUP of a group orphaned while the
// watchdog was stopped), is not the watchdog's.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/resource_lock.h"
#include "driver/resource_name.h"
#include "driver/transport.h"
#include "driver/visa.h"
#include "driver/watchdog_link.h"
#include "model/log_stamp.h"

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 5000;
constexpr unsigned WRITE_TIMEOUT_MS = 1000;
// After its SIGKILL, how long the program may take to be gone.
constexpr int DEATH_WAIT_MS = 2000;
constexpr int POLL_SLICE_MS = 50;
// A loop that took this long means the watchdog itself was stopped or
// starved: the program's silence meanwhile is not the program's.
constexpr auto OWN_PAUSE = std::chrono::seconds(1);

pid_t programPid = 0;
std::string logPath;

int heartbeat_timeout_ms()
{
    const char* chosen = std::getenv("TARVOLEN_WATCHDOG_TIMEOUT_MS");
    const int ms = chosen ? std::atoi(chosen) : 0;
    return ms > 0 ? ms : DEFAULT_TIMEOUT_MS;
}

// A line of the program's activity log, stamped as the program stamps its own.
void log_line(const std::string& message)
{
    FILE* file = std::fopen(logPath.c_str(), "a");
    if (!file) return;
    std::fprintf(file, "%s%s\n", log_stamp_now().c_str(), message.c_str());
    std::fclose(file);
}

// The bytes on a descriptor within the deadline.
bool write_fully(int fd, const char* bytes, size_t size, Deadline deadline)
{
    while (size > 0) {
        ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == ENOTSOCK) sent = write(fd, bytes, size);
        if (sent > 0) {
            bytes += sent;
            size -= size_t(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd ready{fd, POLLOUT, 0};
        if (remaining_ms(deadline) == 0 || poll(&ready, 1, int(remaining_ms(deadline))) < 0) return false;
    }
    return true;
}

// On the program's own connection: the terminator ends whatever command it was cut in, then the sequence.
bool stop_on_stream(const WatchedSlot& slot)
{
    const Deadline deadline = deadline_after(WRITE_TIMEOUT_MS);
    const char terminator = char(slot.terminator);
    if (slot.terminator >= 0 && !write_fully(slot.streamFd, &terminator, 1, deadline)) return false;
    return write_fully(slot.streamFd, slot.bytes.data(), slot.bytes.size(), deadline);
}

// On a link of the watchdog's own: one write per message, the layer framing each as the program's did.
bool stop_on_own_link(const WatchedSlot& slot)
{
    ViSession rm = 0, io = 0;
    visa_open_default_rm(&rm);
    if (visa_open(rm, slot.resource.c_str(), VI_NULL, 0, &io) < 0) return false;
    visa_set_attribute(io, VI_ATTR_TMO_VALUE, WRITE_TIMEOUT_MS);
    if (slot.terminator >= 0) {
        visa_set_attribute(io, VI_ATTR_TERMCHAR, ViAttrState(slot.terminator));
        visa_set_attribute(io, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR);  // refused, and not needed, off a serial line
    }
    bool sent = true;
    ViUInt32 written = 0;
    // A serial line is the program's line: its cut command is ended first, as on a handed-over stream.
    if (slot.terminator >= 0) sent = visa_write(io, nullptr, 0, &written) >= 0;
    const bool framed = slot.terminator >= 0;  // the recording holds each message's terminator, the layer adds it again
    size_t start = 0;
    for (size_t size : slot.messageSizes) {
        const size_t body = framed && size > 0 ? size - 1 : size;
        sent = visa_write(io, reinterpret_cast<const ViByte*>(slot.bytes.data() + start), ViUInt32(body), &written) >= 0 && sent;
        start += size;
    }
    visa_close(io);
    return sent;
}

// Each slot's stop sequence, in order; then the log: why, and each slot's outcome.
void switch_bench_off(const std::map<int, WatchedSlot>& slots, const std::string& why)
{
    std::vector<std::string> outcome;
    for (const auto& [order, slot] : slots) {
        const bool done = slot.streamFd >= 0 ? stop_on_stream(slot) : stop_on_own_link(slot);
        outcome.push_back("WATCHDOG STOP " + slot.name);
        outcome.push_back(done ? "  OK" : "  FAIL");
    }
    log_line(why);
    for (const std::string& line : outcome) log_line(line);
    log_line("WATCHDOG END");
}

void forget(WatchedSlot& slot)
{
    if (slot.streamFd >= 0) close(slot.streamFd);
    slot.streamFd = -1;
}

void keep(std::map<int, WatchedSlot>& slots, WatchedSlot& slot)
{
    if (auto old = slots.find(slot.order); old != slots.end()) forget(old->second);
    ResourceName name;
    std::string why;
    if (slot.lockFd >= 0 && parse_resource_name(slot.resource.c_str(), name, why) >= 0)
        resource_lock_adopt(name, slot.lockFd);
    slots[slot.order] = slot;
}

// Waits until the program's end of the pair closes, up to the time given;
// what it handed over meanwhile is kept.
void wait_for_the_end(int fd, int ms, std::map<int, WatchedSlot>& slots)
{
    const Deadline deadline = deadline_after(unsigned(ms));
    while (remaining_ms(deadline) > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, int(remaining_ms(deadline))) <= 0) continue;
        WatchedSlot slot;
        const WatchdogMessage message = watchdog_receive(fd, slot);
        if (message == WatchdogMessage::END) return;
        if (message == WatchdogMessage::SLOT) keep(slots, slot);
    }
}

bool parse_arguments(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pid") == 0) programPid = pid_t(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--log") == 0) logPath = argv[i + 1];
        else return false;
    }
    return programPid > 0 && !logPath.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parse_arguments(argc, argv)) {
        std::fputs("usage: tarvolen-watchdog --pid PID --log FILE (started by tarvolen)\n", stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const auto timeout = std::chrono::milliseconds(heartbeat_timeout_ms());
    std::map<int, WatchedSlot> slots;
    bool armed = false;
    Deadline lastBeat = Clock::now();
    Deadline lastLoop = Clock::now();
    for (;;) {
        pollfd ready{WATCHDOG_LINK_FD, POLLIN, 0};
        const int events = poll(&ready, 1, POLL_SLICE_MS);
        // One reading of the clock for the whole round: a stop of the
        // watchdog later in it counts in the next round, as its own pause.
        const Deadline now = Clock::now();
        if (now - lastLoop > OWN_PAUSE) lastBeat = now;
        lastLoop = now;
        if (events > 0) {
            WatchedSlot slot;
            switch (watchdog_receive(WATCHDOG_LINK_FD, slot)) {
            case WatchdogMessage::SLOT: keep(slots, slot); break;
            case WatchdogMessage::BEAT:
                lastBeat = now;
                watchdog_acknowledge(WATCHDOG_LINK_FD);
                break;
            case WatchdogMessage::ARM: armed = true, lastBeat = now; break;
            case WatchdogMessage::DISARM: armed = false; break;
            case WatchdogMessage::QUIT: return 0;
            case WatchdogMessage::BAD: break;
            case WatchdogMessage::END:
                switch_bench_off(slots, "WATCHDOG: program " + std::to_string(programPid) + " ended without quitting");
                return 0;
            }
        }
        // What is waiting to be read (a BEAT among it) is read before a silence counts.
        if (events == 0 && armed && now - lastBeat > timeout) {
            char line[160];
            std::snprintf(line, sizeof line, "WATCHDOG: no heartbeat from program %d for %.1f s: program killed (SIGKILL)",
                          int(programPid), double(timeout.count()) / 1000.0);
            kill(programPid, SIGKILL);
            wait_for_the_end(WATCHDOG_LINK_FD, DEATH_WAIT_MS, slots);
            switch_bench_off(slots, line);
            return 0;
        }
    }
}
