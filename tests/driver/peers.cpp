/*
 * Runs loopback test instruments: LinePeer answers newline-terminated lines over raw TCP, and
 * Vxi11Peer decodes record-marked ONC RPC calls arriving on a portmapper listener and a core
 * listener. Each peer's constructor opens its listening sockets and a wake pipe, then starts a
 * thread that polls the pipe, the listeners and every accepted connection. The destructor writes
 * one byte to the pipe, which ends that loop, then joins the thread and closes the listeners. What
 * a peer receives is recorded under a mutex, so the test thread reads copies through lines(),
 * messages() and write_ends() while the peer keeps serving.
 */
#include "tests/driver/peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

// After rpc.h, which defines what it needs.
#include <rpc/pmap_prot.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "driver/inst.h"
#include "driver/vxi11_proto.h"

namespace {

// Port 0 lets the kernel choose a free port; the chosen port is read back into boundPort.
// SO_REUSEADDR lets a fixed port such as 111 be bound again soon after an earlier peer closed it.
// If bind or listen fails, the socket is closed and the errno text is thrown.
int listen_on(const std::string& address, unsigned port, unsigned& boundPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 64) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno));
    }
    socklen_t size = sizeof where;
    // getsockname reports the port actually bound, which differs from `port` only when `port` was
    // 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    boundPort = ntohs(where.sin_port);
    return fd;
}

// Loops because send may take only part of the buffer. It stops quietly on an error or a zero
// return, leaving the rest unsent. MSG_NOSIGNAL keeps a client that already closed from raising
// SIGPIPE in the test process.
void send_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return;
        data += sent;
        size -= size_t(sent);
    }
}

// Linger on with a zero timeout makes close send a RST instead of a FIN, so the client sees a
// reset connection rather than an orderly end.
void reset_connection(int fd)
{
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

// The byte written wakes the peer's poll, whose loop ends on any event on the pipe. Only after the
// join are both pipe ends closed; ends still at -1 are skipped.
void stop_thread(std::thread& thread, int wake[2])
{
    if (wake[1] >= 0) {
        char stop = 'q';
        (void)!write(wake[1], &stop, 1);
    }
    if (thread.joinable()) thread.join();
    for (int i = 0; i < 2; ++i)
        if (wake[i] >= 0) close(wake[i]);
}

}  // namespace

// Counts the entries of /proc/self/fd, skipping "." and "..". The directory stream holds a
// descriptor of its own while listing, so one is taken off.
int open_descriptor_count()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory stream itself
}

// --- LinePeer ---------------------------------------------------------------

LinePeer::LinePeer(Responder responder) : responder_(std::move(responder))
{
    // The port the kernel picks here is what resource() reports.
    listener_ = listen_on("127.0.0.1", 0, port_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The thread is started last, because run() reads listener_, wake_ and responder_.
    thread_ = std::thread([this] { run(); });
}

LinePeer::~LinePeer()
{
    stop_thread(thread_, wake_);
    close(listener_);
}

std::string LinePeer::resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

std::vector<std::string> LinePeer::lines() const
{
    // Returns a copy under the lock, because run() appends to lines_ from its own thread.
    std::lock_guard lock(mutex_);
    return lines_;
}

void LinePeer::run()
{
    std::map<int, std::string> clients;  // fd -> bytes of an unfinished line
    for (;;) {
        // The poll set is rebuilt on each pass: wake pipe, listener, then each client in map
        // order, so fds[2] onward line up with the clients.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, simply polls again.
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        // operator[] inserts the accepted descriptor with an empty unfinished line.
        if (fds[1].revents) clients[accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)];
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            char buffer[4096];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // A return of 0 (the client closed) or an error drops the client.
            if (got <= 0) {
                close(fd);
                clients.erase(fd);
                continue;
            }
            std::string& pending = clients[fd];
            pending.append(buffer, size_t(got));
            size_t end;
            After after = After::KEEP;
            // Complete lines are answered in order, and bytes after the last line feed stay
            // pending. With "A\nB\nC" and KEEP replies, A and B are answered and "C" waits. Once a
            // reply asks for CLOSE or RESET, lines still pending go unanswered.
            while (after == After::KEEP && (end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                }
                // The responder runs outside the lock, so lines() never waits on it.
                PeerReply reply = responder_(line);
                // pieceSize 0 sends the reply in one piece. Ten bytes with pieceSize 4 go out as
                // 4, 4 and 2 bytes, 3 ms apart, so the client receives the reply split across
                // reads. An empty reply sends nothing.
                size_t piece = reply.pieceSize ? reply.pieceSize : reply.bytes.size();
                for (size_t at = 0; at < reply.bytes.size(); at += piece) {
                    if (at) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    send_all(fd, reply.bytes.data() + at, std::min(piece, reply.bytes.size() - at));
                }
                after = reply.after;
            }
            // RESET ends the connection with a RST and CLOSE with a FIN; either way the client
            // leaves the map.
            if (after == After::RESET) reset_connection(fd);
            if (after == After::CLOSE) close(fd);
            if (after != After::KEEP) clients.erase(fd);
        }
    }
    // Clients still connected when the peer stops are closed here; the destructor closes the
    // listener and the pipe.
    for (auto& [fd, pending] : clients) close(fd);
}

// --- Vxi11Peer --------------------------------------------------------------

struct Vxi11Peer::Connection {
    // Set to -1 when the connection is to be dropped; run() erases such connections after each
    // pass.
    int fd;
    std::string record;    // the call being assembled
    std::string received;  // bytes not yet parsed
};

Vxi11Peer::Vxi11Peer(const std::string& address) : address_(address)
{
    unsigned portmapperPort = 0;
    // PMAPPORT is the portmapper's well-known port 111, where clients ask for the core channel's
    // port. The portmapper's own bound port is not kept.
    portmapper_ = listen_on(address, PMAPPORT, portmapperPort);
    // The core channel listens on a kernel-chosen port, which GETPORT reports for DEVICE_CORE.
    core_ = listen_on(address, 0, corePort_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

Vxi11Peer::~Vxi11Peer()
{
    stop_thread(thread_, wake_);
    close(portmapper_);
    close(core_);
}

std::vector<std::string> Vxi11Peer::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

// Grows together with messages_, so index i of both describes the same device_write.
std::vector<bool> Vxi11Peer::write_ends() const
{
    std::lock_guard lock(mutex_);
    return writeEnds_;
}

void Vxi11Peer::run()
{
    std::vector<std::unique_ptr<Connection>> connections;
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {portmapper_, POLLIN, 0}, {core_, POLLIN, 0}};
        // fds[3 + k] matches connections[k], because both are built in the same order and nothing
        // is erased until after the pass.
        for (auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        // Connections accepted on either listener are served alike, and serve() dispatches on the
        // program and procedure. They are appended after fds was built, so they are first polled
        // on the next pass.
        for (int listener : {1, 2})
            if (fds[listener].revents)
                connections.push_back(std::make_unique<Connection>(
                    Connection{accept4(fds[listener].fd, nullptr, nullptr, SOCK_CLOEXEC), {}, {}}));
        for (size_t i = 3; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Connection& c = *connections[i - 3];
            char buffer[8192];
            ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
            if (got > 0) c.received.append(buffer, size_t(got));
            // A closed client, a receive error or a false return from serve() marks the connection
            // with fd -1. It is erased only after the loop, so indices stay aligned during the
            // pass.
            if (got <= 0 || !serve(c)) {
                close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const auto& c) { return c->fd < 0; });
    }
    for (auto& c : connections) close(c->fd);
}

namespace {

// Encodes an accepted reply to the call `xid` with the result, record-marked.
std::string encode_reply(uint32_t xid, xdrproc_t encode, void* result)
{
    // The reply is encoded after four bytes left free for the record mark.
    std::vector<char> buffer(256 * 1024);
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data() + 4, u_int(buffer.size() - 4), XDR_ENCODE);
    rpc_msg reply{};
    reply.rm_xid = xid;
    reply.rm_direction = REPLY;
    reply.rm_reply.rp_stat = MSG_ACCEPTED;
    reply.acpted_rply.ar_verf = _null_auth;
    reply.acpted_rply.ar_stat = SUCCESS;
    reply.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
    reply.acpted_rply.ar_results.proc = encode;
    xdr_replymsg(&xdrs, &reply);
    // The header sets the top bit for the last fragment and holds the length in the lower 31 bits;
    // a 28-byte reply gets 0x8000001C.
    uint32_t length = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    uint32_t header = htonl(0x80000000u | length);
    memcpy(buffer.data(), &header, 4);
    return std::string(buffer.data(), length + 4);
}

template <typename T>
bool decode_arguments(XDR& xdrs, xdrproc_t decode, T& value)
{
    // Zeroed pointers make XDR allocate the buffers of variable-length fields while decoding.
    memset(&value, 0, sizeof value);
    return decode(&xdrs, &value);
}

}  // namespace

// Handles every complete call received; false to drop the connection.
bool Vxi11Peer::serve(Connection& c)
{
    // Each pass takes one fragment: a 4-byte big-endian header, then its length in bytes. An
    // incomplete header or fragment returns true to wait for more data. Fragments without the
    // last-fragment bit are appended to record. For example, 0x00000010 then 0x80000008 assemble
    // one 24-byte call.
    for (;;) {
        if (c.received.size() < 4) return true;
        uint32_t header;
        memcpy(&header, c.received.data(), 4);
        header = ntohl(header);
        size_t length = header & 0x7FFFFFFFu;
        if (c.received.size() < 4 + length) return true;
        c.record.append(c.received, 4, length);
        c.received.erase(0, 4 + length);
        if (!(header & 0x80000000u)) continue;
        // A moved-from string is left valid but unspecified, so clear() empties record for the
        // next call.
        std::string call = std::move(c.record);
        c.record.clear();

        XDR xdrs;
        xdrmem_create(&xdrs, call.data(), u_int(call.size()), XDR_DECODE);
        rpc_msg message{};
        // A record that does not decode as an RPC call drops the connection.
        if (!xdr_callmsg(&xdrs, &message)) return false;
        uint32_t xid = message.rm_xid;
        rpcproc_t procedure = message.rm_call.cb_proc;
        std::string reply;
        // Procedure 0 is the null procedure of any program and is answered with an empty result.
        if (procedure == 0) {
            reply = encode_reply(xid, (xdrproc_t)xdr_void, nullptr);
        } else if (message.rm_call.cb_prog == PMAPPROG && procedure == PMAPPROC_GETPORT) {
            pmap query;
            decode_arguments(xdrs, (xdrproc_t)xdr_pmap, query);
            // Only the core program is registered; any other program gets port 0.
            u_long port = query.pm_prog == DEVICE_CORE ? corePort_ : 0;
            reply = encode_reply(xid, (xdrproc_t)xdr_u_long, &port);
        } else if (procedure == create_link) {
            Create_LinkParms parms;
            decode_arguments(xdrs, (xdrproc_t)xdr_Create_LinkParms, parms);
            // The link parameters are not used, so their decoded buffers are freed at once. links_
            // counts create_link calls minus destroy_link calls, for open_links().
            xdr_free((xdrproc_t)xdr_Create_LinkParms, reinterpret_cast<char*>(&parms));
            ++links_;
            Create_LinkResp resp{0, 1, 0, 1024};
            reply = encode_reply(xid, (xdrproc_t)xdr_Create_LinkResp, &resp);
        } else if (procedure == device_write) {
            Device_WriteParms parms;
            decode_arguments(xdrs, (xdrproc_t)xdr_Device_WriteParms, parms);
            std::string data(parms.data.data_val, parms.data.data_len);
            // Bit 8 of the flags is the VXI-11 END flag.
            const bool end = (parms.flags & 8) != 0;
            xdr_free((xdrproc_t)xdr_Device_WriteParms, reinterpret_cast<char*>(&parms));
            {
                std::lock_guard lock(mutex_);
                messages_.push_back(data);
                writeEnds_.push_back(end);
            }
            // pending_ is shared by every connection and grows until it is read or cleared. For
            // example, "VOLT?" queues "VOLT?\n".
            if (!data.empty() && data.back() == '?') pending_ += data == "*IDN?" ? IDENTITY : data + "\n";
            Device_WriteResp resp{0, u_long(data.size())};
            reply = encode_reply(xid, (xdrproc_t)xdr_Device_WriteResp, &resp);
        } else if (procedure == device_read) {
            Device_ReadParms parms;
            decode_arguments(xdrs, (xdrproc_t)xdr_Device_ReadParms, parms);
            Mode mode = mode_;
            std::string data;
            long reason = 0;
            // In SILENT mode, or with nothing queued outside ENDLESS, the read waits io_timeout
            // milliseconds and then returns error 15 (I/O timeout) with no data. This sleep also
            // holds up every other connection, since all run on this one thread.
            if (mode == Mode::SILENT || (pending_.empty() && mode != Mode::ENDLESS)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(parms.io_timeout));
                Device_ReadResp resp{15, 0, {0, nullptr}};
                reply = encode_reply(xid, (xdrproc_t)xdr_Device_ReadResp, &resp);
            } else {
                if (mode == Mode::ENDLESS) {
                    data.assign(parms.requestSize, 'x');
                } else if (mode == Mode::OVERSIZE) {
                    // Everything queued plus requestSize filler bytes, so the reply always exceeds
                    // the request, with END.
                    data = pending_ + std::string(parms.requestSize, 'o');
                    pending_.clear();
                    reason = 4;
                } else {
                    // Reason 4 is END and 1 is the requested count reached. In CHUNKED mode, with
                    // "ABCDEFG\n" queued and requestSize 1024, successive reads return "ABC" with
                    // reason 0, then "DEF", then "G\n" with reason 4.
                    size_t piece = mode == Mode::CHUNKED ? 3 : parms.requestSize;
                    data = pending_.substr(0, std::min<size_t>(piece, parms.requestSize));
                    pending_.erase(0, data.size());
                    reason = pending_.empty() ? 4 : (data.size() == parms.requestSize ? 1 : 0);
                }
                Device_ReadResp resp{0, reason, {u_int(data.size()), data.data()}};
                reply = encode_reply(xid, (xdrproc_t)xdr_Device_ReadResp, &resp);
            }
            // The queued answer is already consumed; only half the encoded reply is sent before
            // the connection is dropped.
            if (mode == Mode::DROP_REPLY) {
                send_all(c.fd, reply.data(), reply.size() / 2);
                return false;
            }
        } else if (procedure == device_clear) {
            // Clearing empties the answer queue for every link at once.
            pending_.clear();
            Device_Error resp{0};
            reply = encode_reply(xid, (xdrproc_t)xdr_Device_Error, &resp);
        } else if (procedure == destroy_link) {
            --links_;
            Device_Error resp{0};
            reply = encode_reply(xid, (xdrproc_t)xdr_Device_Error, &resp);
        } else {
            Device_Error resp{8};  // operation not supported
            reply = encode_reply(xid, (xdrproc_t)xdr_Device_Error, &resp);
        }
        xdr_destroy(&xdrs);
        // Replies go out in the order the calls were completed in the received bytes.
        send_all(c.fd, reply.data(), reply.size());
    }
}

std::string recorded_error(unsigned session)
{
    char description[1024] = "";
    int32_t code = 0;
    // Fills description with at most 1024 bytes; the numeric code is read but not returned.
    inst_GetError(session, &code, sizeof description, description);
    return description;
}
