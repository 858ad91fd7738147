// What every instrument's commands share: the connected test, one formatted
// write to a slot, one query of a slot into a reply buffer.
#pragma once

#include <cstddef>
#include <functional>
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

// The first command written to the slot that did not go out since the last
// call, as "<command>" not sent; false when every one went out. Clears it.
bool take_lost_command(int slotIndex, std::string& what);

// Whether an instrument holds the settings it was sent, from one query.
enum class Confirmation {
    Confirmed,  // every value in the answer is the one sent (or the slot is not connected)
    NoAnswer,   // the query timed out: the instrument takes bytes but does not answer
    Failed,     // the exchange failed otherwise (lost connection), or a command did not go out
    Differs,    // it answered with other values, or with fewer
};
struct ConfirmResult {
    Confirmation confirmation = Confirmation::Confirmed;
    std::string why;  // for the log line: what was asked and what came back
};
// Sends the query and compares its answer, values separated by ';' or ','
// (ON and OFF read as 1 and 0), with the values sent, within the rounding of
// the commands' formats.
ConfirmResult confirm_settings(int slotIndex, const char* query, const double* sent, size_t count);

// Whether a set-point reached its instrument, and if not what failed.
struct Delivery {
    bool delivered = true;
    std::string why;
};
// Sends a set-point (`send`), then confirms it with the query; when the answer
// differs or the exchange failed, sends it once more (a broken connection has
// been replaced by then) and confirms again. A query that times out is not
// tried again: an instrument that does not answer would only delay the stop.
Delivery deliver_confirmed(int slotIndex, const char* query, const double (&sent)[3], const std::function<void()>& send);
