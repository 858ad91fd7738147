#include "instruments/slot.h"

#include <cstdarg>
#include <cstdio>

#include "driver/inst.h"

namespace {

constexpr int COMMAND_SIZE = 512;

Instrument& slot_at(int slotIndex) { return benchConfig.instruments[slotIndex]; }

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

int query_slot(int slotIndex, const char* command, Reply& reply)
{
    reply[0] = '\0';
    if (!slot_connected(slotIndex)) return 0;
    send_command(slotIndex, "%s", command);
    ViInt32 received = 0;
    int status = inst_ReadInstrData(slot_at(slotIndex).session, REPLY_SIZE - 1,
                                    reinterpret_cast<ViByte*>(reply), &received);
    // Trust the count no further than the buffer: the text ends after what
    // was received, and the terminator always fits.
    if (received < 0) received = 0;
    if (received > REPLY_SIZE - 1) received = REPLY_SIZE - 1;
    reply[received] = '\0';
    return status;
}

void mark_identified_without_idn(Instrument& slot)
{
    // An empty answer would otherwise expose what the resource name left behind.
    if (slot.resource[0] == '\0') slot.resource[1] = '\0';
    slot.resource[0] = '?';
}
