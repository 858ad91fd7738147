#include "instruments/slot.h"

#include <cstdarg>
#include <cstdio>

#include "driver/inst.h"

namespace {

constexpr int COMMAND_SIZE = 512;
constexpr ViInt32 READ_LIMIT = REPLY_SIZE - 1;
// A reply that runs on past this many buffers is not waited out any further.
constexpr int MAX_DISCARDED_READS = 64;

Instrument& slot_at(int slotIndex) { return benchConfig.instruments[slotIndex]; }

// Reads once into the buffer and terminates what was received (trusting the
// count no further than the buffer); the read status.
int read_into(ViSession session, char* buffer, ViInt32& received)
{
    received = 0;
    const int status = inst_ReadInstrData(session, READ_LIMIT, reinterpret_cast<ViByte*>(buffer), &received);
    if (received < 0) received = 0;
    if (received > READ_LIMIT) received = READ_LIMIT;
    buffer[received] = '\0';
    return status;
}

// A full buffer without a line end means the reply goes on.
bool continues(const char* buffer, ViInt32 received) { return received == READ_LIMIT && buffer[received - 1] != '\n'; }

// Reads and drops the rest of an over-long reply, so that the next query
// does not take its tail for an answer.
void discard_rest(ViSession session)
{
    Reply scratch;
    for (int i = 0; i < MAX_DISCARDED_READS; ++i) {
        ViInt32 received = 0;
        if (read_into(session, scratch, received) < 0 || !continues(scratch, received)) return;
    }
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

int query_slot(int slotIndex, const char* command, Reply& reply)
{
    reply[0] = '\0';
    if (!slot_connected(slotIndex)) return 0;
    send_command(slotIndex, "%s", command);
    const ViSession session = slot_at(slotIndex).session;
    ViInt32 received = 0;
    const int status = read_into(session, reply, received);
    if (status >= 0 && continues(reply, received)) discard_rest(session);
    return status;
}
