// The portmapper (program 100000, version 2) a VXI-11 client asks for the core
// channel's port: NULL and GETPORT over TCP and UDP on port 111 of each
// instrument address. Where Debian's rpcbind already holds port 111 on every
// address, the core channel is registered with it instead.
#include "sim/rpc.h"
#include "sim/server.h"

#include "vxi11.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint32_t portmapProgram = 100000;
constexpr uint32_t portmapVersion = 2;
constexpr uint32_t procNull = 0, procGetPort = 3;
constexpr int portmapPort = 111;

// The index-th 32-bit big-endian word of data, or nothing when data is shorter than (index + 1) *
// 4 bytes; index 2 needs 12 bytes.
std::optional<uint32_t> read_u32(std::string_view data, std::size_t index)
{
    if (data.size() < (index + 1) * 4)
        return std::nullopt;
    uint32_t net;
    std::memcpy(&net, data.data() + index * 4, 4);
    return ntohl(net);
}

// Answers one portmapper call. A header that does not parse gives nothing, so the TCP caller drops
// the connection and the UDP caller stays silent; anything else gets a complete reply carrying the
// same xid.
std::optional<std::string> portmap_reply(const Server& server, std::string_view message)
{
    auto call = parse_rpc_call(message);
    if (!call)
        return std::nullopt;
    if (call->prog != portmapProgram)
        return rpc_reply(call->xid, AcceptStat::ProgUnavail);
    // The mismatch reply names version 2 as both the lowest and the highest version supported.
    if (call->vers != portmapVersion)
        return rpc_version_mismatch(call->xid, portmapVersion, portmapVersion);
    if (call->proc == procNull)
        return rpc_reply(call->xid, AcceptStat::Success);
    if (call->proc != procGetPort)
        return rpc_reply(call->xid, AcceptStat::ProcUnavail);
    // GETPORT arguments are program, version and protocol; the words are read in order, so a
    // present protocol word proves the first two are there as well.
    auto prog = read_u32(call->args, 0), vers = read_u32(call->args, 1), protocol = read_u32(call->args, 2);
    if (!protocol)
        return rpc_reply(call->xid, AcceptStat::GarbageArgs);
    // Only the VXI-11 core channel over TCP is known; every other query gets port 0, which a
    // portmapper client reads as not registered.
    bool core = *prog == DEVICE_CORE && *vers == DEVICE_CORE_VERSION && *protocol == IPPROTO_TCP;
    return rpc_reply(call->xid, AcceptStat::Success, xdr_u32(core ? server.vxi11Port : 0));
}

void watch_udp(Server& server, int fd)
{
    server.ownFds.push_back(fd);
    loop_watch(server.loop, fd, POLLIN, [&server, fd](short) {
        char buffer[1024];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        // Each datagram is one call, and the reply goes back to the address it came from; a
        // datagram longer than the buffer arrives truncated.
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            return;
        if (auto answer = portmap_reply(server, std::string_view(buffer, static_cast<std::size_t>(n))))
            sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    });
}

}  // namespace

void portmap_received(Server& server, Connection& connection)
{
    std::string record;
    bool tooLarge = false;
    // Handles every complete record already buffered, in order; a partial record stays in
    // connection.in for the next read.
    while (take_record(connection.in, record, tooLarge)) {
        auto answer = portmap_reply(server, record);
        if (!answer) {
            close_connection(server, connection.id);
            return;
        }
        queue_write(server, connection, mark_record(*answer));
    }
    if (tooLarge)
        close_connection(server, connection.id);
}

std::optional<std::string> open_portmappers(Server& server, const std::vector<std::string>& addresses)
{
    std::vector<int> opened;
    for (const std::string& address : addresses) {
        // Port 111 needs both TCP and UDP on every address. UDP is only tried once TCP has bound,
        // and the first failure ends the loop.
        int tcp = listen_tcp(address, portmapPort);
        int udp = tcp < 0 ? -1 : bind_udp(address, portmapPort);
        if (udp < 0) {
            if (tcp >= 0)
                close(tcp);
            break;
        }
        opened.push_back(tcp);
        opened.push_back(udp);
    }
    // Descriptors are kept in TCP, UDP pairs, so the count matches only when every address got
    // both; an empty address list passes here and opens nothing.
    if (opened.size() == addresses.size() * 2) {
        for (std::size_t i = 0; i < opened.size(); i += 2) {
            watch_listener(server, opened[i], ConnectionKind::Portmap, Slot::Power);
            watch_udp(server, opened[i + 1]);
        }
        return std::nullopt;
    }
    // errno is taken before the closes below can change it, for use in the message when rpcbind
    // also refuses.
    const int bindError = errno;
    for (int fd : opened)
        close(fd);
    // On any failure none of the partial bindings are kept, and the core channel's TCP port is
    // registered with the system's rpcbind instead.
    if (!pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, static_cast<unsigned short>(server.vxi11Port)))
        return "port 111 on " + addresses.front() + ": " + std::strerror(bindError) +
               ", and rpcbind did not take the VXI-11 registration";
    server.rpcbindRegistered = true;
    return std::nullopt;
}

void shutdown_vxi11(Server& server)
{
    // The flag is cleared, so a second shutdown does not unset the registration again.
    if (server.rpcbindRegistered)
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    server.rpcbindRegistered = false;
}

}  // namespace sim
