#include "instruments/slot.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "driver/inst.h"
#include "toolkit/log.h"

namespace {

constexpr int COMMAND_SIZE = 512;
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
    return inst_WriteInstrData(slot_at(slotIndex).session, command);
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
    return read_into(slot_at(slotIndex).session, reply);
}
