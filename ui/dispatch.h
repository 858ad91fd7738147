// Routing of the operator's actions: the callbacks that the forms name, each
// turning an event into the call of the code that owns the action.
#pragma once

#include "model/bench.h"
#include "toolkit/toolkit.h"

// 1 reveals the Start button although not every instrument is connected.
extern int startOverride;

// True from Start until the campaign has ended, having logged that the
// action asked for is refused meanwhile ("   ERROR not while a campaign runs:
// Stop it first"); false, silently, at rest.
bool refused_during_campaign();

// Fills the toolkit's dispatch table; done before the forms are loaded.
void register_callbacks();

// Reads the live top, left, height and width of a panel back into its placement.
void read_panel_placement(PanelKey key);

void CVI_menu(int menuBar, MenuItem item, void* callbackData, int panel);
int CVI_button(int panel, Ctrl control, int event, void* callbackData, int eventData1, int eventData2);
int CVI_ring(int panel, Ctrl control, int event, void* callbackData, int eventData1, int eventData2);
int CVI_close(int panel, Ctrl control, int event, void* callbackData, int eventData1, int eventData2);
int CVI_panel_size(int panel, int event, void* callbackData, int eventData1, int eventData2);
