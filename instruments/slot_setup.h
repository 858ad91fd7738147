// Each slot's connection and set-up, as start-up runs it and a reconnect runs
// it again: the supply, the load, the two generators, the power meter.
#pragma once

// Connects the slot and sets its instrument up (init_POWER, init_LOAD,
// init_AFG or init_PM), logging as each does; a slot without a port type
// stays unconnected and logs nothing. 0; -1 for a slot index out of range.
int init_slot(int slotIndex);

// Closes the slot's session when it is connected, logging "CLOSE IVI
// <identification>" and the close's outcome, and leaves it unconnected.
void close_slot(int slotIndex);
