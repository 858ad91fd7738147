// A stand-in for linux-gpib's user library (libgpib.so.0) for the tests: each
// device on the "bus" is an instrument on loopback TCP (benchsim or a test
// peer), so the driver's GPIB transport runs its own code end to end.
//
//   TV_GPIB_DEVICES  "<board>:<pad>=<port>[,...]": the loopback port
//                    (127.0.0.1) of the device at each board and primary address
//   TV_GPIB_TRACE    a file each call is appended to, one line a call
//
// A message written with EOI asserted on its last byte reaches the
// instrument ended by a line feed; a reply's line feed is the EOI of the
// last byte read (END in ibsta). Time-outs follow ibtmo's code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int ERR = 0x8000;
constexpr int TIMO = 0x4000;
constexpr int END = 0x2000;
constexpr int CMPL = 0x100;

constexpr long TIMEOUT_US[] = {0,       10,       30,       100,       300,       1000,
                               3000,    10000,    30000,    100000,    300000,    1000000,
                               3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};

struct Device {
    int port = 0;
    int fd = -1;
    int timeoutCode = 0;
    bool sendEoi = true;
    std::string pending;  // received beyond what was read
};

std::mutex mutex;
std::map<int, Device> devices;
int nextUd = 1;
thread_local long count = 0;

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...)
{
    const char* path = getenv("TV_GPIB_TRACE");
    if (!path) return;
    FILE* file = fopen(path, "a");
    if (!file) return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(file, format, arguments);
    va_end(arguments);
    fputc('\n', file);
    fclose(file);
}

// The loopback port of board:pad from TV_GPIB_DEVICES, 0 when none.
int port_of(int board, int pad)
{
    const char* devicesText = getenv("TV_GPIB_DEVICES");
    if (!devicesText) return 0;
    std::string list = devicesText;
    const std::string wanted = std::to_string(board) + ":" + std::to_string(pad) + "=";
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        if (entry.rfind(wanted, 0) == 0) return atoi(entry.c_str() + wanted.size());
        at = end + 1;
    }
    return 0;
}

int connect_loopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

Device* device(int ud)
{
    auto found = devices.find(ud);
    return found == devices.end() ? nullptr : &found->second;
}

int timeout_ms(const Device& d)
{
    const long us = TIMEOUT_US[d.timeoutCode];
    return us == 0 ? -1 : int((us + 999) / 1000);
}

}  // namespace

extern "C" {

int ibdev(int board, int pad, int sad, int timeout, int sendEoi, int eos)
{
    std::lock_guard lock(mutex);
    trace("ibdev board=%d pad=%d sad=%d tmo=%d eoi=%d eos=%d", board, pad, sad, timeout, sendEoi, eos);
    const int port = port_of(board, pad);
    const int fd = port ? connect_loopback(port) : -1;
    if (fd < 0) return -1;
    const int ud = nextUd++;
    devices[ud] = Device{port, fd, timeout, sendEoi != 0, {}};
    return ud;
}

int ibtmo(int ud, int timeout)
{
    std::lock_guard lock(mutex);
    trace("ibtmo %d", timeout);
    Device* d = device(ud);
    if (!d || timeout < 0 || timeout >= int(std::size(TIMEOUT_US))) return ERR;
    d->timeoutCode = timeout;
    return CMPL;
}

int ibwrt(int ud, const void* data, long size)
{
    std::lock_guard lock(mutex);
    Device* d = device(ud);
    count = 0;
    if (!d) return ERR;
    std::string message(static_cast<const char*>(data), size_t(size));
    trace("ibwrt %s%s", message.c_str(), d->sendEoi ? " <EOI>" : "");
    if (d->sendEoi) message += '\n';
    if (send(d->fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size())) return ERR;
    count = size;
    return CMPL;
}

int ibrd(int ud, void* buffer, long size)
{
    std::lock_guard lock(mutex);
    Device* d = device(ud);
    count = 0;
    if (!d) return ERR;
    char* out = static_cast<char*>(buffer);
    for (;;) {
        const size_t newline = d->pending.find('\n');
        if (newline != std::string::npos && long(newline) < size) {
            count = long(newline + 1);
            memcpy(out, d->pending.data(), size_t(count));
            d->pending.erase(0, size_t(count));
            trace("ibrd %ld <END>", count);
            return CMPL | END;
        }
        if (long(d->pending.size()) >= size) {
            count = size;
            memcpy(out, d->pending.data(), size_t(size));
            d->pending.erase(0, size_t(size));
            trace("ibrd %ld", count);
            return CMPL;
        }
        pollfd wait = {d->fd, POLLIN, 0};
        char chunk[512];
        const ssize_t got = poll(&wait, 1, timeout_ms(*d)) == 1 ? recv(d->fd, chunk, sizeof chunk, 0) : -2;
        if (got == -2) {
            trace("ibrd time-out");
            return ERR | TIMO;
        }
        if (got <= 0) return ERR;
        d->pending.append(chunk, size_t(got));
    }
}

int ibclr(int ud)
{
    std::lock_guard lock(mutex);
    trace("ibclr");
    Device* d = device(ud);
    if (!d) return ERR;
    // The device forgets its output queue, a reply still on its way included:
    // the link it would come back on is replaced.
    d->pending.clear();
    close(d->fd);
    d->fd = connect_loopback(d->port);
    return d->fd < 0 ? ERR : CMPL;
}

int ibonl(int ud, int online)
{
    std::lock_guard lock(mutex);
    trace("ibonl %d", online);
    Device* d = device(ud);
    if (!d) return ERR;
    if (!online) {
        close(d->fd);
        devices.erase(ud);
    }
    return CMPL;
}

long ThreadIbcntl() { return count; }

}  // extern "C"
