/*
 * Splits a byte stream into messages. read_stream_message first drains bytes held in the carry
 * buffer, then refills that buffer from the receive function and drains it again, so bytes past
 * the termination character stay behind for the next read. The carry buffer is the only state kept
 * between calls, and discard_carry empties it. vxi11_read_complete makes the same decision for one
 * VXI-11 piece, using the reason bits that piece reports.
 */
#include "driver/framing.h"

#include <cstring>

// Setting both indices to 0 marks the buffer empty. take_carried does this as soon as the carried
// bytes run out.
void discard_carry(CarryBuffer& carry) { carry.start = carry.end = 0; }

namespace {

// Moves carried bytes into the message; true when the termination character was among them.
bool take_carried(CarryBuffer& carry, ViByte* out, size_t count, int termChar, size_t& received)
{
    size_t available = carry.end - carry.start;
    size_t wanted = count - received;
    // The take is bounded by the bytes carried and by the room left in the output. For example, 10
    // carried bytes, count 8 and received 3 give a take of 5.
    size_t take = available < wanted ? available : wanted;
    const ViByte* from = carry.bytes + carry.start;
    bool ended = false;
    if (termChar >= 0) {
        if (const void* at = memchr(from, termChar, take)) {
            // The take stops just after the terminator, so the terminator is kept in the message.
            // A terminator at offset 2 gives a take of 3, and the bytes after it stay carried.
            take = size_t(static_cast<const ViByte*>(at) - from) + 1;
            ended = true;
        }
    }
    memcpy(out + received, from, take);
    received += take;
    carry.start += take;
    if (carry.start == carry.end) discard_carry(carry);
    return ended;
}

}  // namespace

ViStatus read_stream_message(CarryBuffer& carry, ReceiveFunction receive, void* link, ViByte* out, size_t count,
                             int termChar, Deadline deadline, size_t* received, std::string& why)
{
    *received = 0;
    for (;;) {
        // Carried bytes are used before any receive, so a terminator left over from an earlier
        // read ends this read without touching the pipe. A count of 0 returns VI_SUCCESS_MAX_CNT
        // with nothing read.
        if (take_carried(carry, out, count, termChar, *received)) return VI_SUCCESS_TERM_CHAR;
        if (*received == count) return VI_SUCCESS_MAX_CNT;
        size_t got = 0;
        ViStatus status = receive(link, carry.bytes, CarryBuffer::CAPACITY, deadline, &got, why);
        if (status < 0) return status;
        carry.start = 0;
        // The reported size is clamped to the capacity, so end never passes the buffer.
        carry.end = got <= CarryBuffer::CAPACITY ? got : CarryBuffer::CAPACITY;
    }
}

bool vxi11_read_complete(long reason, size_t received, size_t count, ViStatus* completion)
{
    // END is tested before CHR, and both before the count, so a piece with several reasons reports
    // VI_SUCCESS.
    if (reason & VXI11_REASON_END) {
        *completion = VI_SUCCESS;
        return true;
    }
    if (reason & VXI11_REASON_CHR) {
        *completion = VI_SUCCESS_TERM_CHAR;
        return true;
    }
    if (received >= count) {
        *completion = VI_SUCCESS_MAX_CNT;
        return true;
    }
    return false;
}
