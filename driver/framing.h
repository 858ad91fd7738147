// Where a reply ends. A byte pipe delivers bytes in whatever pieces the
// system hands over; a message ends at the termination character (kept in
// the data) or at the count, never at the end of one piece. VXI-11 replies
// say themselves why a piece ends (the reason bits).
#pragma once

#include <cstddef>
#include <string>

#include "driver/transport.h"

// Bytes received past the end of the message being read, kept for the next read.
struct CarryBuffer {
    static constexpr size_t CAPACITY = 4096;
    ViByte bytes[CAPACITY];
    size_t start = 0;
    size_t end = 0;
};

using ReceiveFunction = ViStatus (*)(void* link, ViByte* buffer, size_t capacity, Deadline deadline,
                                     size_t* received, std::string& why);

// Reads one message of at most `count` bytes; termChar < 0 reads to the count.
// VI_SUCCESS_TERM_CHAR or VI_SUCCESS_MAX_CNT, or the pipe's error with the
// bytes read so far in `received`.
ViStatus read_stream_message(CarryBuffer& carry, ReceiveFunction receive, void* link, ViByte* out, size_t count,
                             int termChar, Deadline deadline, size_t* received, std::string& why);

// Forgets what was received and not yet read.
void discard_carry(CarryBuffer& carry);

// VXI-11 device_read reason bits.
constexpr long VXI11_REASON_REQCNT = 1;
constexpr long VXI11_REASON_CHR = 2;
constexpr long VXI11_REASON_END = 4;

// After a piece of a VXI-11 read: true when the read is over, with its completion code.
bool vxi11_read_complete(long reason, size_t received, size_t count, ViStatus* completion);
