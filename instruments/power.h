// The DC power supply of slot POWER.
#pragma once

#include "instruments/slot.h"

// Connects and identifies the supply of a slot; always 0.
int init_POWER(int slotIndex);
// Sends a set-point (volts, current limit, output 1 on / 0 off) to the POWER slot and shows it; always 0.
int cmd_power(float volt, float curr, int etat);
// The same, then asks the supply for the three settings (one query) and sends
// them again once when they are not what was sent (a time-out is not tried
// again: the supply does not answer). Delivered when confirmed or not connected.
Delivery cmd_power_confirmed(float volt, float curr, int etat);
