// Instrument replies: a byte stream cut into arbitrary pieces must frame the
// same way however it is cut, and a VXI-11 read reply of any content must
// decode within its limit or fail.
#include <rpc/rpc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/framing.h"
#include "driver/vxi11_client.h"

namespace {

// The input fed to the framer in pieces: receive_piece copies from offset at and advances it, and
// reports a time-out once at reaches size.
struct Pipe {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t piece;
};

ViStatus receive_piece(void* link, ViByte* buffer, size_t capacity, Deadline, size_t* received, std::string& why)
{
    Pipe& pipe = *static_cast<Pipe*>(link);
    if (pipe.at == pipe.size) {
        why = "end of input";
        return VI_ERROR_TMO;
    }
    // For example, piece 7, capacity 4 and 10 bytes left hand over 4.
    size_t n = std::min({pipe.piece, capacity, pipe.size - pipe.at});
    memcpy(buffer, pipe.data + pipe.at, n);
    pipe.at += n;
    *received = n;
    return VI_SUCCESS;
}

void check_stream(const uint8_t* data, size_t size, size_t count, int termChar, size_t piece)
{
    // Static, so it persists across calls; discarding it first keeps bytes of an earlier input or
    // of the other cut out of this run.
    static CarryBuffer carry;
    discard_carry(carry);
    Pipe pipe{data, size, 0, piece};
    // The guard byte 0xA5 one past count catches any write beyond the requested count.
    std::vector<ViByte> out(count + 1, 0xA5);
    size_t received = 0;
    std::string why;
    ViStatus status = read_stream_message(carry, receive_piece, &pipe, out.data(), count, termChar, Deadline{},
                                          &received, why);
    if (received > count || out[count] != 0xA5) __builtin_trap();
    if (status == VI_SUCCESS_TERM_CHAR && (received == 0 || out[received - 1] != termChar)) __builtin_trap();
    if (termChar >= 0 && received > 1 && memchr(out.data(), termChar, received - 1)) __builtin_trap();
    if (status == VI_SUCCESS_MAX_CNT && received != count) __builtin_trap();
    // Framing does not depend on how the stream was cut.
    if (received > size || memcmp(out.data(), data, received) != 0) __builtin_trap();
}

void check_vxi11_reply(const uint8_t* data, size_t size, u_int limit)
{
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), u_int(size), XDR_DECODE);
    BoundedReadResp bounded{{}, limit};
    if (xdr_bounded_read_resp(&xdrs, &bounded)) {
        if (bounded.resp.data.data_len > limit) __builtin_trap();
        ViStatus completion;
        vxi11_read_complete(bounded.resp.reason, bounded.resp.data.data_len, limit, &completion);
    }
    // Called whether or not decoding succeeded, so a partly decoded reply is released too.
    xdr_free((xdrproc_t)xdr_Device_ReadResp, reinterpret_cast<char*>(&bounded.resp));
    xdr_destroy(&xdrs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    // For example, bytes 2 and 40 give 2*32 + 40%32 = 72.
    size_t count = data[0] * 32u + data[1] % 32u;  // 0 to 8191, beyond the carry buffer
    // A set top bit means no terminator; otherwise the terminator is a byte from 0 to 127.
    int termChar = data[2] & 0x80 ? -1 : data[2];
    size_t piece = data[3] % 64 + 1;
    data += 4;
    size -= 4;
    check_stream(data, size, count, termChar, piece);
    // The same input again in pieces larger than most inputs, so both cuts must frame the same
    // bytes.
    check_stream(data, size, count, termChar, 4096);
    check_vxi11_reply(data, size, u_int(count));
    return 0;
}
