// The set-point panel (CONTROL): the set-points of Consigne shown and read
// back, the control mode and phase count, the channel switches, Apply, the
// set-point files of the menu, and the instrument displays of the MEASURE panel.
#pragma once

#include <string>

#include "toolkit/toolkit.h"

// Record to panel, relabelling the sweeps for the control mode. Always 0.
int Set_panel_control();
// Panel to record. A field whose text is not a number keeps its set-point and
// logs an error line. Always 0.
int Get_panel_control();
// Bound to the editable set-point controls: an edit withholds Start until Apply.
int fnct_ctrl(int panel, Ctrl control, int event, void* callbackData, int eventData1, int eventData2);
// Logs each set-point of the record no campaign can run as an error line and
// dims Start; true when there was one.
bool refuse_unrunnable_setpoints();
// Reveals the MEASURE displays of the connected instruments, dimmed or not. Always 0.
int init_panel_Measure(int dimmed);
// After a slot's connection changed: each slot's MEASURE displays shown
// exactly while it is connected (revealed dimmed, as at start-up), Start
// offered exactly while the instruments it needs are connected or the
// override is on, and the override's menu item available exactly while one
// of them is missing.
void follow_connections(int startOverride);
// The instruments Start waits for, for the operator: e.g. "Start needs POWER
// and PM: not connected"; empty when every one is connected.
std::string missing_instruments_text();

// The campaign lock group overlaps the PWM-mode group, the phase group and the
// single-phase selector: once the lock group is undimmed, this puts back the
// dimming that the control mode and the phase count give them.
void show_mode_and_phase_dimming();

// The measurement channels of the power meter that the operator switches.
enum MeasureChannel { CHANNEL_V3, CHANNEL_V4, CHANNEL_I3, CHANNEL_I4, CHANNEL_P3, CHANNEL_P4 };
// Stores the channel's switch, shows or hides its display and logs the change.
void switch_channel(MeasureChannel channel);

// Routes of the CONTROL panel; the argument is the panel of the event.
void refresh_setpoints(int panel);
void change_control_mode(int panel);
void change_phase_count(int panel);
// Apply: true when the set-points were taken and the generators given their
// timing, so that a campaign may start on them.
bool apply_setpoints(int panel);
// Where the set-points that Apply takes are written at once, so that they
// survive a crash as they survive a quit; empty (the default): nowhere.
void keep_applied_setpoints_in(const std::string& path);
// True when the supply, the load, the first generator and the power meter,
// which a campaign needs, are connected.
bool campaign_instruments_connected();
template <MeasureChannel channel>
void switch_channel_route(int)
{
    switch_channel(channel);
}

// Routes of the menu bar; the argument is the menu bar.
void save_setpoints_to_file(int menuBar);
void load_setpoints_from_file(int menuBar);
void show_setpoint_panel(int menuBar);
