// The DC power supply of slot POWER.
#pragma once

#include "instruments/confirm.h"
#include "instruments/slot.h"

// Connects and identifies the supply of a slot; always 0.
int init_POWER(int slotIndex);
// Sends a set-point (volts, current limit, output 1 on / 0 off) to the POWER slot and shows it; always 0.
int cmd_power(float volt, float curr, int etat);
// The same, through deliver_confirmed: a command that did not go out, or a
// setting the profile's confirmation finds not held, is sent again once.
// Delivered when confirmed (or nothing to ask) or not connected.
Delivery cmd_power_confirmed(float volt, float curr, int etat);
