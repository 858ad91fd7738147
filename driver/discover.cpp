/*
 * Finds instruments a bench could use and asks each for its identity. discover_instruments gathers
 * candidates according to the request's switches: serial ports and USBTMC devices listed under a
 * sysfs root, VXI-11 hosts that answer a portmapper GETPORT datagram, and one socket address. A
 * candidate whose instrument matches a resource the bench already holds is reported as a problem
 * and never contacted. The rest are probed in batches of threads; each probe opens a session,
 * sends the query and reads one answer. Only candidates that answered are returned, each paired
 * with its answer.
 */
#include "driver/discover.h"

#include <rpc/rpc.h>
// After rpc.h, which defines what it needs.
#include <rpc/pmap_prot.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "driver/inst.h"
#include "driver/resource_name.h"
#include "driver/transport.h"
#include "driver/vxi11_proto.h"

namespace {

// Resource-name formats of what a search finds.
// The settings suffix follows with a ':' of its own, as in ASRL1::INSTR::9600-...
constexpr const char* SERIAL_PATH_FORMAT = "ASRL%s::INSTR:";
// Vendor and product ids as four hexadecimal digits, e.g. 0x12 and 0x3A give
// USB0::0x0012::0x003A::<serial>::INSTR.
constexpr const char* USBTMC_FORMAT = "USB0::0x%04X::0x%04X::%s::INSTR";
constexpr const char* VXI11_FORMAT = "TCPIP0::%s::INSTR";
constexpr const char* SOCKET_FORMAT = "TCPIP0::%s::%s::SOCKET";

// The longest identification answer read; the rest is not.
constexpr ViInt32 IDENTITY_MAX = 255;
// Probes running at the same time, each a thread waiting on its instrument.
constexpr size_t PARALLEL_PROBES = 32;
// How long the portmappers of a subnet get to answer.
constexpr unsigned PORTMAPPER_WAIT_MS = 500;

// The arguments go straight to snprintf, so strings must be passed as c_str(); a longer result is
// cut to RESOURCE_NAME_MAX characters.
template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    char text[RESOURCE_NAME_MAX + 1];
    snprintf(text, sizeof text, format, args...);
    return text;
}

// Only trailing CR and LF are removed, e.g. "ID\r\n" gives "ID"; an answer made only of line
// endings gives "".
std::string without_line_ending(const ViByte* reply, size_t length)
{
    std::string text(reinterpret_cast<const char*>(reply), length);
    const size_t end = text.find_last_not_of("\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// One session, the query, one read, closed again; the answer when there is one.
// A resource another program holds is refused at the session's open
// (driver/resource_lock.h), so nothing is sent to an instrument in use.
std::optional<std::string> ask_identity(const std::string& resource, const char* query)
{
    ViSession session = 0;
    // A failed open and a zero session both count as no instrument.
    if (inst_init(resource.c_str(), VI_FALSE, VI_FALSE, &session) != VI_SUCCESS || session == 0) return std::nullopt;
    // The write's status is not checked; a failed write shows up as a failed or empty read.
    inst_WriteInstrData(session, query);
    ViByte reply[IDENTITY_MAX];
    ViInt32 received = 0;
    // At most IDENTITY_MAX bytes are read; the session is closed right after, so the rest of a
    // longer answer is never read.
    const ViStatus status = inst_ReadInstrData(session, IDENTITY_MAX, reply, &received);
    inst_close(session);
    // A negative status fails; a positive one still lets the bytes received count.
    if (status < 0 || received <= 0) return std::nullopt;
    return without_line_ending(reply, size_t(received));
}

// The GETPORT call for the VXI-11 core channel over TCP, XDR-encoded; its length.
size_t encode_getport(uint32_t xid, char* buffer, size_t size)
{
    rpc_msg call{};
    call.rm_xid = xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    call.rm_call.cb_prog = PMAPPROG;
    call.rm_call.cb_vers = PMAPVERS;
    call.rm_call.cb_proc = PMAPPROC_GETPORT;
    call.rm_call.cb_cred = _null_auth;
    call.rm_call.cb_verf = _null_auth;
    // Asks for the port of the VXI-11 core program over TCP; the port field of a GETPORT query is
    // 0.
    pmap arguments{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
    XDR xdrs;
    xdrmem_create(&xdrs, buffer, u_int(size), XDR_ENCODE);
    const bool encoded = xdr_callmsg(&xdrs, &call) && xdr_pmap(&xdrs, &arguments);
    // 0 when the message does not fit the buffer.
    const size_t length = encoded ? xdr_getpos(&xdrs) : 0;
    xdr_destroy(&xdrs);
    return length;
}

// The port a GETPORT reply gives, 0 when it is not an accepted answer to our call.
unsigned decode_getport(uint32_t xid, char* data, size_t size)
{
    u_long port = 0;
    char verifier[MAX_AUTH_BYTES];
    rpc_msg reply{};
    // The decoder gets MAX_AUTH_BYTES of its own in which to place the reply's verifier.
    reply.acpted_rply.ar_verf.oa_base = verifier;
    // The results are decoded as one u_long straight into port.
    reply.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&port);
    reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_u_long);
    XDR xdrs;
    xdrmem_create(&xdrs, data, u_int(size), XDR_DECODE);
    // The reply must carry this search's xid, so answers to another search are dropped.
    const bool accepted = xdr_replymsg(&xdrs, &reply) && reply.rm_xid == xid && reply.rm_direction == REPLY &&
                          reply.rm_reply.rp_stat == MSG_ACCEPTED && reply.acpted_rply.ar_stat == SUCCESS;
    xdr_destroy(&xdrs);
    // A port of 0, which a portmapper gives for a program it does not know, and any port above
    // 65535 both mean no VXI-11 host.
    return accepted && port <= 65535 ? unsigned(port) : 0;
}

sockaddr_in portmapper_at(in_addr address)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PMAPPORT);
    to.sin_addr = address;
    return to;
}

std::string address_of(in_addr address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// How one search reaches the portmappers: where the datagrams go, from
// where, and which answers count.
struct PortmapperSearch {
    // Each target gets one GETPORT datagram.
    std::vector<in_addr> targets;
    // Sets SO_BROADCAST, which sending to a broadcast address needs.
    bool broadcast = false;
    in_addr source{};  // INADDR_ANY: the system chooses
    in_addr network{};
    // Together with network it selects the subnet whose answers count.
    in_addr netmask{};  // 0.0.0.0: every answer counts
};

bool inside(const PortmapperSearch& search, in_addr from)
{
    return (from.s_addr & search.netmask.s_addr) == (search.network.s_addr & search.netmask.s_addr);
}

std::vector<std::string> ask_portmappers(const PortmapperSearch& search, unsigned waitMs)
{
    // Non-blocking, so the recvfrom after each poll never waits.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const int on = 1;
    if (search.broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = search.source;
    // Binding to the interface's own address makes the datagram leave from it; with INADDR_ANY the
    // system chooses.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // Mixes the clock's count with the process id, so two processes searching at once are unlikely
    // to share an xid.
    const uint32_t xid = uint32_t(Clock::now().time_since_epoch().count()) ^ uint32_t(getpid());
    char call[128];
    const size_t callLength = encode_getport(xid, call, sizeof call);
    for (in_addr target : search.targets) {
        const sockaddr_in to = portmapper_at(target);
        sendto(fd, call, callLength, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::map<uint32_t, std::string> hosts;  // by address in host order, so sorted
    const Deadline deadline = deadline_after(waitMs);
    pollfd ready{fd, POLLIN, 0};
    // Every poll waits only for what remains of one deadline fixed before the loop; the loop ends
    // when that time runs out or poll fails.
    while (poll(&ready, 1, int(remaining_ms(deadline))) > 0) {
        char answer[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got > 0 && inside(search, from.sin_addr) && decode_getport(xid, answer, size_t(got)) != 0)
            hosts[ntohl(from.sin_addr.s_addr)] = address_of(from.sin_addr);
    }
    close(fd);
    std::vector<std::string> found;
    for (const auto& [key, address] : hosts) found.push_back(address);
    return found;
}

// Where a resource name leads, its serial settings aside.
bool instrument_of(const std::string& resource, ResourceName& name)
{
    // split_serial_suffix is given the copy's buffer and its settings are discarded, so a port
    // named with different serial settings is still the same instrument.
    std::string text = resource;
    SerialSuffix settings;
    if (text.starts_with("ASRL")) split_serial_suffix(text.data(), settings);
    std::string why;
    return parse_resource_name(text.c_str(), name, why) == VI_SUCCESS;
}

bool same_instrument(const ResourceName& a, const ResourceName& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    // Serial ports are compared by path, USB devices by vendor, product and serial number, VXI-11
    // by host, and sockets by host and port.
    case RESOURCE_SERIAL: return a.path == b.path;
    case RESOURCE_USB:
        return a.vendorId == b.vendorId && a.productId == b.productId && a.serialNumber == b.serialNumber;
    case RESOURCE_VXI11: return a.host == b.host;
    case RESOURCE_SOCKET: return a.host == b.host && a.port == b.port;
    default: return false;  // nothing on GPIB is searched
    }
}

bool in_use(const Candidate& candidate, const std::vector<std::string>& inUse)
{
    ResourceName asked;
    // A candidate whose name does not parse is taken as free; entries of inUse that do not parse
    // are skipped.
    if (!instrument_of(candidate.resource, asked)) return false;
    for (const std::string& resource : inUse)
        if (ResourceName open; instrument_of(resource, open) && same_instrument(asked, open)) return true;
    return false;
}

}  // namespace

Candidate serial_candidate(const DeviceFile& port, const SerialSuffix& settings)
{
    Candidate candidate;
    candidate.via = FoundVia::SERIAL;
    // "/dev/ttyUSB0" gives "ASRL/dev/ttyUSB0::INSTR:", followed by the text format_serial_suffix
    // makes of the settings.
    candidate.resource = formatted(SERIAL_PATH_FORMAT, port.path.c_str()) + format_serial_suffix(settings);
    candidate.where = port.path;
    candidate.onUsb = port.onUsb;
    candidate.usb = port.usb;
    return candidate;
}

Candidate usbtmc_candidate(const DeviceFile& device)
{
    Candidate candidate;
    candidate.via = FoundVia::USBTMC;
    candidate.resource = formatted(USBTMC_FORMAT, device.usb.vendorId, device.usb.productId,
                                   device.usb.serialNumber.c_str());
    candidate.where = device.path;
    candidate.onUsb = device.onUsb;
    candidate.usb = device.usb;
    return candidate;
}

Candidate vxi11_candidate(const std::string& address)
{
    Candidate candidate;
    candidate.via = FoundVia::VXI11;
    candidate.resource = formatted(VXI11_FORMAT, address.c_str());
    candidate.where = address;
    return candidate;
}

bool socket_candidate(const std::string& text, Candidate& candidate, std::string& why)
{
    // Starts empty, so a refused text leaves no resource behind.
    candidate = Candidate{};
    candidate.via = FoundVia::SOCKET;
    const size_t colon = text.find(':');
    const bool oneColon = colon != std::string::npos && text.find(':', colon + 1) == std::string::npos;
    ResourceName name;
    if (oneColon && text.find_first_of(" \t") == std::string::npos)
        candidate.resource = formatted(SOCKET_FORMAT, text.substr(0, colon).c_str(), text.substr(colon + 1).c_str());
    // A refusal from parse_resource_name replaces its reason with the one address:port hint.
    if (candidate.resource.empty() || parse_resource_name(candidate.resource.c_str(), name, why) != VI_SUCCESS) {
        why = "the socket address is address:port, with a port from 1 to 65535";
        return false;
    }
    candidate.where = name.host;
    candidate.port = name.port;
    return true;
}

std::vector<NetworkInterface> list_network_interfaces()
{
    std::vector<NetworkInterface> interfaces;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return interfaces;
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        // Only IPv4 interfaces that are up and broadcast-capable, that are not loopback, and that
        // have a netmask and a broadcast address are kept, since only these can be searched by
        // broadcast.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask ||
            !entry->ifa_broadaddr || !(flags & IFF_UP) || !(flags & IFF_BROADCAST) || (flags & IFF_LOOPBACK))
            continue;
        NetworkInterface network;
        network.name = entry->ifa_name;
        network.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        network.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
        network.broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr;
        interfaces.push_back(network);
    }
    freeifaddrs(all);
    return interfaces;
}

// One broadcast sent from the interface's address; only answers from its subnet count.
std::vector<std::string> find_vxi11_hosts(const NetworkInterface& network, unsigned waitMs)
{
    PortmapperSearch search;
    search.targets = {network.broadcast};
    search.broadcast = true;
    search.source = network.address;
    search.network = network.address;
    search.netmask = network.netmask;
    return ask_portmappers(search, waitMs);
}

// Unicast to each listed address; a text that is not a dotted IPv4 address is skipped. The zero
// netmask lets any answer count, and a list with nothing valid still waits waitMs.
std::vector<std::string> find_vxi11_hosts(const std::vector<std::string>& addresses, unsigned waitMs)
{
    PortmapperSearch search;
    for (const std::string& text : addresses) {
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) == 1) search.targets.push_back(address);
    }
    return ask_portmappers(search, waitMs);
}

std::vector<FoundInstrument> probe_candidates(const std::vector<Candidate>& candidates, const char* query)
{
    std::vector<std::optional<std::string>> answers(candidates.size());
    // 70 candidates run as batches of 32, 32 and 6, each batch waiting for its slowest probe.
    for (size_t first = 0; first < candidates.size(); first += PARALLEL_PROBES) {
        std::vector<std::thread> probes;
        for (size_t i = first; i < candidates.size() && i < first + PARALLEL_PROBES; ++i)
            probes.emplace_back([&, i] { answers[i] = ask_identity(candidates[i].resource, query); });
        for (std::thread& probe : probes) probe.join();
    }
    std::vector<FoundInstrument> found;
    // Found instruments keep the order of the candidates.
    for (size_t i = 0; i < candidates.size(); ++i)
        if (answers[i]) found.push_back({candidates[i], *answers[i]});
    return found;
}

DiscoveryResult discover_instruments(const DiscoveryRequest& request)
{
    DiscoveryResult result;
    std::vector<Candidate> candidates;
    if (request.serialPorts)
        for (const DeviceFile& port : list_serial_ports(request.sysfsRoot))
            candidates.push_back(serial_candidate(port, request.serialSettings));
    if (request.usbtmc)
        for (const DeviceFile& device : list_usbtmc_devices(request.sysfsRoot))
            candidates.push_back(usbtmc_candidate(device));
    if (request.vxi11)
        for (const std::string& host : find_vxi11_hosts(request.vxi11Network, PORTMAPPER_WAIT_MS))
            candidates.push_back(vxi11_candidate(host));
    if (!request.socketAddress.empty()) {
        Candidate socket;
        std::string why;
        if (socket_candidate(request.socketAddress, socket, why))
            candidates.push_back(socket);
        else
            result.problems.push_back(why);
    }
    // The in-use check comes before any probe, so nothing is sent to an instrument the bench
    // holds; a serial port is named by its device path, anything else by its resource name.
    std::vector<Candidate> free;
    for (const Candidate& candidate : candidates)
        if (in_use(candidate, request.inUse))
            result.problems.push_back((candidate.via == FoundVia::SERIAL ? candidate.where : candidate.resource) +
                                      " is in use by the bench, not asked");
        else
            free.push_back(candidate);
    result.found = probe_candidates(free, request.query.c_str());
    return result;
}
