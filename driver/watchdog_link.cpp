#include "driver/watchdog_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "driver/emergency.h"
#include "driver/engine.h"
#include "driver/visa.h"
#include "driver/wait.h"

namespace {

// A slot packet's size at most: the header and a recording (driver/emergency.cpp keeps 1 KiB).
constexpr size_t PACKET_MAX = 4096;
constexpr int DESCRIPTORS_MAX = 2;

struct WatchedSession {
    int order;
    std::string name;
};

constexpr const char* ACK = "ACK";
// The BEATs a silent watchdog may have waiting: a pair holds about ten
// packets (net.unix.max_dgram_qlen), and the rest is for the other words.
constexpr size_t UNANSWERED_MAX = 4;
// How long a word other than a BEAT waits for room in a full pair, and how
// long QUIT does: a busy watchdog takes it then; a stopped one, which never
// does, takes the program's end for a death, the bench already off.
constexpr unsigned WORD_ROOM_MS = 200;
constexpr unsigned QUIT_ROOM_MS = 500;
constexpr auto ROOM_RETRY = std::chrono::milliseconds(1);

// The program's side: the watchdog's process and end of the pair, the I/O
// sessions handed over, by session, and the heartbeat's exchange.
struct Link {
    std::mutex mutex;
    int fd = -1;
    pid_t pid = -1;
    std::map<ViSession, WatchedSession> sessions;
    bool required = false;
    // When each BEAT not answered yet went out, oldest first.
    std::deque<Clock::time_point> unanswered;
};

Link& link()
{
    static Link instance;
    return instance;
}

// Collects the watchdog's process once it has ended, waiting a moment at
// most: one that is ending (its end of the pair closed, or told to quit)
// has ended by then; one that has not is left to end alone.
void collect(pid_t pid)
{
    for (int tries = 0; tries < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++tries) usleep(1000);
}

// The watchdog is gone: its end is closed, its process collected.
void lose_watchdog(Link& l)
{
    close(l.fd);
    l.fd = -1;
    if (l.pid > 0) collect(l.pid);
    l.pid = -1;
    l.sessions.clear();
}

// One packet with its descriptors. A full pair (the watchdog busy, or
// stopped) is waited for until `room`, then the packet is dropped: a BEAT
// waits for nothing (the next is as good), the other words a moment. False
// only when the watchdog is gone.
bool send_packet(Link& l, const std::string& packet, const std::vector<int>& fds = {}, Deadline room = {})
{
    if (l.fd < 0) return false;
    iovec part{const_cast<char*>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * DESCRIPTORS_MAX)] = {};
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        ssize_t sent;
        do sent = sendmsg(l.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent >= 0) return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (Clock::now() >= room) return true;
        // A socket pair's poll says nothing of the peer's queue: try again shortly.
        std::this_thread::sleep_for(ROOM_RETRY);
    }
    lose_watchdog(l);
    return false;
}

// The answers that came; the watchdog is lost when its end is closed.
void take_answers(Link& l)
{
    char answer[16];
    while (l.fd >= 0) {
        const ssize_t got = recv(l.fd, answer, sizeof answer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lose_watchdog(l);
        if (got <= 0) return;
        if (std::string(answer, size_t(got)) == ACK && !l.unanswered.empty()) l.unanswered.pop_front();
    }
}

// A BEAT, unless too many are unanswered already.
void beat(Link& l)
{
    take_answers(l);
    if (l.fd < 0 || l.unanswered.size() >= UNANSWERED_MAX) return;
    if (send_packet(l, "BEAT")) l.unanswered.push_back(Clock::now());
}

void send_slot(Link& l, ViSession io, const WatchedSession& watched)
{
    EmergencyRecording recording;
    std::string resource;
    int lockFd = -1;
    if (!emergency_recording(io, recording) || !visa_resource_of(io, resource, lockFd)) return;
    std::vector<int> fds;
    if (recording.fd >= 0) fds.push_back(recording.fd);
    if (lockFd >= 0) fds.push_back(lockFd);
    std::ostringstream header;
    header << "SLOT " << watched.order << ' ' << watched.name << ' ' << recording.terminator << ' '
           << (recording.fd >= 0) << ' ' << (lockFd >= 0) << ' ' << recording.messageSizes.size();
    for (size_t size : recording.messageSizes) header << ' ' << size;
    header << ' ' << resource << '\n';
    send_packet(l, header.str() + recording.bytes, fds, deadline_after(WORD_ROOM_MS));
}

// A recording ended or a connection is new: the watchdog's copy follows.
void on_emergency_change(ViSession io)
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    if (auto watched = l.sessions.find(io); watched != l.sessions.end()) send_slot(l, io, watched->second);
}

void send_word(const char* word)
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    send_packet(l, word, {}, deadline_after(WORD_ROOM_MS));
}

// The descriptors a received packet carries, in order.
std::vector<int> received_descriptors(msghdr& message)
{
    std::vector<int> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    return fds;
}

bool parse_slot(const std::string& packet, std::vector<int>& fds, WatchedSlot& slot)
{
    const size_t lineEnd = packet.find('\n');
    if (lineEnd == std::string::npos) return false;
    std::istringstream header(packet.substr(5, lineEnd - 5));
    int hasStream = 0, hasLock = 0;
    size_t count = 0;
    header >> slot.order >> slot.name >> slot.terminator >> hasStream >> hasLock >> count;
    if (!header || count > PACKET_MAX || size_t(hasStream + hasLock) != fds.size()) return false;
    slot.messageSizes.resize(count);
    size_t total = 0;
    for (size_t& size : slot.messageSizes) {
        header >> size;
        total += size;
    }
    header >> std::ws;
    std::getline(header, slot.resource);
    slot.bytes = packet.substr(lineEnd + 1);
    if (!header.eof() || total != slot.bytes.size()) return false;
    slot.streamFd = hasStream ? fds[0] : -1;
    slot.lockFd = hasLock ? fds[size_t(hasStream)] : -1;
    fds.clear();
    return true;
}

}  // namespace

bool watchdog_start(const std::string& executable, const std::vector<std::string>& arguments, std::string& why)
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    if (l.fd >= 0) return true;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::string("no socket pair: ") + strerror(errno);
        return false;
    }
    // Made before the fork: the child only calls what is safe after it.
    std::vector<std::string> texts = {executable};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        for (int standard = 0; standard < 3; ++standard) dup2(null, standard);
        if (pair[1] == WATCHDOG_LINK_FD) fcntl(pair[1], F_SETFD, 0);
        else dup2(pair[1], WATCHDOG_LINK_FD);
        close_range(WATCHDOG_LINK_FD + 1, ~0u, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        why = std::string("cannot start it: ") + strerror(errno);
        return false;
    }
    l.fd = pair[0];
    l.pid = pid;
    l.unanswered.clear();
    emergency_observe(on_emergency_change);
    return true;
}

void watchdog_watch(int order, const char* name, ViSession instrumentSession)
{
    const ViSession io = engine_io_session(instrumentSession);
    Link& l = link();
    std::lock_guard lock(l.mutex);
    if (l.fd < 0 || io == 0) return;
    const WatchedSession& watched = l.sessions[io] = WatchedSession{order, name};
    send_slot(l, io, watched);
}

bool watchdog_beat()
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    beat(l);
    return l.fd >= 0;
}

long watchdog_unanswered_ms()
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    take_answers(l);
    if (l.fd < 0) return -1;
    if (l.unanswered.empty()) return 0;
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - l.unanswered.front()).count());
}

void watchdog_require()
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    l.required = true;
}

bool watchdog_lets_start(unsigned withinMs, std::string& why)
{
    Link& l = link();
    {
        std::lock_guard lock(l.mutex);
        if (!l.required) return true;
        beat(l);
    }
    // Every BEAT sent so far answered: the watchdog is there and keeps up.
    const bool answered = wait_in_slices(deadline_after(withinMs), [&l](Deadline sliceEnd) {
        std::unique_lock lock(l.mutex);
        for (;;) {
            take_answers(l);
            if (l.fd < 0 || l.unanswered.empty()) return true;
            const int fd = l.fd;
            lock.unlock();
            pollfd ready{fd, POLLIN, 0};
            const bool more = remaining_ms(sliceEnd) > 0 && poll(&ready, 1, int(remaining_ms(sliceEnd))) > 0;
            lock.lock();
            if (!more) return false;
        }
    });
    std::lock_guard lock(l.mutex);
    if (l.fd < 0) why = "no watchdog runs";
    else if (!answered) why = "the watchdog does not answer";
    else return true;
    why += " (TARVOLEN_WATCHDOG=off runs without one)";
    return false;
}

void watchdog_arm() { send_word("ARM"); }

void watchdog_disarm() { send_word("DISARM"); }

void watchdog_quit()
{
    emergency_observe(nullptr);
    Link& l = link();
    std::lock_guard lock(l.mutex);
    if (l.fd < 0) return;
    send_packet(l, "QUIT", {}, deadline_after(QUIT_ROOM_MS));
    if (l.fd >= 0) lose_watchdog(l);
}

int watchdog_pid()
{
    Link& l = link();
    std::lock_guard lock(l.mutex);
    return l.pid;
}

void watchdog_acknowledge(int fd) { (void)!send(fd, ACK, std::strlen(ACK), MSG_DONTWAIT | MSG_NOSIGNAL); }

WatchdogMessage watchdog_receive(int fd, WatchedSlot& slot)
{
    char buffer[PACKET_MAX];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * DESCRIPTORS_MAX)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A program that closes its end with answers unread leaves ECONNRESET,
    // reported before the packets it sent earlier (its QUIT among them):
    // those are read on, and the end comes after them.
    ssize_t got;
    do got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && (errno == EINTR || errno == ECONNRESET));
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WatchdogMessage::BAD;
    if (got <= 0) return WatchdogMessage::END;
    std::vector<int> fds = received_descriptors(message);
    const std::string packet(buffer, size_t(got));
    WatchdogMessage kind = WatchdogMessage::BAD;
    if (packet == "BEAT") kind = WatchdogMessage::BEAT;
    else if (packet == "ARM") kind = WatchdogMessage::ARM;
    else if (packet == "DISARM") kind = WatchdogMessage::DISARM;
    else if (packet == "QUIT") kind = WatchdogMessage::QUIT;
    else if (packet.rfind("SLOT ", 0) == 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        kind = parse_slot(packet, fds, slot) ? WatchdogMessage::SLOT : WatchdogMessage::BAD;
    for (int unused : fds) close(unused);
    return kind;
}
