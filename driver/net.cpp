/*
 * Resolves host names and opens TCP connections, with every wait cut into slices that
 * wait_in_slices bounds by a deadline. A numeric IPv4 address is parsed at once, while a name goes
 * to the installed lookup on a detached thread that reports back through a shared PendingLookup.
 * connect_tcp starts a non-blocking connect, waits for writability through wait_ready, then reads
 * the connect's outcome from SO_ERROR.
 */
#include "driver/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/wait.h"

namespace {

// Asks getaddrinfo for IPv4 stream addresses only and keeps just the first answer.
bool system_lookup(const std::string& host, in_addr& found, std::string& why)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &answers);
    if (result != 0 || !answers) {
        why = gai_strerror(result);
        return false;
    }
    found = reinterpret_cast<sockaddr_in*>(answers->ai_addr)->sin_addr;
    freeaddrinfo(answers);
    return true;
}

// Atomic so that set_host_lookup may swap it while another thread's resolve loads it; each resolve
// loads it once, before its thread starts.
std::atomic<HostLookup> hostLookup{system_lookup};

// Milliseconds to the end of a slice, rounded up so that the poll does not end before it.
int poll_timeout(Deadline sliceEnd)
{
    // Rounded up: 1.2 ms left gives 2, and a slice already past gives 0, so poll returns at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(sliceEnd - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// One lookup's outcome, shared with the thread that runs it.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    // Marks the outcome as written; the fields below mean nothing until it is true.
    bool finished = false;
    bool found = false;
    in_addr address{};
    std::string why;
};

}  // namespace

// A null lookup puts system_lookup back.
void set_host_lookup(HostLookup lookup) { hostLookup = lookup ? lookup : system_lookup; }

bool resolve_ipv4(const std::string& host, sockaddr_in& address, std::string& why, Deadline deadline)
{
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // inet_pton accepts only the full dotted form: "127.1" is not taken here and goes to the
    // lookup.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
    // A lookup cannot be cancelled: it runs on a thread of its own, which is
    // left to finish alone when the deadline comes first.
    auto pending = std::make_shared<PendingLookup>();
    // The thread holds its own copy of the shared pointer and of host, so both stay valid after a
    // time-out returns from this call.
    std::thread([pending, host, lookup = hostLookup.load()] {
        in_addr found{};
        std::string reason;
        const bool ok = lookup(host, found, reason);
        // All fields are written under the mutex before the notify, so a waiter that sees finished
        // also sees the outcome.
        std::lock_guard lock(pending->mutex);
        pending->finished = true;
        pending->found = ok;
        pending->address = found;
        pending->why = reason;
        pending->done.notify_all();
    }).detach();
    // Each slice waits until its end or until finished is set; the predicate also guards against
    // spurious wake-ups.
    const bool answered = wait_in_slices(deadline, [&pending](Deadline sliceEnd) {
        std::unique_lock lock(pending->mutex);
        return pending->done.wait_until(lock, sliceEnd, [&] { return pending->finished; });
    });
    if (!answered) {
        why = "cannot resolve host " + host + ": no answer from the name server within the time-out";
        return false;
    }
    // Locked again to read the fields the lookup thread wrote.
    std::lock_guard lock(pending->mutex);
    if (!pending->found) {
        why = "cannot resolve host " + host + ": " + pending->why;
        return false;
    }
    address.sin_addr = pending->address;
    return true;
}

std::string address_text(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

bool wait_ready(int fd, short events, Deadline deadline)
{
    return wait_in_slices(deadline, [fd, events](Deadline sliceEnd) {
        for (;;) {
            pollfd entry{fd, events, 0};
            // The timeout is computed again on each pass, so a retry after EINTR still ends with
            // the slice.
            int ready = poll(&entry, 1, poll_timeout(sliceEnd));
            if (ready > 0) return true;
            if (ready == 0) return false;
            if (errno != EINTR) return true;  // let the following call report the error
        }
    });
}

int connect_tcp(const sockaddr_in& address, Deadline deadline, std::string& why)
{
    // Non-blocking, so connect returns EINPROGRESS instead of blocking past the deadline.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("cannot create a socket: ") + strerror(errno);
        return -1;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // Set in advance, so that a wait that times out reports ETIMEDOUT.
            error = ETIMEDOUT;
            if (wait_ready(fd, POLLOUT, deadline)) {
                socklen_t size = sizeof error;
                // SO_ERROR holds the connect's outcome; it is 0 when the connect succeeded.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
    }
    if (error != 0) {
        why = "cannot connect to " + address_text(address) + ": " + strerror(error);
        // On any failure the socket is closed, and only the reason and -1 reach the caller.
        close(fd);
        return -1;
    }
    // Queries are small: without this, a write waits for the previous reply's acknowledgement.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}
