// The electronic load of slot LOAD, in its two command dialects.
#pragma once

#include "instruments/slot.h"

// Connects, identifies and prepares the load of a slot; always 0.
int init_LOAD(int slotIndex);
// Sends a set-point (volts, amperes, input 1 on / 0 off) to the LOAD slot and shows it; always 0.
int cmd_load(float volt, float curr, int etat);
// The same, then asks the load for the three settings (one query) and sends
// them again once when they are not what was sent (a time-out is not tried
// again). Delivered when confirmed or not connected.
Delivery cmd_load_confirmed(float volt, float curr, int etat);
