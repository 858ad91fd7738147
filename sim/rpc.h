// ONC RPC as the VXI-11 core channel and the portmapper need it: record
// marking on TCP, the call header, accepted and refused replies, and XDR
// coding of the rpcgen-made argument and result records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rpc/rpc.h>

namespace sim {

enum class AcceptStat : uint32_t { Success = 0, ProgUnavail = 1, ProgMismatch = 2, ProcUnavail = 3, GarbageArgs = 4 };

struct RpcCall {
    uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
    std::string_view args;  // the XDR-coded arguments
};

constexpr std::size_t maxRpcRecord = 4 << 20;

std::optional<RpcCall> parse_rpc_call(std::string_view message);
std::string rpc_reply(uint32_t xid, AcceptStat stat, std::string_view results = {});
std::string rpc_version_mismatch(uint32_t xid, uint32_t low, uint32_t high);

// Takes the next complete record off the front of a TCP byte stream into record;
// false while incomplete. tooLarge is set for a record past maxRpcRecord.
bool take_record(std::string& stream, std::string& record, bool& tooLarge);
std::string mark_record(std::string_view record);

std::string xdr_u32(uint32_t value);
bool xdr_decode(std::string_view data, xdrproc_t proc, void* value);
std::string xdr_encode(xdrproc_t proc, void* value, std::size_t capacity);

}  // namespace sim
