// Each slot's connection and set-up, as start-up runs it and a reconnect runs
// it again: the supply, the load, the two generators, the power meter.
#pragma once

// Connects the slot and sets its instrument up (init_POWER, init_LOAD,
// init_AFG or init_PM), logging as each does; a slot without a port type
// stays unconnected and logs nothing. 0; -1 for a slot index out of range.
// A Stop during the set-up ends its waits, and the start-up steps after
// them are not run; the request then ends with the set-up.
int init_slot(int slotIndex);

// True while a slot's set-up runs: a Stop then ends its waits as it ends a campaign's.
bool slot_set_up_running();

// Closes the slot's session when it is connected, logging "CLOSE IVI
// <identification>" and the close's outcome, and leaves it unconnected.
void close_slot(int slotIndex);
