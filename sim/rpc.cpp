/*
 * Implements the ONC RPC wire pieces that the portmapper and the VXI-11 core channel share.
 * take_record pulls one record off a TCP byte stream, and parse_rpc_call splits its call header
 * from the argument bytes. A handler answers with rpc_reply or rpc_version_mismatch, and
 * mark_record frames the answer for TCP. xdr_decode and xdr_encode run rpcgen routines over memory
 * buffers.
 */
#include "sim/rpc.h"

#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace sim {

namespace {

constexpr uint32_t rpcVersion = 2;
constexpr uint32_t lastFragment = 0x80000000u;

struct Reader {
    std::string_view data;
    std::size_t pos = 0;

    std::optional<uint32_t> u32()
    {
        // On a short read pos stays put and nothing is returned, so every later read fails too.
        if (pos + 4 > data.size())
            return std::nullopt;
        uint32_t net;
        std::memcpy(&net, data.data() + pos, 4);
        pos += 4;
        return ntohl(net);
    }
    bool skip_opaque_auth()
    {
        auto flavor = u32();
        auto length = u32();
        // Skips a flavor word, a length word and the body padded to four bytes, so length 5 skips
        // 8 bytes. Bodies over 400 bytes are refused, and the result is false when the padded body
        // runs past the data.
        if (!flavor || !length || *length > 400)
            return false;
        pos += (*length + 3) & ~3u;
        return pos <= data.size();
    }
};

}  // namespace

std::string xdr_u32(uint32_t value)
{
    uint32_t net = htonl(value);
    return std::string(reinterpret_cast<const char*>(&net), 4);
}

std::optional<RpcCall> parse_rpc_call(std::string_view message)
{
    Reader in{message};
    RpcCall call;
    auto xid = in.u32(), type = in.u32(), version = in.u32();
    auto prog = in.u32(), vers = in.u32(), proc = in.u32();
    // Fields are read in order, so a present proc proves the five words before it are present;
    // type 0 is CALL.
    if (!proc || *type != 0)
        return std::nullopt;
    if (!in.skip_opaque_auth() || !in.skip_opaque_auth())
        return std::nullopt;
    // args is a view into message and is valid only while message is.
    call = {*xid, *prog, *vers, *proc, message.substr(in.pos)};
    if (*version != rpcVersion)
        call.prog = 0;  // answered as an unknown program; no client speaks anything else
    return call;
}

std::string rpc_reply(uint32_t xid, AcceptStat stat, std::string_view results)
{
    // xid, REPLY, MSG_ACCEPTED, null verifier, accept status, results
    std::string reply = xdr_u32(xid) + xdr_u32(1) + xdr_u32(0) + xdr_u32(0) + xdr_u32(0) +
                        xdr_u32(static_cast<uint32_t>(stat));
    reply += results;
    return reply;
}

std::string rpc_version_mismatch(uint32_t xid, uint32_t low, uint32_t high)
{
    return rpc_reply(xid, AcceptStat::ProgMismatch, xdr_u32(low) + xdr_u32(high));
}

bool take_record(std::string& stream, std::string& record, bool& tooLarge)
{
    std::size_t pos = 0;
    std::string assembled;
    while (pos + 4 <= stream.size()) {
        uint32_t net;
        std::memcpy(&net, stream.data() + pos, 4);
        const uint32_t header = ntohl(net);
        const std::size_t length = header & ~lastFragment;
        // Each fragment's header holds its length in the low 31 bits and the last-fragment flag in
        // the top bit. The size limit is checked on the declared length, before the fragment's
        // bytes have arrived.
        if (assembled.size() + length > maxRpcRecord) {
            tooLarge = true;
            return false;
        }
        if (pos + 4 + length > stream.size())
            return false;
        assembled.append(stream, pos + 4, length);
        pos += 4 + length;
        if (header & lastFragment) {
            record = std::move(assembled);
            // The stream is cut only once a last fragment is complete, so a partial record is
            // scanned again from the start on the next call. Example: header 0x80000008 followed
            // by 8 bytes yields an 8-byte record and removes 12 bytes.
            stream.erase(0, pos);
            return true;
        }
    }
    return false;
}

std::string mark_record(std::string_view record)
{
    // The whole record goes out as one last fragment, so a 20-byte reply gets the header
    // 0x80000014.
    return xdr_u32(lastFragment | static_cast<uint32_t>(record.size())) + std::string(record);
}

bool xdr_decode(std::string_view data, xdrproc_t proc, void* value)
{
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char*>(data.data()), static_cast<u_int>(data.size()), XDR_DECODE);
    bool ok = proc(&xdrs, value);
    xdr_destroy(&xdrs);
    return ok;
}

std::string xdr_encode(xdrproc_t proc, void* value, std::size_t capacity)
{
    std::vector<char> buffer(capacity);
    XDR xdrs;
    xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
    std::string out;
    // An encoding that does not fit in capacity fails and yields an empty string; otherwise the
    // buffer is cut at xdr_getpos.
    if (proc(&xdrs, value))
        out.assign(buffer.data(), xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    return out;
}

}  // namespace sim
