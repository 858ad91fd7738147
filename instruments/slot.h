// What every instrument's commands share: the connected test, one formatted
// write to a slot, one query of a slot into a reply buffer.
#pragma once

#include <cstddef>
#include <string>

#include "model/bench.h"

// A reply is read into this many bytes and used as text ending after the
// bytes received; the last byte is kept for the terminator.
constexpr int REPLY_SIZE = 1024;
using Reply = char[REPLY_SIZE];
// A command is formatted into this many bytes, its terminating NUL included.
constexpr int COMMAND_SIZE = 512;

// True when the slot's connection succeeded (connected is exactly 1).
bool slot_connected(int slotIndex);

// Formats one command into a fixed buffer and writes it to the slot, with no
// terminator added. Does nothing unless the slot is connected. The write
// status is returned. The first failed exchange with a slot logs
// "   ERROR <SLOT> <the driver's text>"; the failures after it are not logged
// again until the slot has worked once more. A write that failed (the driver
// has already sent it again on a new connection where the transport allows)
// is kept as the slot's lost command until take_lost_command asks for it.
int send_command(int slotIndex, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the value is finite; otherwise logs "   ERROR <what>(<value>) not
// sent" and gives false: no instrument is ever sent "INF" or "NAN".
bool value_sendable(const char* what, double value);

// Sends a query and reads the answer into reply, always terminated. A slot
// that is not connected sends nothing and leaves reply empty.
int query_slot(int slotIndex, const char* command, Reply& reply);
// The reply as one line of printable text for a log line.
std::string printable_reply(const char* reply);

// The first command written to the slot that did not go out since the last
// call, as "<command>" not sent; false when every one went out. Clears it.
bool take_lost_command(int slotIndex, std::string& what);
