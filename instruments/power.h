// The DC power supply of slot POWER.
#pragma once

// Connects and identifies the supply of a slot; always 0.
int init_POWER(int slotIndex);
// Sends a set-point (volts, current limit, output 1 on / 0 off) to the POWER slot and shows it; always 0.
int cmd_power(float volt, float curr, int etat);
