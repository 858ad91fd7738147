// The VXI-11 core channel: each instrument on its own loopback address, all on
// one TCP port, which the portmapper of portmap.cpp hands out. A device_read
// with nothing to read waits for the reply or for its I/O time-out.
#include "sim/rpc.h"
#include "sim/server.h"

#include "vxi11.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sim {

namespace {

// Error codes for the Device_Error field of a VXI-11 reply. Only these five are ever sent by this
// channel.
enum Vxi11Error : long { NoError = 0, InvalidLink = 4, NotSupported = 8, IoTimeout = 15, IoError = 17 };

// Bits of the flags word in write and read parms. END marks the write that completes a message,
// and the term-char bit asks a read to stop just after termChar.
constexpr long endFlag = 0x08;
constexpr long termCharFlag = 0x80;
// Bits of the reason word in a read reply. More than one may be set, as term char together with
// END.
constexpr long reasonRequestCount = 1, reasonTermChar = 2, reasonEnd = 4;
// Largest write offered to the client in the create_link reply. The accumulated input is still
// capped separately by maxLineLength in device_write_call.
constexpr unsigned long maxReceiveSize = 64 * 1024;
// Number of times listen_on_one_port starts over before it gives up.
constexpr int bindAttempts = 20;

// Procedure numbers of the core channel (rpcgen defines them as lower-case macros).
enum Procedure : uint32_t {
    CreateLink = 10, DeviceWrite = 11, DeviceRead = 12, DeviceReadStb = 13, DeviceTrigger = 14,
    DeviceClear = 15, DeviceRemote = 16, DeviceLocal = 17, DeviceLock = 18, DeviceUnlock = 19,
    DeviceEnableSrq = 20, DeviceDocmd = 22, DestroyLink = 23, CreateIntrChan = 25, DestroyIntrChan = 26,
};

// Encodes result with its XDR routine into a buffer of capacity bytes, wraps it as an accepted RPC
// reply with record marking, and queues it on the connection. Callers that carry data pass a
// larger capacity.
template <class Result>
void reply(Server& server, Connection& connection, uint32_t xid, xdrproc_t proc, Result& result,
           std::size_t capacity = 256)
{
    std::string body = xdr_encode(proc, &result, capacity);
    queue_write(server, connection, mark_record(rpc_reply(xid, AcceptStat::Success, body)));
}

// Used for every procedure whose result is a bare error code, including successful ones (NoError).
void reply_error(Server& server, Connection& connection, uint32_t xid, long error)
{
    Device_Error result{error};
    reply(server, connection, xid, (xdrproc_t)xdr_Device_Error, result);
}

// Answers a read from the link's output: up to the size asked, to the termination
// character if asked, END once the output is all read.
void answer_read(Server& server, Connection& connection, const ParkedRead& read)
{
    // A link that was destroyed or never made gets INVALID_LINK and no data.
    auto it = connection.links.find(read.link);
    if (it == connection.links.end()) {
        Device_ReadResp result{InvalidLink, 0, {0, nullptr}};
        reply(server, connection, read.xid, (xdrproc_t)xdr_Device_ReadResp, result);
        return;
    }
    std::string& output = it->second.output;
    // Example: the output is "1.23\n4.56\n" (10 bytes), requestSize is 100 and the term-char flag
    // is set with '\n'. count starts at 10, the LF at 4 cuts it to 5 with reason term char, and
    // "4.56\n" stays for the next read.
    std::size_t count = std::min<std::size_t>(output.size(), read.requestSize);
    long reason = 0;
    if (read.flags & termCharFlag) {
        std::size_t at = output.find(read.termChar);
        if (at != std::string::npos && at < count) {
            count = at + 1;
            reason |= reasonTermChar;
        }
    }
    // END takes precedence over the request count. With 5 bytes left and requestSize 5, only END
    // is set. The second read of the example above gets term char and END, so reason is 6.
    if (count == output.size())
        reason |= reasonEnd;
    else if (count == read.requestSize)
        reason |= reasonRequestCount;
    std::string data = output.substr(0, count);
    // The bytes sent are removed from the link's output, so the next read starts right after them.
    output.erase(0, count);
    Device_ReadResp result{NoError, reason, {static_cast<u_int>(data.size()), data.data()}};
    // The capacity is the data plus room for the reply's fixed fields.
    reply(server, connection, read.xid, (xdrproc_t)xdr_Device_ReadResp, result, data.size() + 64);
}

void time_out_read(Server& server, int connectionId, int generation)
{
    // The timer holds only the connection id, so a connection closed in the meantime is simply
    // ignored.
    auto it = server.connections.find(connectionId);
    if (it == server.connections.end())
        return;
    Connection& connection = it->second;
    // A read already answered by vxi11_reply_ready has cleared parked, and a later read carries a
    // newer generation. Either way this stale timer does nothing.
    if (!connection.parked || connection.parked->generation != generation)
        return;
    const uint32_t xid = connection.parked->xid;
    // Cleared before the calls are resumed, because vxi11_received stops while a read is parked.
    connection.parked.reset();
    Device_ReadResp result{IoTimeout, 0, {0, nullptr}};
    reply(server, connection, xid, (xdrproc_t)xdr_Device_ReadResp, result);
    // Handles the calls that were queued behind the parked read.
    vxi11_received(server, connection);
}

void create_link_call(Server& server, Connection& connection, const RpcCall& call)
{
    Create_LinkParms parms{};
    // Undecodable arguments are refused at the RPC level, and no link is made.
    if (!xdr_decode(call.args, (xdrproc_t)xdr_Create_LinkParms, &parms)) {
        queue_write(server, connection, mark_record(rpc_reply(call.xid, AcceptStat::GarbageArgs)));
        return;
    }
    // Nothing in the parms is used, so they are freed at once.
    xdr_free((xdrproc_t)xdr_Create_LinkParms, reinterpret_cast<char*>(&parms));
    // Links are ordered by id, and a new one takes the highest id plus one. With links {1, 3} the
    // next is 4; with none it is 1.
    long link = connection.links.empty() ? 1 : connection.links.rbegin()->first + 1;
    // operator[] inserts a default Vxi11Link for the new id.
    connection.links[link];
    // The abort port is 0, and maxReceiveSize is offered as the largest write.
    Create_LinkResp result{NoError, link, 0, maxReceiveSize};
    reply(server, connection, call.xid, (xdrproc_t)xdr_Create_LinkResp, result);
}

// Splits a complete message into lines; a trailing LF or CR LF only ends it.
void deliver_message(Server& server, int connectionId, long link, std::string_view message)
{
    // Example: "VOLT 5\r\nOUTP 1\n" delivers "VOLT 5" and then "OUTP 1". After the last LF the
    // view is empty and the loop ends.
    while (!message.empty()) {
        std::size_t end = message.find('\n');
        std::string_view line = message.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        deliver_line(server, connectionId, link, line);
        if (end == std::string_view::npos)
            break;
        message.remove_prefix(end + 1);
    }
}

void device_write_call(Server& server, Connection& connection, const RpcCall& call)
{
    Device_WriteParms parms{};
    if (!xdr_decode(call.args, (xdrproc_t)xdr_Device_WriteParms, &parms)) {
        queue_write(server, connection, mark_record(rpc_reply(call.xid, AcceptStat::GarbageArgs)));
        return;
    }
    // The data and fields are copied out first, because xdr_free releases data_val.
    const std::string data(parms.data.data_val, parms.data.data_len);
    const long linkId = parms.lid;
    const long flags = parms.flags;
    xdr_free((xdrproc_t)xdr_Device_WriteParms, reinterpret_cast<char*>(&parms));

    auto it = connection.links.find(linkId);
    if (it == connection.links.end()) {
        Device_WriteResp result{InvalidLink, 0};
        reply(server, connection, call.xid, (xdrproc_t)xdr_Device_WriteResp, result);
        return;
    }
    Device_WriteResp result{NoError, static_cast<u_long>(data.size())};
    std::string& input = it->second.input;
    // Writes without END accumulate here until one with END completes the message.
    input += data;
    // Past maxLineLength the whole pending input is dropped and the error is queued for the slot.
    // The reply then reports IoError with 0 bytes, and with END the message passed on is empty.
    if (input.size() > maxLineLength) {
        input.clear();
        push_error(slot_state(server.bench, connection.slot).errors, ScpiError::InputOverrun);
        report(server, connection.slot, "message longer than " + std::to_string(maxLineLength) + " bytes discarded");
        result = {IoError, 0};
    }
    std::string message;
    // Only a write with END hands the input over. Otherwise the input stays for the next write,
    // and nothing is delivered.
    if (flags & endFlag)
        message.swap(input);
    const int id = connection.id;
    // The write's reply is queued before the lines are handled, so it goes out ahead of anything
    // they queue.
    reply(server, connection, call.xid, (xdrproc_t)xdr_Device_WriteResp, result);
    deliver_message(server, id, linkId, message);
}

void device_read_call(Server& server, Connection& connection, const RpcCall& call)
{
    Device_ReadParms parms{};
    if (!xdr_decode(call.args, (xdrproc_t)xdr_Device_ReadParms, &parms)) {
        queue_write(server, connection, mark_record(rpc_reply(call.xid, AcceptStat::GarbageArgs)));
        return;
    }
    // Every read takes a new generation, including reads answered at once, so a timer set for an
    // earlier read can never match.
    ParkedRead read{call.xid, parms.lid, parms.requestSize, parms.flags, parms.termChar, ++connection.readGeneration};
    auto it = connection.links.find(read.link);
    // A read is answered at once when its link is missing (INVALID_LINK) or output is already
    // waiting.
    if (it == connection.links.end() || !it->second.output.empty()) {
        answer_read(server, connection, read);
        return;
    }
    // A zero time-out with nothing to read answers IO_TIMEOUT at once instead of parking.
    if (parms.io_timeout == 0) {
        Device_ReadResp result{IoTimeout, 0, {0, nullptr}};
        reply(server, connection, call.xid, (xdrproc_t)xdr_Device_ReadResp, result);
        return;
    }
    // Only one read is parked per connection. vxi11_received handles no further calls until it is
    // answered or times out.
    connection.parked = read;
    // io_timeout is in milliseconds, so 2500 waits 2.5 s. The lambda holds the id and generation
    // rather than the Connection.
    loop_after(server.loop, parms.io_timeout / 1000.0,
               [&server, id = connection.id, generation = read.generation] { time_out_read(server, id, generation); });
}

void link_call(Server& server, Connection& connection, const RpcCall& call, bool destroy)
{
    // destroy_link takes the bare link id, device_clear a Device_GenericParms that begins with it
    Device_GenericParms parms{};
    // For device_clear the link id is read from the decoded parms. A failed decode is caught by
    // the check below.
    Device_Link link = 0;
    bool ok = destroy ? xdr_decode(call.args, (xdrproc_t)xdr_Device_Link, &link)
                      : xdr_decode(call.args, (xdrproc_t)xdr_Device_GenericParms, &parms);
    if (!destroy)
        link = parms.lid;
    auto it = connection.links.find(link);
    if (!ok || it == connection.links.end()) {
        reply_error(server, connection, call.xid, InvalidLink);
        return;
    }
    // destroy_link removes the link, while device_clear resets it to a default Vxi11Link, dropping
    // its pending input and output.
    if (destroy)
        connection.links.erase(it);
    else
        it->second = Vxi11Link{};
    reply_error(server, connection, call.xid, NoError);
}

void core_call(Server& server, Connection& connection, const RpcCall& call)
{
    // A call to any other program gets PROG_UNAVAIL, and one with another version gets
    // PROG_MISMATCH naming the single supported version as both low and high.
    if (call.prog != DEVICE_CORE) {
        queue_write(server, connection, mark_record(rpc_reply(call.xid, AcceptStat::ProgUnavail)));
        return;
    }
    if (call.vers != DEVICE_CORE_VERSION) {
        queue_write(server, connection,
                    mark_record(rpc_version_mismatch(call.xid, DEVICE_CORE_VERSION, DEVICE_CORE_VERSION)));
        return;
    }
    switch (call.proc) {
    case CreateLink: create_link_call(server, connection, call); break;
    case DeviceWrite: device_write_call(server, connection, call); break;
    case DeviceRead: device_read_call(server, connection, call); break;
    case DeviceClear: link_call(server, connection, call, false); break;
    case DestroyLink: link_call(server, connection, call, true); break;
    case DeviceReadStb: {
        // The status byte is always 0.
        Device_ReadStbResp result{NoError, 0};
        reply(server, connection, call.xid, (xdrproc_t)xdr_Device_ReadStbResp, result);
        break;
    }
    case DeviceTrigger:
    case DeviceRemote:
    case DeviceLocal:
    case DeviceLock:
    // These procedures succeed without changing any state.
    case DeviceUnlock: reply_error(server, connection, call.xid, NoError); break;
    case DeviceEnableSrq:
    case CreateIntrChan:
    // Service requests and the interrupt channel are not offered.
    case DestroyIntrChan: reply_error(server, connection, call.xid, NotSupported); break;
    case DeviceDocmd: {
        Device_DocmdResp result{NotSupported, {0, nullptr}};
        reply(server, connection, call.xid, (xdrproc_t)xdr_Device_DocmdResp, result);
        break;
    }
    // Unknown procedure numbers get PROC_UNAVAIL.
    default: queue_write(server, connection, mark_record(rpc_reply(call.xid, AcceptStat::ProcUnavail)));
    }
}

std::string slot_address(const std::string& base, Slot slot)
{
    in_addr addr{};
    inet_pton(AF_INET, base.c_str(), &addr);
    addr.s_addr = htonl(ntohl(addr.s_addr) + static_cast<uint32_t>(slot_index(slot)));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// One listener per address, all on the same port: the first address picks it.
std::optional<std::vector<int>> listen_on_one_port(const std::vector<std::string>& addresses, int& port)
{
    for (int attempt = 0; attempt < bindAttempts; ++attempt) {
        std::vector<int> fds;
        // Each attempt starts over. The first listener is asked for port 0, and every later
        // address is asked for the port the first one was bound to.
        port = 0;
        for (const std::string& address : addresses) {
            int fd = listen_tcp(address, port);
            if (fd < 0)
                break;
            port = bound_port(fd);
            fds.push_back(fd);
        }
        // Either every address listens on the port, or the partial set is closed and the next
        // attempt begins.
        if (fds.size() == addresses.size())
            return fds;
        for (int fd : fds)
            close(fd);
    }
    // After the last failed attempt, port keeps the last port tried.
    return std::nullopt;
}

}  // namespace

void vxi11_received(Server& server, Connection& connection)
{
    const int id = connection.id;
    std::string record;
    bool tooLarge = false;
    while (true) {
        // The connection is looked up by id on each pass, so one closed while a call was handled
        // ends the loop.
        auto it = server.connections.find(id);
        // The loop stops when a read is parked, which keeps the calls in order. It resumes from
        // time_out_read or vxi11_reply_ready.
        if (it == server.connections.end() || it->second.parked || !take_record(it->second.in, record, tooLarge))
            break;
        auto call = parse_rpc_call(record);
        if (!call) {
            // A record that is no RPC call closes the connection at once, and the rest of its
            // input is dropped.
            report(server, it->second.slot, "malformed RPC call, connection closed");
            close_connection(server, id);
            return;
        }
        core_call(server, it->second, *call);
    }
    // take_record flags a record past its limit, which also closes the connection.
    if (tooLarge) {
        report(server, connection.slot, "RPC record too large, connection closed");
        close_connection(server, id);
    }
}

void vxi11_reply_ready(Server& server, Connection& connection, long link)
{
    // Output for another link, or with no read waiting, stays in the link's output for a later
    // device_read.
    if (!connection.parked || connection.parked->link != link)
        return;
    // The read is copied before parked is reset, because answer_read needs it after the reset.
    ParkedRead read = *connection.parked;
    connection.parked.reset();
    answer_read(server, connection, read);
    vxi11_received(server, connection);
}

std::optional<std::string> open_vxi11_slots(Server& server)
{
    std::vector<Slot> slots;
    std::vector<std::string> addresses;
    // Only slots that are present and set to VXI-11 get an address. Index i of slots, addresses
    // and fds refers to the same slot.
    for (Slot slot : allSlots)
        if (server.bench.slots[slot_index(slot)].present &&
            server.options.slots[slot_index(slot)].transport == Transport::Vxi11) {
            slots.push_back(slot);
            addresses.push_back(slot_address(server.options.vxi11Base, slot));
        }
    // With no such slot there is nothing to open, and no error is returned.
    if (slots.empty())
        return std::nullopt;
    // On success, server.vxi11Port holds the port shared by all the addresses.
    auto fds = listen_on_one_port(addresses, server.vxi11Port);
    if (!fds)
        return "cannot find one free port on every VXI-11 address from " + server.options.vxi11Base;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        watch_listener(server, (*fds)[i], ConnectionKind::Vxi11, slots[i]);
        // The VISA resource string a client opens for this slot.
        server.resources[slot_index(slots[i])] = "TCPIP0::" + addresses[i] + "::INSTR";
    }
    // The portmappers are opened on the same addresses, and their error, if any, becomes this
    // function's result.
    return open_portmappers(server, addresses);
}

}  // namespace sim
