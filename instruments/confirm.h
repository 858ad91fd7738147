// A profile's confirming query: whether a supply, a load or a generator holds
// the settings it was sent, asked the way its profile says (its own
// time-out, reply and tolerance). The built-in profiles have none: their
// instruments are judged by what the power meter reads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

enum class Confirmation {
    Confirmed,  // every value is the one sent, or there is nothing to ask (no query, not connected, unanswered at connection)
    NoAnswer,   // the query timed out: the instrument takes bytes but does not answer
    Failed,     // the exchange failed otherwise (lost connection), or a command did not go out
    Differs,    // it answered with other values, or with fewer
};
struct ConfirmResult {
    Confirmation confirmation = Confirmation::Confirmed;
    std::string why;  // for the log line: what was asked and what came back
    double held[4] = {};  // the values answered, with Differs
};
// Asks the slot's confirming query and compares the answer with the values
// sent, in the order the confirmation answers them (profile.h).
ConfirmResult confirm_settings(int slotIndex, const double* sent, size_t count);

// Whether a set-point reached its instrument, and if not what failed.
struct Delivery {
    bool delivered = true;
    std::string why;
};
// Sends a set-point (`send`), then confirms it; when the answer differs or
// the exchange failed, sends it once more (a broken connection has been
// replaced by then) and confirms again. A query that times out is not tried
// again: an instrument that does not answer would only delay the stop. A
// value held twice below the one sent, the same both times and not the
// previous set-point's, is the instrument's own limit: logged as a clamp
// ("   <SLOT> <quantity> <sent> sent, <held> held: clamped at the
// instrument's own limit", once per value), and delivered.
Delivery deliver_confirmed(int slotIndex, const double (&sent)[3], const std::function<void()>& send);

// At connection, after the profile was chosen: asks the confirming query once.
// An instrument that does not answer it is named in the log
// ("   <SLOT> does not answer its confirmation <query>: its set-points are
// checked by the power meter alone") and is not asked again until it connects anew.
void check_confirmation_answered(int slotIndex);
