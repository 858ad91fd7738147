// Instruments > Reconnect: one slot's connection and identification run
// again, as start-up runs them, instead of a restart of the program.
#pragma once

#include "model/bench.h"

// Reconnects one slot (0 to SLOT_COUNT - 1), refused with a log line while a
// campaign runs. Logs "RECONNECT <SLOT>", closes the slot's session if it
// has one ("CLOSE IVI ..."), then connects and sets it up with the lines
// start-up logs ("INSTRUMENT <name> " and "  OK" or "  FAIL" ...). Then the
// MEASURE displays and Start follow the connections (ui/setpoint_panel.h
// follow_connections), the missing instruments, if any, are logged, the status strip shows the
// slots again (ui/status_strip.h show_connections), and
// Start waits for Apply: the instrument was reset and has none of the
// set-points applied before. The observer, if any, is told last.
void reconnect_slot(int slotIndex);

// Menu route of each slot's Reconnect item.
template <SlotKey Slot>
void reconnect_route(int /*menuBar*/)
{
    reconnect_slot(Slot);
}

// Told after every reconnect that ran, with the slot, so that the layers
// above keep what they hold of its session current (the recorded stop
// sequence, the watchdog). Null for none.
using ReconnectObserver = void (*)(int slotIndex);
void observe_reconnects(ReconnectObserver observer);
