// TCPIPb::host::port::SOCKET: a plain TCP connection. The stream has no
// end-of-message signal; the layer adds and finds the termination character.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/net.h"
#include "driver/wait.h"

namespace {

// The connection blocks in its reads, each for a slice at most
// (SO_RCVTIMEO): a reply is then taken in the one call that waits for it.
struct SocketLink {
    int fd;
    long receiveSliceUs = 0;  // the SO_RCVTIMEO in force; set again only when it changes
};

int fd_of(void* link) { return static_cast<SocketLink*>(link)->fd; }

ViStatus socket_open(const ResourceName& name, Deadline deadline, void** link, std::string& why)
{
    sockaddr_in address;
    if (!resolve_ipv4(name.host, address, why, deadline)) return VI_ERROR_RSRC_NFOUND;
    address.sin_port = htons(uint16_t(name.port));
    int fd = connect_tcp(address, deadline, why);
    if (fd < 0) return VI_ERROR_RSRC_NFOUND;
    // Writes still give up after a slice (SO_SNDTIMEO) and then wait in poll.
    const timeval slice = {0, long(std::chrono::microseconds(WAIT_SLICE).count())};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *link = new SocketLink{fd};
    return VI_SUCCESS;
}

// How long the next read may block: a whole slice, or what is left of the
// time-out when that is shorter (rounded up to a millisecond).
long receive_slice_us(Deadline deadline)
{
    const auto slice = std::chrono::duration_cast<std::chrono::microseconds>(WAIT_SLICE).count();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::min<long>(slice, std::chrono::microseconds(left).count());
}

bool set_receive_slice(SocketLink& link, long microseconds)
{
    if (microseconds == link.receiveSliceUs) return true;
    const timeval slice = {microseconds / 1000000, microseconds % 1000000};
    if (setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) return false;
    link.receiveSliceUs = microseconds;
    return true;
}

ViStatus socket_configure(void*, const IoSettings&, std::string&) { return VI_SUCCESS; }

ViStatus socket_write(void* link, const ViByte* data, size_t size, bool, Deadline deadline, size_t* written,
                      std::string& why)
{
    *written = 0;
    while (*written < size) {
        ssize_t sent = send(fd_of(link), data + *written, size - *written, MSG_NOSIGNAL);
        if (sent > 0) {
            *written += size_t(sent);
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!wait_ready(fd_of(link), POLLOUT, deadline)) {
                why = "the instrument took nothing within the time-out";
                return VI_ERROR_TMO;
            }
        } else {
            why = std::string("cannot send to the instrument: ") + strerror(errno);
            return VI_ERROR_IO;
        }
    }
    return VI_SUCCESS;
}

ViStatus socket_receive(void* link, ViByte* buffer, size_t capacity, Deadline deadline, size_t* received,
                        std::string& why)
{
    *received = 0;
    SocketLink& socketLink = *static_cast<SocketLink*>(link);
    ssize_t got = -1;
    int error = 0;
    const bool answered = wait_in_slices(deadline, [&](Deadline) {
        // With no time left, what has arrived is still taken.
        const long slice = receive_slice_us(deadline);
        const bool blocks = slice > 0 && set_receive_slice(socketLink, slice);
        got = recv(socketLink.fd, buffer, capacity, blocks ? 0 : MSG_DONTWAIT);
        error = got < 0 ? errno : 0;
        // A slice that ended with nothing (or a signal) hands over to the hook.
        return got >= 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR);
    });
    if (!answered) {
        why = "no reply within the time-out";
        return VI_ERROR_TMO;
    }
    if (got > 0) {
        *received = size_t(got);
        return VI_SUCCESS;
    }
    why = got == 0 ? "the instrument closed the connection" : std::string("connection lost: ") + strerror(error);
    return VI_ERROR_IO;
}

// Drops whatever the instrument sent and nobody read.
ViStatus socket_clear(void* link, Deadline, std::string&)
{
    ViByte scrap[1024];
    while (recv(fd_of(link), scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    return VI_SUCCESS;
}

// The instrument closed its end (or the connection reset): nothing sent now would arrive.
bool socket_peer_closed(void* link)
{
    pollfd p{fd_of(link), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void socket_close(void* link)
{
    // The connection ends here even where another process holds a copy of
    // the descriptor (the watchdog's), so an instrument that takes one
    // connection at a time can take the next.
    shutdown(fd_of(link), SHUT_RDWR);
    close(fd_of(link));
    delete static_cast<SocketLink*>(link);
}

}  // namespace

const Transport socketTransport = {socket_open, socket_configure, socket_write, socket_receive, nullptr,
                                   socket_clear, socket_close, LateReplyRemedy::NEW_CONNECTION,
                                   socket_peer_closed, fd_of};
