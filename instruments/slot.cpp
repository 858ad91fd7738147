#include "instruments/slot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "driver/inst.h"
#include "toolkit/log.h"

namespace {

constexpr ViInt32 READ_LIMIT = REPLY_SIZE - 1;

Instrument& slot_at(int slotIndex) { return benchConfig.instruments[slotIndex]; }

// Reads once into the buffer and terminates what was received (trusting the
// count no further than the buffer); the read status. The rest of a reply
// longer than the buffer is dropped by the driver before the next command.
int read_into(ViSession session, char* buffer)
{
    ViInt32 received = 0;
    const int status = inst_ReadInstrData(session, READ_LIMIT, reinterpret_cast<ViByte*>(buffer), &received);
    if (received < 0) received = 0;
    if (received > READ_LIMIT) received = READ_LIMIT;
    buffer[received] = '\0';
    return status;
}

// A slot's failure spell: from its first failed exchange until it works
// again. Only the first failure of a spell is logged, so a dead instrument
// names itself once instead of at every exchange. A write that goes through
// proves little (a silent instrument still takes bytes): it ends only a spell
// that failed writing; an answer ends any spell. A new connection starts
// afresh.
enum class Failing { NOTHING, WRITE, READ };
struct Spell {
    ViSession session = 0;
    Failing failing = Failing::NOTHING;
};
Spell spells[SLOT_COUNT];

// The first command of each slot whose write failed, until asked for.
std::string lostCommands[SLOT_COUNT];

// Notes how a write or read of the slot went, logging the first failure of a spell.
void note_exchange(int slotIndex, Failing kind, ViStatus status)
{
    const ViSession session = slot_at(slotIndex).session;
    Spell& spell = spells[slotIndex];
    if (spell.session != session) spell = {session, Failing::NOTHING};
    if (status >= 0) {
        if (kind == Failing::READ || spell.failing == kind) spell.failing = Failing::NOTHING;
        return;
    }
    if (spell.failing == Failing::NOTHING) {
        char text[256] = "";
        inst_error_message(session, status, text);
        save_LOGf("   ERROR %s %s", slotKeyNames[slotIndex], text);
    }
    spell.failing = std::max(spell.failing, kind);
}

}  // namespace

bool slot_connected(int slotIndex)
{
    return slotIndex >= 0 && slotIndex < SLOT_COUNT && slot_at(slotIndex).connected == 1;
}

int send_command(int slotIndex, const char* format, ...)
{
    if (!slot_connected(slotIndex)) return 0;
    char command[COMMAND_SIZE];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    const int status = inst_WriteInstrData(slot_at(slotIndex).session, command);
    note_exchange(slotIndex, Failing::WRITE, status);
    if (status < 0 && lostCommands[slotIndex].empty()) lostCommands[slotIndex] = std::string("\"") + command + "\" not sent";
    return status;
}

bool value_sendable(const char* what, double value)
{
    if (std::isfinite(value)) return true;
    save_LOGf("   ERROR %s(%g) not sent", what, value);
    return false;
}

int query_slot(int slotIndex, const char* command, Reply& reply)
{
    reply[0] = '\0';
    if (!slot_connected(slotIndex)) return 0;
    send_command(slotIndex, "%s", command);
    const int status = read_into(slot_at(slotIndex).session, reply);
    note_exchange(slotIndex, Failing::READ, status);
    return status;
}

bool take_lost_command(int slotIndex, std::string& what)
{
    if (slotIndex < 0 || slotIndex >= SLOT_COUNT || lostCommands[slotIndex].empty()) return false;
    what = std::move(lostCommands[slotIndex]);
    lostCommands[slotIndex].clear();
    return true;
}

std::string printable_reply(const char* reply)
{
    std::string text;
    for (const char* c = reply; *c && text.size() < 80; ++c)
        if (*c != '\n' && *c != '\r') text += std::isprint(static_cast<unsigned char>(*c)) ? *c : '?';
    return text;
}
