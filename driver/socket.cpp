// TCPIPb::host::port::SOCKET: a plain TCP connection. The stream has no
// end-of-message signal; the layer adds and finds the termination character.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/net.h"

namespace {

struct SocketLink {
    int fd;
};

int fd_of(void* link) { return static_cast<SocketLink*>(link)->fd; }

ViStatus socket_open(const ResourceName& name, Deadline deadline, void** link, std::string& why)
{
    sockaddr_in address;
    if (!resolve_ipv4(name.host, address, why, deadline)) return VI_ERROR_RSRC_NFOUND;
    address.sin_port = htons(uint16_t(name.port));
    int fd = connect_tcp(address, deadline, why);
    if (fd < 0) return VI_ERROR_RSRC_NFOUND;
    *link = new SocketLink{fd};
    return VI_SUCCESS;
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
    for (;;) {
        // A reply is seldom there the moment its query has gone: waiting
        // first saves a read that would find nothing.
        if (!wait_ready(fd_of(link), POLLIN, deadline)) {
            why = "no reply within the time-out";
            return VI_ERROR_TMO;
        }
        ssize_t got = recv(fd_of(link), buffer, capacity, 0);
        if (got > 0) {
            *received = size_t(got);
            return VI_SUCCESS;
        }
        if (got == 0) {
            why = "the instrument closed the connection";
            return VI_ERROR_IO;
        }
        if (errno != EAGAIN && errno != EINTR) {
            why = std::string("connection lost: ") + strerror(errno);
            return VI_ERROR_IO;
        }
    }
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
    close(fd_of(link));
    delete static_cast<SocketLink*>(link);
}

}  // namespace

const Transport socketTransport = {socket_open, socket_configure, socket_write, socket_receive, nullptr,
                                   socket_clear, socket_close, LateReplyRemedy::NEW_CONNECTION,
                                   socket_peer_closed, fd_of};
