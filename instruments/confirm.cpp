#include "instruments/confirm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/inst.h"
#include "instruments/profile.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/log.h"

namespace {

constexpr size_t MOST_VALUES = 4;

// Slots whose instrument did not answer its confirmation at connection.
bool unanswered[SLOT_COUNT];
// The values last delivered to each slot, and the last clamp logged.
double previousSent[SLOT_COUNT][MOST_VALUES];
std::string lastClamp[SLOT_COUNT];

bool asks_confirmation(int slotIndex)
{
    return slot_connected(slotIndex) && !unanswered[slotIndex] &&
           slot_profile(slotIndex).commands[size_t(Operation::Confirm)].present;
}

bool same_setting(const ConfirmReply& reply, double held, double sent)
{
    return std::fabs(held - sent) <= reply.relativePercent / 100 * std::fabs(sent) + reply.absolute;
}

// The confirming query under the profile's own time-out, when it gives one.
int query_confirmation(int slotIndex, const std::string& query, Reply& reply)
{
    const ConfirmReply& confirm = slot_profile(slotIndex).confirm;
    const ViSession session = benchConfig.instruments[slotIndex].session;
    ViUInt32 usual = 0;
    const bool ownTimeout =
        confirm.timeoutSeconds > 0 && inst_SetIoTimeout(session, ViUInt32(confirm.timeoutSeconds * 1000), &usual) >= 0;
    const int status = query_slot(slotIndex, query.c_str(), reply);
    if (ownTimeout) inst_SetIoTimeout(session, usual, nullptr);
    return status;
}

const char* const sourceQuantities[] = {"current", "voltage", "output"};  // a supply's order
const char* const loadQuantities[] = {"voltage", "current", "input"};

// A value held twice the same, short of the one sent on its own side of 0,
// and not the previous set-point's (which a lost command leaves): the
// instrument's own limit.
bool clamped(double sent, double first, double second, double previous)
{
    return first == second && first != previous && first != 0 && std::signbit(first) == std::signbit(sent) &&
           std::fabs(first) < std::fabs(sent);
}

// Logs the clamps of an answer given twice the same; false when a value
// differs otherwise (not a clamp: a lost command or a fault).
bool clamps_only(int slotIndex, const double (&sent)[3], const ConfirmResult& first, const ConfirmResult& second)
{
    const ConfirmReply& reply = slot_profile(slotIndex).confirm;
    std::string lines;
    for (size_t i = 0; i < std::size(sent); ++i) {
        if (same_setting(reply, second.held[i], sent[i])) continue;
        if (!clamped(sent[i], first.held[i], second.held[i], previousSent[slotIndex][i])) return false;
        char line[160];
        std::snprintf(line, sizeof line, "   %s %s %g sent, %g held: clamped at the instrument's own limit",
                      slotKeyNames[slotIndex], (slotIndex == POWER ? sourceQuantities : loadQuantities)[i], sent[i],
                      second.held[i]);
        lines += line;
    }
    if (lines != lastClamp[slotIndex]) save_LOG(lines.c_str());
    lastClamp[slotIndex] = lines;
    return true;
}

void remember_sent(int slotIndex, const double (&sent)[3])
{
    std::copy(std::begin(sent), std::end(sent), previousSent[slotIndex]);
}

}  // namespace

ConfirmResult confirm_settings(int slotIndex, const double* sent, size_t count)
{
    if (!slot_connected(slotIndex)) return {};
    std::string lost;
    if (take_lost_command(slotIndex, lost)) return {Confirmation::Failed, lost};
    if (!asks_confirmation(slotIndex)) return {};  // the commands went out: the meter judges the rest
    const std::string query = slot_command_text(slotIndex, Operation::Confirm);
    Reply reply;
    const int status = query_confirmation(slotIndex, query, reply);
    if (status == VI_ERROR_TMO) return {Confirmation::NoAnswer, "no answer to " + query};
    if (status < 0 || take_lost_command(slotIndex, lost))
        return {Confirmation::Failed, "exchange of " + query + " failed"};
    ConfirmResult result;
    count = std::min(count, MOST_VALUES);
    const ConfirmReply& confirm = slot_profile(slotIndex).confirm;
    const size_t answered = read_confirm_reply(confirm, reply, result.held, count);
    bool same = answered == count;
    for (size_t i = 0; same && i < count; ++i) same = same_setting(confirm, result.held[i], sent[i]);
    if (same) return {};
    result.confirmation = Confirmation::Differs;
    result.why = query + " answered \"" + printable_reply(reply) + "\"";
    return result;
}

Delivery deliver_confirmed(int slotIndex, const double (&sent)[3], const std::function<void()>& send)
{
    std::string earlier;
    take_lost_command(slotIndex, earlier);  // a loss before this set-point is not its own
    ConfirmResult first;
    for (int attempt = 0; attempt < 2; ++attempt) {
        send();
        const ConfirmResult result = confirm_settings(slotIndex, sent, std::size(sent));
        if (result.confirmation == Confirmation::Confirmed) {
            remember_sent(slotIndex, sent);
            return {};
        }
        if (result.confirmation == Confirmation::NoAnswer) return {false, result.why};
        if (attempt == 1 && first.confirmation == Confirmation::Differs &&
            result.confirmation == Confirmation::Differs && clamps_only(slotIndex, sent, first, result)) {
            remember_sent(slotIndex, sent);
            return {};
        }
        if (attempt == 1) return {false, result.why};
        first = result;
    }
    return {};
}

void check_confirmation_answered(int slotIndex)
{
    unanswered[slotIndex] = false;
    lastClamp[slotIndex].clear();
    std::fill(std::begin(previousSent[slotIndex]), std::end(previousSent[slotIndex]), 0.0);
    if (!asks_confirmation(slotIndex)) return;
    const std::string query = slot_command_text(slotIndex, Operation::Confirm);
    Reply reply;
    if (query_confirmation(slotIndex, query, reply) != VI_ERROR_TMO) return;
    unanswered[slotIndex] = true;
    save_LOGf("   %s does not answer its confirmation %s: its set-points are checked by the power meter alone",
              slotKeyNames[slotIndex], printable_reply(query.c_str()).c_str());
}
