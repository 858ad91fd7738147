// The electronic load of slot LOAD, in its two command dialects.
#pragma once

// Connects, identifies and prepares the load of a slot; always 0.
int init_LOAD(int slotIndex);
// Sends a set-point (volts, amperes, input 1 on / 0 off) to the LOAD slot and shows it; always 0.
int cmd_load(float volt, float curr, int etat);
