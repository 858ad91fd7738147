// The operator's hands on the program's real widgets, shared by the in-process
// operator tests and the operated program of the end-to-end test: set-points
// typed into the CONTROL panel, Apply, Start with the directory dialog
// answered, Stop pressed while a campaign runs, and the main window's Quit.
// Nothing here asserts: a step that cannot find its widget says so.
#pragma once

class QMessageBox;

#include <functional>
#include <map>
#include <string>

#include "tests/campaign/campaign_bench.h"  // graph_points
#include "model/bench.h"
#include "toolkit/toolkit.h"

class QAbstractButton;
class QWidget;

// Runs the waits of a campaign a thousand times faster than real time.
inline constexpr double FAST_CLOCK = 1000;

// The campaign the operator types: a small regulated campaign benchsim's
// converter follows, 2 cycles x 2 output voltages (3, 5 V) x 3 input voltages
// (12, 18, 24 V) x 4 load currents, four interleaved phases at 125 kHz, no
// settling waits.
inline constexpr int CAMPAIGN_POINTS = 2 * 2 * 3 * 4;
// Every element of consigne.xml once the campaign's set-points are applied.
std::map<std::string, std::string> campaign_setpoints_as_saved();

QAbstractButton* button(PanelKey key, Ctrl control);
int attribute(PanelKey key, Ctrl control, CtrlAttribute which);  // -1 when unknown
void press(PanelKey key, Ctrl control);  // a click on a button the panel holds

// As the operator types a value into an empty field and moves on to the next
// (Enter would apply it). False when the control is no text field.
bool type_setpoint(Ctrl control, const char* text);
// The focus leaves the field, as Tab or a click elsewhere takes it away.
void leave_field(QWidget* field);
bool choose(Ctrl ring, int index);
// The campaign's control mode, phases, interleaving and typed set-points.
// False when one of their controls is missing.
bool enter_campaign_setpoints();
// The same followed by Apply; true when Start is then offered.
bool apply_campaign_setpoints();

// Start, the "Save data" dialog answered with dataDir (made first, as the
// dialog lets the operator do). The campaign runs inside the click: this
// returns once it has ended, having called watch every millisecond meanwhile.
void run_campaign(const std::string& dataDir, const std::function<void()>& watch = {});
// A watch for run_campaign that presses Stop once the graph shows `points`
// points, calling beforeStop and afterStop around the press.
std::function<void()> stop_when_plotted(int points, std::function<void()> beforeStop = {},
                                        std::function<void()> afterStop = {});

void quit_from_main_window();
// The question a quit asks while a campaign runs, when it is open; null otherwise.
QMessageBox* open_question();

// Each element of a set-point file with its text; empty when it cannot be read.
std::map<std::string, std::string> elements_of(const std::string& path);
