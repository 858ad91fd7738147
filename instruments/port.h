// Port settings of an instrument slot, its resource name, connection and identification.
#pragma once

#include "model/bench.h"

// Opens a session on the slot's resource and asks who the instrument is.
// 0 when it answered (resource then holds the answer), -1 otherwise.
int initcom(Instrument& slot);
// For LANG 0: sends "*RST" and splits the identification into the four identity fields.
int init_type_inst(int slotIndex);

// PORT panel: shows the port type, shows a slot's settings, reads them back.
int check_type(int panel, int type);
int set_panel_port(int panel, Instrument& slot);
int get_panel_port(int panel, Instrument& slot);
