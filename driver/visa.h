// The VISA-style I/O layer for Linux: sessions on instrument resources, the
// attributes the driver sets, write, read with a deadline, device clear,
// close. Resource names choose the transport (driver/transport.h). No Qt.
#pragma once

#include <termios.h>

#include <string>

#include "driver/visatype.h"

// The one resource manager; sessions are opened through it.
ViStatus visa_open_default_rm(ViSession* rm);
// Opens a resource by name. The connection itself never waits longer than
// VISA_OPEN_TIMEOUT_MS, so an absent instrument fails quickly. The session
// holds the resource's lock (driver/resource_lock.h) from before the
// connection to its close: a resource another program holds fails at once
// with VI_ERROR_RSRC_LOCKED, naming the holder, and nothing is sent. The
// access mode and open time-out (lock waits) are accepted and unused.
ViStatus visa_open(ViSession rm, ViConstRsrc name, ViUInt32 accessMode, ViUInt32 openTimeout, ViSession* vi);
// The name a session was opened with and the descriptor of its resource
// lock (-1 when none): what a watchdog process needs to take over.
bool visa_resource_of(ViSession vi, std::string& name, int& lockDescriptor);
ViStatus visa_set_attribute(ViSession vi, ViAttr attribute, ViAttrState value);
ViStatus visa_get_attribute(ViSession vi, ViAttr attribute, ViAttrState* value);
// Sets the formatted-I/O buffer sizes (mask VI_READ_BUF | VI_WRITE_BUF).
ViStatus visa_set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size);
// Sends one message. On a byte stream that has no end-of-message signal
// (raw socket; serial with END_OUT termchar) the termination character follows.
// After a read that timed out or stopped at its count, the rest of that reply
// is dropped first, however late it comes (LateReplyRemedy in transport.h):
// a query never gets an earlier query's answer. Reads in between still get it.
ViStatus visa_write(ViSession vi, const ViByte* data, ViUInt32 count, ViUInt32* written);
// Reads one message or its first `count` bytes within the time-out:
// VI_SUCCESS (end of message), VI_SUCCESS_TERM_CHAR (kept in the data),
// VI_SUCCESS_MAX_CNT, or an error with the bytes read so far in `received`.
ViStatus visa_read(ViSession vi, ViByte* buffer, ViUInt32 count, ViUInt32* received);
// Formats a message and writes it.
ViStatus visa_printf(ViSession vi, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The line settings a serial session applies to its port, as a termios
// record. A pseudo-terminal keeps only some of them (always 8 bits, no
// parity), so this is where the others can be read back.
ViStatus visa_serial_line(ViSession vi, termios* line);
// Device clear; also forgets reply bytes received and not yet read.
ViStatus visa_clear(ViSession vi);
ViStatus visa_close(ViSession vi);
// Why the last failed call of this thread failed, in words.
const char* visa_last_error();

enum { VISA_OPEN_TIMEOUT_MS = 500 };
