// TCPIPb::host[::device]::INSTR: VXI-11 over ONC RPC. The portmapper on the
// host (TCP port 111) gives the core channel's port; create_link opens the
// device; device_write marks the last piece with END; device_read returns
// pieces whose reason bits say where the message ends.
#include <rpc/rpc.h>
// After rpc.h, which defines what it needs.
#include <rpc/pmap_prot.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/framing.h"
#include "driver/net.h"
#include "driver/vxi11_client.h"

bool_t xdr_bounded_read_resp(XDR* xdrs, BoundedReadResp* bounded)
{
    Device_ReadResp& resp = bounded->resp;
    return xdr_Device_ErrorCode(xdrs, &resp.error) && xdr_long(xdrs, &resp.reason) &&
           xdr_bytes(xdrs, &resp.data.data_val, &resp.data.data_len, bounded->limit);
}

namespace {

constexpr long VXI11_FLAG_END = 8;
constexpr long VXI11_FLAG_TERMCHRSET = 128;
constexpr long VXI11_ERROR_IO_TIMEOUT = 15;
// Time the server gets beyond its own I/O time-out to deliver its answer.
constexpr unsigned RPC_MARGIN_MS = 20;
// destroy_link at close waits no longer than this.
constexpr unsigned CLOSE_TIMEOUT_MS = 500;

// An ONC RPC client on a TCP connection of its own: calls and replies are
// records of the stream (record marking), written with MSG_NOSIGNAL so that
// an instrument that has dropped the connection fails the call instead of
// raising SIGPIPE, and with no signal mask changed, which the system's RPC
// client does four times a call.
struct RpcConnection {
    int fd = -1;
    rpcprog_t program = 0;
    rpcvers_t version = 0;
    uint32_t xid = 0;
    std::vector<char> out;  // the call being sent, its record mark first
    std::vector<char> in;   // the reply being read
    std::string received;   // bytes received and not yet taken, from `taken` on
    size_t taken = 0;
};

struct Vxi11Link {
    RpcConnection rpc;
    Device_Link lid;
    size_t maxRecvSize;
};

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr size_t CALL_HEADER_SIZE = 40;  // xid to the verifier, with empty credentials
// A reply carries at most this much beyond the data a read asked for.
constexpr size_t REPLY_OVERHEAD = 1024;
// What one receive takes at most: a whole reply, as a rule, record mark included.
constexpr size_t RECEIVE_CHUNK = 16384;

std::atomic<long> nextClientId{1};

// A connection to an RPC program; false with the reason.
bool rpc_connect(const sockaddr_in& address, rpcprog_t program, rpcvers_t version, Deadline deadline,
                 RpcConnection& rpc, std::string& why)
{
    rpc.fd = connect_tcp(address, deadline, why);
    rpc.program = program;
    rpc.version = version;
    return rpc.fd >= 0;
}

void rpc_disconnect(RpcConnection& rpc)
{
    if (rpc.fd >= 0) close(rpc.fd);
    rpc.fd = -1;
}

// Sends every byte before the deadline.
enum clnt_stat send_record(int fd, const char* data, size_t size, Deadline deadline)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= size_t(sent);
        } else if (errno != EAGAIN && errno != EINTR) {
            return RPC_CANTSEND;
        } else if (!wait_ready(fd, POLLOUT, deadline)) {
            return RPC_TIMEDOUT;
        }
    }
    return RPC_SUCCESS;
}

// Takes the next `size` bytes of the stream, receiving whatever has arrived
// each time, so that a reply's record mark and body come in one receive.
enum clnt_stat take_bytes(RpcConnection& rpc, char* data, size_t size, Deadline deadline)
{
    while (rpc.received.size() - rpc.taken < size) {
        if (!wait_ready(rpc.fd, POLLIN, deadline)) return RPC_TIMEDOUT;
        char chunk[RECEIVE_CHUNK];
        const ssize_t got = recv(rpc.fd, chunk, sizeof chunk, 0);
        if (got > 0)
            rpc.received.append(chunk, size_t(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return RPC_CANTRECV;
    }
    memcpy(data, rpc.received.data() + rpc.taken, size);
    rpc.taken += size;
    if (rpc.taken == rpc.received.size()) {
        rpc.received.clear();
        rpc.taken = 0;
    }
    return RPC_SUCCESS;
}

// One whole record, its fragments joined, of at most `limit` bytes.
enum clnt_stat receive_record(RpcConnection& rpc, size_t limit, Deadline deadline)
{
    rpc.in.clear();
    for (bool last = false; !last;) {
        uint32_t mark = 0;
        enum clnt_stat stat = take_bytes(rpc, reinterpret_cast<char*>(&mark), sizeof mark, deadline);
        if (stat != RPC_SUCCESS) return stat;
        mark = ntohl(mark);
        last = mark & LAST_FRAGMENT;
        const size_t size = mark & ~LAST_FRAGMENT;
        if (size > limit - rpc.in.size()) return RPC_CANTDECODERES;
        rpc.in.resize(rpc.in.size() + size);
        stat = take_bytes(rpc, rpc.in.data() + rpc.in.size() - size, size, deadline);
        if (stat != RPC_SUCCESS) return stat;
    }
    return RPC_SUCCESS;
}

enum clnt_stat encode_call(RpcConnection& rpc, rpcproc_t procedure, xdrproc_t encode, void* arguments)
{
    const size_t size = CALL_HEADER_SIZE + xdr_sizeof(encode, arguments);
    rpc.out.resize(sizeof(uint32_t) + size);
    XDR xdrs;
    xdrmem_create(&xdrs, rpc.out.data() + sizeof(uint32_t), u_int(size), XDR_ENCODE);
    rpc_msg call{};
    call.rm_xid = ++rpc.xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    call.rm_call.cb_prog = rpc.program;
    call.rm_call.cb_vers = rpc.version;
    call.rm_call.cb_proc = procedure;
    call.rm_call.cb_cred = _null_auth;
    call.rm_call.cb_verf = _null_auth;
    const bool encoded = xdr_callmsg(&xdrs, &call) && encode(&xdrs, arguments);
    const uint32_t length = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    if (!encoded) return RPC_CANTENCODEARGS;
    const uint32_t mark = htonl(LAST_FRAGMENT | length);
    memcpy(rpc.out.data(), &mark, sizeof mark);
    rpc.out.resize(sizeof mark + length);
    return RPC_SUCCESS;
}

// Decodes the reply to the last call into `result`; RPC_PROCUNAVAIL and the
// like when the server refused it. A reply to an earlier call (one given up
// at its deadline) is told by its xid: `stale` is set and nothing decoded.
enum clnt_stat decode_reply(RpcConnection& rpc, xdrproc_t decode, void* result, bool& stale)
{
    XDR xdrs;
    xdrmem_create(&xdrs, rpc.in.data(), u_int(rpc.in.size()), XDR_DECODE);
    uint32_t xid = 0;
    stale = !xdr_u_int32_t(&xdrs, &xid) || xid != rpc.xid;
    if (stale) {
        xdr_destroy(&xdrs);
        return RPC_CANTDECODERES;
    }
    xdr_setpos(&xdrs, 0);
    rpc_msg reply{};
    reply.acpted_rply.ar_verf = _null_auth;
    reply.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
    reply.acpted_rply.ar_results.proc = decode;
    const bool decoded = xdr_replymsg(&xdrs, &reply);
    xdr_destroy(&xdrs);
    rpc_err error{};
    _seterr_reply(&reply, &error);
    if (error.re_status != RPC_SUCCESS) return error.re_status;
    return decoded ? RPC_SUCCESS : RPC_CANTDECODERES;
}

// One call: the reply is waited for `waitMs`, and may be `replyLimit` bytes long.
enum clnt_stat rpc_call(RpcConnection& rpc, rpcproc_t procedure, xdrproc_t encode, void* arguments, xdrproc_t decode,
                        void* result, unsigned waitMs, size_t replyLimit = REPLY_OVERHEAD)
{
    const Deadline deadline = deadline_after(waitMs);
    enum clnt_stat stat = encode_call(rpc, procedure, encode, arguments);
    if (stat == RPC_SUCCESS) stat = send_record(rpc.fd, rpc.out.data(), rpc.out.size(), deadline);
    for (bool stale = true; stat == RPC_SUCCESS && stale;) {
        stat = receive_record(rpc, replyLimit, deadline);
        if (stat == RPC_SUCCESS) stat = decode_reply(rpc, decode, result, stale);
    }
    return stat;
}

ViStatus rpc_failure(enum clnt_stat stat, const char* call, std::string& why)
{
    why = std::string(call) + ": " + clnt_sperrno(stat);
    return stat == RPC_TIMEDOUT ? VI_ERROR_TMO : VI_ERROR_IO;
}

ViStatus device_failure(long error, const char* call, std::string& why)
{
    why = std::string(call) + ": the instrument answered error " + std::to_string(error);
    return error == VXI11_ERROR_IO_TIMEOUT ? VI_ERROR_TMO : VI_ERROR_IO;
}

// The core channel's TCP port from the host's portmapper, 0 when not found.
unsigned core_channel_port(sockaddr_in address, Deadline deadline, std::string& why)
{
    address.sin_port = htons(PMAPPORT);
    RpcConnection portmapper;
    if (!rpc_connect(address, PMAPPROG, PMAPVERS, deadline, portmapper, why)) {
        why = "no portmapper: " + why;
        return 0;
    }
    pmap query{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
    u_long port = 0;
    enum clnt_stat stat = rpc_call(portmapper, PMAPPROC_GETPORT, (xdrproc_t)xdr_pmap, &query, (xdrproc_t)xdr_u_long,
                                   &port, std::max(remaining_ms(deadline), 1u));
    rpc_disconnect(portmapper);
    if (stat != RPC_SUCCESS) {
        why = std::string("the portmapper on ") + address_text(address) + " did not answer: " + clnt_sperrno(stat);
        return 0;
    }
    if (port == 0 || port > 65535) why = "no VXI-11 server registered with the portmapper on " + address_text(address);
    return port <= 65535 ? unsigned(port) : 0;
}

ViStatus vxi11_open(const ResourceName& name, Deadline deadline, void** link, std::string& why)
{
    sockaddr_in address;
    if (!resolve_ipv4(name.host, address, why, deadline)) return VI_ERROR_RSRC_NFOUND;
    unsigned port = core_channel_port(address, deadline, why);
    if (port == 0) return VI_ERROR_RSRC_NFOUND;
    address.sin_port = htons(uint16_t(port));
    RpcConnection core;
    if (!rpc_connect(address, DEVICE_CORE, DEVICE_CORE_VERSION, deadline, core, why)) return VI_ERROR_RSRC_NFOUND;

    Create_LinkParms parms{nextClientId++, false, 0, const_cast<char*>(name.device.c_str())};
    Create_LinkResp resp{};
    enum clnt_stat stat = rpc_call(core, create_link, (xdrproc_t)xdr_Create_LinkParms, &parms,
                                   (xdrproc_t)xdr_Create_LinkResp, &resp, std::max(remaining_ms(deadline), 1u));
    if (stat != RPC_SUCCESS || resp.error != 0) {
        if (stat != RPC_SUCCESS)
            rpc_failure(stat, "create_link", why);
        else
            why = "the instrument refused a link to " + name.device + " (error " + std::to_string(resp.error) + ")";
        rpc_disconnect(core);
        return VI_ERROR_RSRC_NFOUND;
    }
    // VXI-11 guarantees at least 1024 bytes per write.
    size_t maxRecv = resp.maxRecvSize >= 1024 ? resp.maxRecvSize : 1024;
    *link = new Vxi11Link{std::move(core), resp.lid, maxRecv};
    return VI_SUCCESS;
}

ViStatus vxi11_configure(void*, const IoSettings&, std::string&) { return VI_SUCCESS; }

ViStatus vxi11_write(void* link, const ViByte* data, size_t size, bool end, Deadline deadline, size_t* written,
                     std::string& why)
{
    Vxi11Link& l = *static_cast<Vxi11Link*>(link);
    *written = 0;
    do {
        size_t piece = std::min(size - *written, l.maxRecvSize);
        bool last = *written + piece == size;
        unsigned timeout = remaining_ms(deadline);
        Device_WriteParms parms{l.lid, timeout, 0, (last && end) ? VXI11_FLAG_END : 0,
                                {u_int(piece), reinterpret_cast<char*>(const_cast<ViByte*>(data + *written))}};
        Device_WriteResp resp{};
        enum clnt_stat stat = rpc_call(l.rpc, device_write, (xdrproc_t)xdr_Device_WriteParms, &parms,
                                       (xdrproc_t)xdr_Device_WriteResp, &resp, timeout + RPC_MARGIN_MS);
        if (stat != RPC_SUCCESS) return rpc_failure(stat, "device_write", why);
        if (resp.error != 0) return device_failure(resp.error, "device_write", why);
        if (resp.size > piece) {
            why = "device_write: the instrument took more bytes than were sent";
            return VI_ERROR_IO;
        }
        *written += resp.size;
        if (resp.size == 0 && remaining_ms(deadline) == 0) {
            why = "device_write: the instrument took nothing within the time-out";
            return VI_ERROR_TMO;
        }
    } while (*written < size);
    return VI_SUCCESS;
}

ViStatus vxi11_read(void* link, ViByte* buffer, size_t count, int termChar, Deadline deadline, size_t* received,
                    std::string& why)
{
    Vxi11Link& l = *static_cast<Vxi11Link*>(link);
    *received = 0;
    for (bool first = true;; first = false) {
        unsigned timeout = remaining_ms(deadline);
        if (timeout == 0 && !first) {
            why = "device_read: the reply did not end within the time-out";
            return VI_ERROR_TMO;
        }
        u_long wanted = u_long(std::min<size_t>(count - *received, 0x7FFFFFFF));
        Device_ReadParms parms{l.lid, wanted, timeout, 0, termChar >= 0 ? VXI11_FLAG_TERMCHRSET : 0,
                               char(termChar >= 0 ? termChar : 0)};
        BoundedReadResp bounded{{}, u_int(wanted)};
        enum clnt_stat stat = rpc_call(l.rpc, device_read, (xdrproc_t)xdr_Device_ReadParms, &parms,
                                       (xdrproc_t)xdr_bounded_read_resp, &bounded, timeout + RPC_MARGIN_MS,
                                       wanted + REPLY_OVERHEAD);
        Device_ReadResp& resp = bounded.resp;
        ViStatus status = VI_SUCCESS;
        bool done = true;
        if (stat != RPC_SUCCESS) {
            status = rpc_failure(stat, "device_read", why);
        } else if (resp.error != 0) {
            status = device_failure(resp.error, "device_read", why);
        } else {
            memcpy(buffer + *received, resp.data.data_val, resp.data.data_len);
            *received += resp.data.data_len;
            done = vxi11_read_complete(resp.reason, *received, count, &status);
        }
        xdr_free((xdrproc_t)xdr_Device_ReadResp, reinterpret_cast<char*>(&resp));
        if (done) return status;
    }
}

ViStatus vxi11_clear(void* link, Deadline deadline, std::string& why)
{
    Vxi11Link& l = *static_cast<Vxi11Link*>(link);
    unsigned timeout = remaining_ms(deadline);
    Device_GenericParms parms{l.lid, 0, 0, timeout};
    Device_Error resp{};
    enum clnt_stat stat = rpc_call(l.rpc, device_clear, (xdrproc_t)xdr_Device_GenericParms, &parms,
                                   (xdrproc_t)xdr_Device_Error, &resp, timeout + RPC_MARGIN_MS);
    if (stat != RPC_SUCCESS) return rpc_failure(stat, "device_clear", why);
    if (resp.error != 0) return device_failure(resp.error, "device_clear", why);
    return VI_SUCCESS;
}

void vxi11_close(void* link)
{
    Vxi11Link* l = static_cast<Vxi11Link*>(link);
    Device_Error resp{};
    rpc_call(l->rpc, destroy_link, (xdrproc_t)xdr_Device_Link, &l->lid, (xdrproc_t)xdr_Device_Error, &resp,
             CLOSE_TIMEOUT_MS);
    rpc_disconnect(l->rpc);
    delete l;
}

}  // namespace

const Transport vxi11Transport = {vxi11_open, vxi11_configure, vxi11_write, nullptr, vxi11_read,
                                  vxi11_clear, vxi11_close, LateReplyRemedy::NEW_CONNECTION_AND_CLEAR};
