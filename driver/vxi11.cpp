// TCPIPb::host[::device]::INSTR: VXI-11 over ONC RPC. The portmapper on the
// host (TCP port 111) gives the core channel's port; create_link opens the
// device; device_write marks the last piece with END; device_read returns
// pieces whose reason bits say where the message ends.
#include <rpc/rpc.h>
// After rpc.h, which defines what it needs.
#include <rpc/pmap_prot.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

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

struct Vxi11Link {
    CLIENT* client;
    Device_Link lid;
    size_t maxRecvSize;
};

std::atomic<long> nextClientId{1};

timeval as_timeval(unsigned milliseconds) { return timeval{time_t(milliseconds / 1000), suseconds_t(milliseconds % 1000) * 1000}; }

// An RPC client on a fresh connection; writes to it are bounded by the time-out too.
CLIENT* rpc_client(const sockaddr_in& address, rpcprog_t program, rpcvers_t version, Deadline deadline,
                   std::string& why)
{
    int fd = connect_tcp(address, deadline, why);
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval sendTimeout = as_timeval(std::max(remaining_ms(deadline), 1u));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    sockaddr_in peer = address;
    netbuf server{sizeof peer, sizeof peer, &peer};
    CLIENT* client = clnt_vc_create(fd, &server, program, version, 0, 0);
    if (!client) {
        why = "cannot start an RPC client on " + address_text(address);
        close(fd);
        return nullptr;
    }
    clnt_control(client, CLSET_FD_CLOSE, nullptr);
    return client;
}

// The RPC library writes with write(), which raises SIGPIPE on a connection the
// instrument has closed, and holds every signal back until the call returns.
// SIGPIPE stays held back past that and is discarded, so a lost instrument
// fails the call instead of ending the program. Only a failed write raises it:
// after a call that succeeded there is nothing to discard. A SIGPIPE the
// thread was already holding back is left to it.
class QuietSigpipe {
public:
    QuietSigpipe()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    ~QuietSigpipe() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    void discard_after(enum clnt_stat stat)
    {
        if (stat == RPC_SUCCESS || sigismember(&saved_, SIGPIPE)) return;
        timespec zero{};
        while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
        }
    }

private:
    sigset_t pipe_;
    sigset_t saved_;
};

// The call waits `waitMs` for its reply. The wait goes with each call: the
// client's own time-out is never set (CLSET_TIMEOUT), as that would make
// the library ignore the wait of every later call.
enum clnt_stat rpc_call(CLIENT* client, rpcproc_t procedure, xdrproc_t encode, void* arguments, xdrproc_t decode,
                        void* result, unsigned waitMs)
{
    QuietSigpipe quiet;
    const enum clnt_stat stat = clnt_call(client, procedure, encode, static_cast<caddr_t>(arguments), decode,
                                          static_cast<caddr_t>(result), as_timeval(waitMs));
    quiet.discard_after(stat);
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
    CLIENT* client = rpc_client(address, PMAPPROG, PMAPVERS, deadline, why);
    if (!client) {
        why = "no portmapper: " + why;
        return 0;
    }
    pmap query{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
    u_long port = 0;
    enum clnt_stat stat = rpc_call(client, PMAPPROC_GETPORT, (xdrproc_t)xdr_pmap, &query, (xdrproc_t)xdr_u_long,
                                   &port, std::max(remaining_ms(deadline), 1u));
    clnt_destroy(client);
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
    CLIENT* client = rpc_client(address, DEVICE_CORE, DEVICE_CORE_VERSION, deadline, why);
    if (!client) return VI_ERROR_RSRC_NFOUND;

    Create_LinkParms parms{nextClientId++, false, 0, const_cast<char*>(name.device.c_str())};
    Create_LinkResp resp{};
    enum clnt_stat stat = rpc_call(client, create_link, (xdrproc_t)xdr_Create_LinkParms, &parms,
                                   (xdrproc_t)xdr_Create_LinkResp, &resp, std::max(remaining_ms(deadline), 1u));
    if (stat != RPC_SUCCESS || resp.error != 0) {
        if (stat != RPC_SUCCESS)
            rpc_failure(stat, "create_link", why);
        else
            why = "the instrument refused a link to " + name.device + " (error " + std::to_string(resp.error) + ")";
        clnt_destroy(client);
        return VI_ERROR_RSRC_NFOUND;
    }
    // VXI-11 guarantees at least 1024 bytes per write.
    size_t maxRecv = resp.maxRecvSize >= 1024 ? resp.maxRecvSize : 1024;
    *link = new Vxi11Link{client, resp.lid, maxRecv};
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
        enum clnt_stat stat = rpc_call(l.client, device_write, (xdrproc_t)xdr_Device_WriteParms, &parms,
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
        enum clnt_stat stat = rpc_call(l.client, device_read, (xdrproc_t)xdr_Device_ReadParms, &parms,
                                       (xdrproc_t)xdr_bounded_read_resp, &bounded, timeout + RPC_MARGIN_MS);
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
    enum clnt_stat stat = rpc_call(l.client, device_clear, (xdrproc_t)xdr_Device_GenericParms, &parms,
                                   (xdrproc_t)xdr_Device_Error, &resp, timeout + RPC_MARGIN_MS);
    if (stat != RPC_SUCCESS) return rpc_failure(stat, "device_clear", why);
    if (resp.error != 0) return device_failure(resp.error, "device_clear", why);
    return VI_SUCCESS;
}

void vxi11_close(void* link)
{
    Vxi11Link* l = static_cast<Vxi11Link*>(link);
    Device_Error resp{};
    rpc_call(l->client, destroy_link, (xdrproc_t)xdr_Device_Link, &l->lid, (xdrproc_t)xdr_Device_Error, &resp,
             CLOSE_TIMEOUT_MS);
    clnt_destroy(l->client);
    delete l;
}

}  // namespace

const Transport vxi11Transport = {vxi11_open, vxi11_configure, vxi11_write, nullptr, vxi11_read,
                                  vxi11_clear, vxi11_close, LateReplyRemedy::NEW_CONNECTION_AND_CLEAR};
