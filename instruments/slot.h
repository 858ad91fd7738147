// What every instrument's commands share: the connected test, one formatted
// write to a slot, one query of a slot into a reply buffer.
#pragma once

#include "model/bench.h"

// A reply is read into this many bytes and used as text ending after the
// bytes received; the last byte is kept for the terminator.
constexpr int REPLY_SIZE = 1024;
using Reply = char[REPLY_SIZE];

// True when the slot's connection succeeded (connected is exactly 1).
bool slot_connected(int slotIndex);

// Formats one command into a fixed buffer and writes it to the slot, with no
// terminator added. Does nothing unless the slot is connected. The write
// status is returned; callers ignore it. The first failed exchange with a
// slot logs "   ERROR <SLOT> <the driver's text>"; the failures after it are
// not logged again until the slot has worked once more.
int send_command(int slotIndex, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the value is finite; otherwise logs "   ERROR <what>(<value>) not
// sent" and gives false: no instrument is ever sent "INF" or "NAN".
bool value_sendable(const char* what, double value);

// Sends a query and reads the answer into reply, always terminated. A slot
// that is not connected sends nothing and leaves reply empty.
int query_slot(int slotIndex, const char* command, Reply& reply);
