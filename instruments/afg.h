// The two pulse generators of slots AFG and AFG_2, one phase per channel.
#pragma once

#include "instruments/confirm.h"
#include "instruments/slot.h"

inline constexpr int CHANNELS_PER_GENERATOR = 2;

// Connects and sets up the generator of a slot (2 or 3); always 0.
int init_AFG(int slotIndex);

// Every command does nothing unless its slot is connected; all return 0.
int cmd_AFG_freq(int slotIndex, int channel);
int cmd_AFG_delay(int slotIndex, int channel);
int cmd_AFG_pwm(int slotIndex, int channel, double duty);
int cmd_AFG_pwm_ALL(double duty);
int cmd_AFG_out(int slotIndex, int channel, int state);
int cmd_AFG_trig(int slotIndex);
int cmd_display_text(int slotIndex, const char* text);

// Asks a generator (its profile's confirmation, one query) whether its two
// outputs are on as given (1 on) and both channels run the duty; Confirmed
// when it is not connected or its profile gives no confirmation.
ConfirmResult confirm_AFG(int slotIndex, const int (&outputsOn)[CHANNELS_PER_GENERATOR], double duty);
