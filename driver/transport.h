// The one interface every transport of the I/O layer offers, and the clock
// all its waits are measured against. One transport per resource kind, one
// file each: serial.cpp, socket.cpp, vxi11.cpp, usbtmc.cpp, gpib.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <termios.h>

#include "driver/resource_name.h"
#include "driver/visatype.h"

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

Deadline deadline_after(unsigned milliseconds);
// Milliseconds left before the deadline, 0 once it has passed.
unsigned remaining_ms(Deadline deadline);

// The settings of an I/O session, as its attributes hold them.
struct IoSettings {
    unsigned timeoutMs = 2000;
    ViByte termChar = '\n';
    bool termCharEnabled = false;  // reads end at termChar
    bool sendEnd = true;           // writes mark the end of the message
    int endIn = VI_ASRL_END_TERMCHAR;
    int endOut = VI_ASRL_END_NONE;
    unsigned baud = 9600;
    int dataBits = 8;
    int parity = VI_ASRL_PAR_NONE;
    int stopBits = VI_ASRL_STOP_ONE;
    int flow = VI_ASRL_FLOW_NONE;
    unsigned readBufSize = 4096;
    unsigned writeBufSize = 4096;
    int readBufMode = VI_FLUSH_WHEN_FULL;
    int writeBufMode = VI_FLUSH_WHEN_FULL;
};

// After a read that timed out or stopped at its count, the rest of that reply
// may still be received, in flight, or not even sent. How a transport makes
// sure it never reaches the read of a later query:
enum class LateReplyRemedy {
    // A serial line cannot be told to forget: the reply is read to its
    // terminator and dropped, waiting up to one time-out after the failed
    // read; whatever else has arrived by then is dropped with it.
    WAIT_OUT,
    // The reply belongs to the connection that asked for it: a new
    // connection is opened (the old one closed first, for instruments that
    // take one at a time), so the reply dies with the old one however late.
    NEW_CONNECTION,
    // VXI-11: a new link as above, then device clear, for an instrument
    // whose output queue is shared by its links.
    NEW_CONNECTION_AND_CLEAR,
    // USBTMC and GPIB: device clear empties the output queue and aborts the
    // query in progress.
    DEVICE_CLEAR,
};

// A transport either is a byte pipe (receive: the layer finds where each
// message ends) or carries messages itself (read: the bus says where a
// message ends). Every call fails with a VISA status and says why in `why`.
struct Transport {
    ViStatus (*open)(const ResourceName& name, Deadline deadline, void** link, std::string& why);
    // Applies the settings; VI_ERROR_NSUP_ATTR_STATE for a value the port cannot take.
    ViStatus (*configure)(void* link, const IoSettings& settings, std::string& why);
    // Sends the bytes; `end` asks the bus to mark them as the end of a message.
    ViStatus (*write)(void* link, const ViByte* data, size_t size, bool end, Deadline deadline, size_t* written,
                      std::string& why);
    // Byte pipes: whatever has arrived, at least one byte, at most `capacity`.
    ViStatus (*receive)(void* link, ViByte* buffer, size_t capacity, Deadline deadline, size_t* received,
                        std::string& why);
    // Message transports: one message or its first `count` bytes; termChar < 0 for none.
    // VI_SUCCESS at the end of the message, VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT.
    ViStatus (*read)(void* link, ViByte* buffer, size_t count, int termChar, Deadline deadline, size_t* received,
                     std::string& why);
    ViStatus (*clear)(void* link, Deadline deadline, std::string& why);
    void (*close)(void* link);
    LateReplyRemedy lateReply;
    // True when the instrument has closed the connection; null where a
    // transport cannot tell without an exchange.
    bool (*peer_closed)(void* link) = nullptr;
    // The connection's file descriptor, for the fatal-error path; null where
    // a message needs more than bytes written on one descriptor.
    int (*descriptor)(void* link) = nullptr;
};

extern const Transport serialTransport;
// Puts serial settings into a termios record; false with the reason for a
// value the port cannot take.
bool serial_termios(const IoSettings& settings, termios& line, std::string& why);
extern const Transport socketTransport;
extern const Transport vxi11Transport;
extern const Transport usbtmcTransport;
extern const Transport gpibTransport;
