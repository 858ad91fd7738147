/*
 * Serves the simulated bench over descriptors watched by the event loop. Listeners accept clients
 * into connections kept by id; each readiness event reads into the connection's input buffer, and
 * the connection's kind decides how that buffer is cut into messages. Each text line goes through
 * deliver_line, which writes the transcript, applies the slot's armed faults, runs the bench
 * command and sends the reply at once or after a delay. Replies leave through queue_write, which
 * buffers and flushes without blocking. Many steps can close a connection, so code after such a
 * call looks the connection up again by id instead of keeping a reference.
 */
#include "sim/server.h"

#include "sim/control.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

// Checked in queue_write: when pending plus new bytes would pass 16 << 20 (16,777,216) bytes, the
// connection is closed instead of growing.
constexpr std::size_t maxPendingOutput = 16 << 20;  // a client that never reads is dropped
// One readiness event reads at most this much; any remainder is read on the next poll.
constexpr std::size_t readChunk = 64 * 1024;

// The pointer stays valid only until close_connection erases that entry, which is why callers
// fetch again after anything that may close.
Connection* find_connection(Server& server, int id)
{
    auto it = server.connections.find(id);
    return it == server.connections.end() ? nullptr : &it->second;
}

// The line is stamped when its last bytes reached the kernel, not when the
// loop got round to its connection: lines sent on several connections keep
// the order they were sent in.
void record_transcript(Server& server, Slot slot, std::string_view line, Clock::time_point arrived)
{
    if (!server.transcript)
        return;
    // Scaled by bench.speed like seconds_since_start, but measured to the arrival stamp: arrived 2
    // s after start at speed 10 gives 20.000000. Each record is seconds, tab, slot name, tab, raw
    // line.
    const double seconds = std::chrono::duration<double>(arrived - server.start).count() * server.bench.speed;
    std::fprintf(server.transcript, "%.6f\t%.*s\t", seconds, static_cast<int>(slot_name(slot).size()),
                 slot_name(slot).data());
    std::fwrite(line.data(), 1, line.size(), server.transcript);
    std::fputc('\n', server.transcript);
    // Flushed per line so the transcript is complete up to the last line even if the process ends
    // abruptly.
    std::fflush(server.transcript);
}

// Bytes that no parser makes sense of, ended like a real reply so the read completes.
std::string garbage(Server& server, char terminator)
{
    // Length 8 to 40, each byte 0 to 255; a byte equal to the terminator becomes 0x80, so the
    // appended terminator is the only one and the reader gets exactly one reply.
    std::uniform_int_distribution<int> length(8, 40), byte(0, 255);
    std::string bytes;
    for (int n = length(server.garbageRng); n > 0; --n) {
        char c = static_cast<char>(byte(server.garbageRng));
        bytes += c == terminator ? '\x80' : c;
    }
    return bytes + terminator;
}

// Delayed replies can outlive their connection or link, so both are looked up by id and the bytes
// dropped when gone; VXI-11 replies wait in the link's output for the VXI-11 code, others go to
// the stream.
void send_reply(Server& server, int connectionId, long link, const std::string& bytes)
{
    Connection* connection = find_connection(server, connectionId);
    if (!connection)
        return;
    if (connection->kind == ConnectionKind::Vxi11) {
        auto it = connection->links.find(link);
        if (it == connection->links.end())
            return;
        it->second.output += bytes;
        vxi11_reply_ready(server, *connection, link);
        return;
    }
    queue_write(server, *connection, bytes);
}

void flush_output(Server& server, Connection& connection)
{
    while (!connection.out.empty()) {
        // A pseudo-terminal takes write; sockets use send with MSG_NOSIGNAL so a vanished peer
        // fails with an error instead of raising SIGPIPE.
        ssize_t n = connection.serialLine
                        ? write(connection.fd, connection.out.data(), connection.out.size())
                        : send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        // The unsent rest stays in out and goes on the next POLLOUT.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        if (n < 0) {
            // A serial line is never closed, so its pending bytes are thrown away instead.
            if (connection.serialLine) {
                connection.out.clear();
                break;
            }
            // The connection reference is dangling after this, hence the return before
            // loop_set_events.
            close_connection(server, connection.id);
            return;
        }
        connection.out.erase(0, static_cast<std::size_t>(n));
    }
    // POLLOUT is asked for only while bytes remain; otherwise poll would wake on every pass.
    loop_set_events(server.loop, connection.fd, connection.out.empty() ? POLLIN : POLLIN | POLLOUT);
}

void text_received(Server& server, Connection& connection)
{
    // Id and terminator are copied because deliver_line may close the connection, so each pass
    // fetches it again.
    const int id = connection.id;
    const char termchar = connection.termchar;
    std::size_t end;
    while (true) {
        Connection* c = find_connection(server, id);
        if (!c || (end = c->in.find(termchar)) == std::string::npos)
            break;
        std::string line = c->in.substr(0, end);
        c->in.erase(0, end + 1);
        // With '\n' as terminator a trailing CR is dropped: "*IDN?\r\n" arrives as "*IDN?".
        if (termchar == '\n' && !line.empty() && line.back() == '\r')
            line.pop_back();
        // Link 0: text connections have no VXI-11 links.
        deliver_line(server, id, 0, line);
    }
    Connection* c = find_connection(server, id);
    // Only the unterminated remainder is checked: over 65,536 bytes with no terminator yet.
    if (!c || c->in.size() <= maxLineLength)
        return;
    // Recorded on the slot's error queue, so the next SYSTem:ERRor? reports it.
    push_error(slot_state(server.bench, c->slot).errors, ScpiError::InputOverrun);
    if (c->serialLine) {
        report(server, c->slot, "line longer than " + std::to_string(maxLineLength) + " bytes discarded");
        c->in.clear();
    } else {
        report(server, c->slot, "line longer than " + std::to_string(maxLineLength) + " bytes, connection closed");
        close_connection(server, id);
    }
}

void control_received(Server& server, Connection& connection)
{
    const int id = connection.id;
    // Handed to control_command: closes every socket text or VXI-11 connection of a slot, or
    // answers why it cannot when that slot is on a pseudo-terminal.
    auto drop = [&server](Slot slot) -> std::optional<std::string> {
        if (server.options.slots[slot_index(slot)].transport == Transport::Pty)
            return std::string(slot_name(slot)) + " is on a serial line, which has no connection to drop";
        // Ids are gathered first because close_connection erases from the map being walked.
        std::vector<int> ids;
        for (const auto& [cid, c] : server.connections)
            if (c.slot == slot && !c.serialLine && (c.kind == ConnectionKind::Text || c.kind == ConnectionKind::Vxi11))
                ids.push_back(cid);
        for (int cid : ids)
            close_connection(server, cid);
        return std::nullopt;
    };
    std::size_t end;
    while (true) {
        Connection* c = find_connection(server, id);
        if (!c || (end = c->in.find('\n')) == std::string::npos)
            break;
        std::string line = c->in.substr(0, end);
        c->in.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer = control_command(server.bench, line, seconds_since_start(server), drop);
        // Fetched again by id; when the connection is gone the answer is dropped.
        if (Connection* still = find_connection(server, id))
            queue_write(server, *still, answer + "\n");
    }
    Connection* c = find_connection(server, id);
    // An over-long control line closes the connection without touching any error queue.
    if (c && c->in.size() > maxLineLength)
        close_connection(server, id);
}

// A read that also gives when the data arrived: the kernel's stamp of the
// last packet read on a socket (SO_TIMESTAMPNS), the time of the read on a
// pseudo-terminal or when no stamp came.
ssize_t read_stamped(int fd, char* buffer, std::size_t size, Clock::time_point& arrived)
{
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Taken before the read as the fallback when no kernel stamp arrives.
    arrived = Clock::now();
    ssize_t n = recvmsg(fd, &message, 0);
    // On a pseudo-terminal recvmsg fails with ENOTSOCK and a plain read runs, keeping the read
    // time.
    if (n < 0 && errno == ENOTSOCK)
        return read(fd, buffer, size);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); n > 0 && header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // The kernel stamp is on CLOCK_REALTIME, so the wait is measured on that clock and then
        // subtracted from arrived: stamp 1.000200 s and now 1.000500 s move arrived back 300
        // microseconds.
        const auto waited = std::chrono::seconds(now.tv_sec - stamp.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
        // A zero or negative wait, as after a clock step, leaves the read time.
        if (waited.count() > 0)
            arrived -= std::chrono::duration_cast<Clock::duration>(waited);
    }
    return n;
}

void connection_ready(Server& server, int id, short revents)
{
    Connection* connection = find_connection(server, id);
    if (!connection)
        return;
    // Flushing first may close the connection, so it is fetched again before reading.
    if (revents & POLLOUT)
        flush_output(server, *connection);
    // POLLHUP and POLLERR also lead to a read, whose zero or error result closes the socket.
    if (!(revents & (POLLIN | POLLHUP | POLLERR)) || !(connection = find_connection(server, id)))
        return;
    char buffer[readChunk];
    ssize_t n = read_stamped(connection->fd, buffer, sizeof buffer, connection->arrived);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero bytes is end of stream; a serial line stays open so the bench can keep using it.
    if (n <= 0) {
        if (!connection->serialLine)
            close_connection(server, id);
        return;
    }
    connection->in.append(buffer, static_cast<std::size_t>(n));
    // Each handler consumes the complete messages in the buffer and leaves the rest for later
    // reads.
    switch (connection->kind) {
    case ConnectionKind::Text: text_received(server, *connection); break;
    case ConnectionKind::Vxi11: vxi11_received(server, *connection); break;
    case ConnectionKind::Portmap: portmap_received(server, *connection); break;
    case ConnectionKind::Control: control_received(server, *connection); break;
    }
}

sockaddr_in loopback_address(const std::string& address, int port)
{
    // Any IPv4 dotted address, not only loopback; the port goes in network byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    return addr;
}

int bind_socket(int type, const std::string& address, int port)
{
    // Non-blocking and close-on-exec from creation, so no other process inherits it.
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Only for listeners: on UDP it would let two simulators share one address.
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback_address(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        // errno is saved across close so the caller's strerror reports why bind failed.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

double seconds_since_start(const Server& server)
{
    // Simulated seconds: 3 s of real time at speed 2 gives 6.
    return std::chrono::duration<double>(Clock::now() - server.start).count() * server.bench.speed;
}

void report(const Server& server, Slot slot, const std::string& what)
{
    std::fprintf(stderr, "benchsim: %.6f %.*s: %s\n", seconds_since_start(server),
                 static_cast<int>(slot_name(slot).size()), slot_name(slot).data(), what.c_str());
}

Connection& add_connection(Server& server, int fd, ConnectionKind kind, Slot slot)
{
    // Ids come from a counter starting at 1 and are never reused, so a stale id held by a delayed
    // callback cannot reach a newer connection.
    const int id = server.nextConnection++;
    Connection& connection = server.connections[id];
    connection.id = id;
    connection.fd = fd;
    connection.kind = kind;
    connection.slot = slot;
    // The watch captures the id, not the reference, and resolves it per event.
    loop_watch(server.loop, fd, POLLIN, [&server, id](short revents) { connection_ready(server, id, revents); });
    return connection;
}

void close_connection(Server& server, int id)
{
    auto it = server.connections.find(id);
    if (it == server.connections.end())
        return;
    // Unwatched before close so the loop never polls a closed or reused descriptor.
    loop_forget(server.loop, it->second.fd);
    close(it->second.fd);
    server.connections.erase(it);
}

void queue_write(Server& server, Connection& connection, std::string_view bytes)
{
    // On overflow the connection is closed and the caller's reference is no longer valid.
    if (connection.out.size() + bytes.size() > maxPendingOutput) {
        report(server, connection.slot, "client reads nothing, connection closed");
        close_connection(server, connection.id);
        return;
    }
    connection.out += bytes;
    // Flushed at once, so most replies leave without waiting for POLLOUT.
    flush_output(server, connection);
}

void deliver_line(Server& server, int connectionId, long link, std::string_view line)
{
    Connection* connection = find_connection(server, connectionId);
    if (!connection)
        return;
    const Slot slot = connection->slot;
    // Recorded before any fault acts, so swallowed and hung-up lines still appear.
    record_transcript(server, slot, line, connection->arrived);
    SlotFaults& armed = slot_state(server.bench, slot).faults;
    // Each line starting with hangupOn uses up one armed hangup and is not run: with hangups 2,
    // the next two matching lines are swallowed.
    if (armed.hangups > 0 && line.starts_with(armed.hangupOn)) {
        --armed.hangups;
        if (!connection->serialLine && connection->kind != ConnectionKind::Portmap)
            close_connection(server, connectionId);
        return;
    }
    // Later checks use this copy, so the reply follows the faults as they stood when the line
    // arrived even if the command changes them.
    const SlotFaults faults = armed;
    if (faults.silent)
        return;
    auto reply = bench_command(server.bench, slot, line, seconds_since_start(server));
    // Settings and strict-mode rejections produce no reply and send nothing.
    if (!reply)
        return;
    const char terminator = connection->kind == ConnectionKind::Vxi11 ? '\n' : connection->termchar;
    // Garbage replaces only the reply; the command has still run.
    std::string bytes = faults.garbage ? garbage(server, terminator) : *reply + terminator;
    if (faults.delayMs <= 0) {
        send_reply(server, connectionId, link, bytes);
        return;
    }
    // delayMs 250 waits 0.25 s; bytes are captured by value and the target is resolved again when
    // the timer fires.
    loop_after(server.loop, faults.delayMs / 1000.0,
               [&server, connectionId, link, bytes] { send_reply(server, connectionId, link, bytes); });
}

void watch_listener(Server& server, int fd, ConnectionKind kind, Slot slot)
{
    server.ownFds.push_back(fd);
    // A failed accept is ignored; the next readiness event tries again.
    loop_watch(server.loop, fd, POLLIN, [&server, fd, kind, slot](short) {
        int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        int one = 1;
        // TCP_NODELAY sends short replies at once; SO_TIMESTAMPNS turns on the receive stamps
        // read_stamped reads.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(client, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        add_connection(server, client, kind, slot);
    });
}

int listen_tcp(const std::string& address, int port)
{
    int fd = bind_socket(SOCK_STREAM, address, port);
    // Backlog 256; a failed listen closes the socket and reports -1.
    if (fd >= 0 && listen(fd, 256) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bind_udp(const std::string& address, int port) { return bind_socket(SOCK_DGRAM, address, port); }

int bound_port(int fd)
{
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    // Gives the port actually chosen when 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

std::optional<std::string> open_socket_slot(Server& server, Slot slot)
{
    int fd = listen_tcp("127.0.0.1", 0);
    if (fd < 0)
        return std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    watch_listener(server, fd, ConnectionKind::Text, slot);
    server.resources[slot_index(slot)] = "TCPIP0::127.0.0.1::" + std::to_string(bound_port(fd)) + "::SOCKET";
    return std::nullopt;
}

std::optional<std::string> open_control(Server& server)
{
    int fd = listen_tcp("127.0.0.1", 0);
    if (fd < 0)
        return std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    watch_listener(server, fd, ConnectionKind::Control, Slot::Power);
    server.controlPort = bound_port(fd);
    return std::nullopt;
}

}  // namespace sim
