// The electronic load of slot LOAD, in its two command dialects.
#pragma once

#include "instruments/confirm.h"
#include "instruments/slot.h"

// Connects, identifies and prepares the load of a slot; always 0.
int init_LOAD(int slotIndex);
// Sends a set-point (volts, amperes, input 1 on / 0 off) to the LOAD slot and shows it; always 0.
int cmd_load(float volt, float curr, int etat);
// The same, through deliver_confirmed: a command that did not go out, or a
// setting the profile's confirmation finds not held, is sent again once.
// Delivered when confirmed (or nothing to ask) or not connected.
Delivery cmd_load_confirmed(float volt, float curr, int etat);
