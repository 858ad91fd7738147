// Role names of the panels, controls, control arrays and menu items of
// Tarvolen.uir. Each name is the object name in its form, so the code and the
// forms agree on one spelling.
#pragma once

#include "toolkit/toolkit.h"

// Form names of the panels and the menu bar, as LoadPanel and LoadMenuBar take them.
inline constexpr const char* FORM_MENUBAR = "MENUBAR";

// TOP
inline constexpr Ctrl TOP_QUIT = "TOP_QUIT";
// TOP's status strip
inline constexpr Ctrl TOP_STATE = "TOP_STATE";
inline constexpr Ctrl TOP_POINT = "TOP_POINT";
inline constexpr Ctrl TOP_PROGRESS = "TOP_PROGRESS";
inline constexpr Ctrl TOP_TIMES = "TOP_TIMES";
inline constexpr Ctrl TOP_STOP = "TOP_STOP";
inline constexpr Ctrl TOP_ALARM = "TOP_ALARM";
inline constexpr Ctrl TOP_ACKNOWLEDGE = "TOP_ACKNOWLEDGE";
inline constexpr Ctrl TOP_READINGS = "TOP_READINGS";
// The slot names follow the order POWER, LOAD, AFG, AFG_2, PM. The MENU_CONFIG_* and
// MENU_RECONNECT_* items use the same five suffixes in the same order, so adding a slot means one
// TOP_SLOT_* control and one item in each of those menu groups.
inline constexpr Ctrl TOP_SLOT_POWER = "TOP_SLOT_POWER";
inline constexpr Ctrl TOP_SLOT_LOAD = "TOP_SLOT_LOAD";
inline constexpr Ctrl TOP_SLOT_AFG = "TOP_SLOT_AFG";
inline constexpr Ctrl TOP_SLOT_AFG_2 = "TOP_SLOT_AFG_2";
inline constexpr Ctrl TOP_SLOT_PM = "TOP_SLOT_PM";
inline constexpr Ctrl TOP_SUPPLY_OUTPUT = "TOP_SUPPLY_OUTPUT";
inline constexpr Ctrl TOP_LOAD_INPUT = "TOP_LOAD_INPUT";
// In these output names the number after AFG_ belongs to the slot and the number after OUT_ to the
// output. For example, TOP_AFG_2_OUT_1 is output 1 of the slot named by TOP_SLOT_AFG_2, and
// TOP_AFG_OUT_2 is output 2 of TOP_SLOT_AFG.
inline constexpr Ctrl TOP_AFG_OUT_1 = "TOP_AFG_OUT_1";
inline constexpr Ctrl TOP_AFG_OUT_2 = "TOP_AFG_OUT_2";
inline constexpr Ctrl TOP_AFG_2_OUT_1 = "TOP_AFG_2_OUT_1";
inline constexpr Ctrl TOP_AFG_2_OUT_2 = "TOP_AFG_2_OUT_2";
inline constexpr Ctrl TOP_START_NEEDS = "TOP_START_NEEDS";
inline constexpr Ctrl TOP_INTERRUPTED = "TOP_INTERRUPTED";
// Each Ctrl and MenuItem string in this header repeats its identifier letter for letter. A
// constant is found by the same text in code and in the form, and a changed spelling on either
// side leaves the lookup pointing at no object.
inline constexpr Ctrl TOP_RESUME = "TOP_RESUME";

// ABOUT
inline constexpr Ctrl ABOUT_PROGRAM_VERSION = "ABOUT_PROGRAM_VERSION";
inline constexpr Ctrl ABOUT_UIR_VERSION = "ABOUT_UIR_VERSION";
inline constexpr Ctrl ABOUT_CLOSE = "ABOUT_CLOSE";

// LOG
inline constexpr Ctrl LOG_TEXT = "LOG_TEXT";
inline constexpr Ctrl LOG_CLOSE = "LOG_CLOSE";

// PORT
inline constexpr Ctrl PORT_RS232 = "PORT_RS232";
// Each of the four port kinds has a matching _NUM control below. GPIB and ETH also have a
// _NUMCARTE control, and the RS232 serial settings follow PORT_RS232_NUM.
inline constexpr Ctrl PORT_GPIB = "PORT_GPIB";
inline constexpr Ctrl PORT_USB = "PORT_USB";
inline constexpr Ctrl PORT_ETH = "PORT_ETH";
inline constexpr Ctrl PORT_RS232_NUM = "PORT_RS232_NUM";
inline constexpr Ctrl PORT_BAUD_RATE = "PORT_BAUD_RATE";
inline constexpr Ctrl PORT_DATA_BITS = "PORT_DATA_BITS";
inline constexpr Ctrl PORT_PARITY = "PORT_PARITY";
inline constexpr Ctrl PORT_STOP_BITS = "PORT_STOP_BITS";
inline constexpr Ctrl PORT_FLOW = "PORT_FLOW";
inline constexpr Ctrl PORT_TERMCHAR = "PORT_TERMCHAR";
inline constexpr Ctrl PORT_USB_NUM = "PORT_USB_NUM";
inline constexpr Ctrl PORT_GPIB_NUM = "PORT_GPIB_NUM";
inline constexpr Ctrl PORT_GPIB_NUMCARTE = "PORT_GPIB_NUMCARTE";
inline constexpr Ctrl PORT_ETH_NUM = "PORT_ETH_NUM";
inline constexpr Ctrl PORT_ETH_NUMCARTE = "PORT_ETH_NUMCARTE";
inline constexpr Ctrl PORT_LANG = "PORT_LANG";
inline constexpr Ctrl PORT_IDENTITY = "PORT_IDENTITY";
inline constexpr Ctrl PORT_PROFILE = "PORT_PROFILE";  // the slot's profile: by identity, or one picked
inline constexpr Ctrl PORT_SLOT = "PORT_SLOT";  // hidden: which slot the dialog edits
inline constexpr Ctrl PORT_OK = "PORT_OK";
inline constexpr Ctrl PORT_CANCEL = "PORT_CANCEL";
// PORT: finding instruments
inline constexpr Ctrl PORT_FIND_SERIAL = "PORT_FIND_SERIAL";
// The find controls are kept apart from the connection fields above. PORT_FIND_INTERFACE and the
// three PORT_FIND_* kinds before it sit alongside the socket entry, the trigger, the result list
// and its status.
inline constexpr Ctrl PORT_FIND_USB = "PORT_FIND_USB";
inline constexpr Ctrl PORT_FIND_VXI11 = "PORT_FIND_VXI11";
inline constexpr Ctrl PORT_FIND_INTERFACE = "PORT_FIND_INTERFACE";
inline constexpr Ctrl PORT_FIND_SOCKET = "PORT_FIND_SOCKET";  // address:port
inline constexpr Ctrl PORT_FIND = "PORT_FIND";
inline constexpr Ctrl PORT_FIND_LIST = "PORT_FIND_LIST";
inline constexpr Ctrl PORT_FIND_STATUS = "PORT_FIND_STATUS";

// MEASURE
inline constexpr Ctrl MEASURE_START = "MEASURE_START";
inline constexpr Ctrl MEASURE_STOP = "MEASURE_STOP";
inline constexpr Ctrl MEASURE_LOAD_VOLT = "MEASURE_LOAD_VOLT";
inline constexpr Ctrl MEASURE_LOAD_CURR = "MEASURE_LOAD_CURR";
inline constexpr Ctrl MEASURE_POWER_VOLT = "MEASURE_POWER_VOLT";
inline constexpr Ctrl MEASURE_POWER_CURR = "MEASURE_POWER_CURR";
inline constexpr Ctrl MEASURE_VIN = "MEASURE_VIN";
inline constexpr Ctrl MEASURE_IIN = "MEASURE_IIN";
inline constexpr Ctrl MEASURE_PIN = "MEASURE_PIN";
inline constexpr Ctrl MEASURE_VOUT = "MEASURE_VOUT";
inline constexpr Ctrl MEASURE_IOUT = "MEASURE_IOUT";
inline constexpr Ctrl MEASURE_POUT = "MEASURE_POUT";
inline constexpr Ctrl MEASURE_EFFICIENCY = "MEASURE_EFFICIENCY";
// These six suffixes, V3, V4, I3, I4, P3 and P4, repeat one for one in the CONTROL_V3 to
// CONTROL_P4 set-points. A channel added on one panel therefore has a same-suffix partner to add
// on the other.
inline constexpr Ctrl MEASURE_V3 = "MEASURE_V3";
inline constexpr Ctrl MEASURE_V4 = "MEASURE_V4";
inline constexpr Ctrl MEASURE_I3 = "MEASURE_I3";
inline constexpr Ctrl MEASURE_I4 = "MEASURE_I4";
inline constexpr Ctrl MEASURE_P3 = "MEASURE_P3";
inline constexpr Ctrl MEASURE_P4 = "MEASURE_P4";
inline constexpr Ctrl MEASURE_DUTY = "MEASURE_DUTY";
inline constexpr Ctrl MEASURE_FREQ = "MEASURE_FREQ";
inline constexpr Ctrl MEASURE_INTERLEAVING = "MEASURE_INTERLEAVING";
// SET_INNER and SET_OUTER pair by name with the CONTROL_INNER_* and CONTROL_OUTER_* start, stop
// and step set-points.
inline constexpr Ctrl MEASURE_SET_INNER = "MEASURE_SET_INNER";
inline constexpr Ctrl MEASURE_SET_OUTER = "MEASURE_SET_OUTER";
// Four numbered outputs, 1 to 4, unlike the two-output pairs on TOP.
inline constexpr Ctrl MEASURE_OUTPUT_1 = "MEASURE_OUTPUT_1";
inline constexpr Ctrl MEASURE_OUTPUT_2 = "MEASURE_OUTPUT_2";
inline constexpr Ctrl MEASURE_OUTPUT_3 = "MEASURE_OUTPUT_3";
inline constexpr Ctrl MEASURE_OUTPUT_4 = "MEASURE_OUTPUT_4";
inline constexpr Ctrl MEASURE_TIME_TOTAL = "MEASURE_TIME_TOTAL";
inline constexpr Ctrl MEASURE_TIME_ELAPSED = "MEASURE_TIME_ELAPSED";
inline constexpr Ctrl MEASURE_TIME_REMAINING = "MEASURE_TIME_REMAINING";
inline constexpr Ctrl MEASURE_OVERRIDE = "MEASURE_OVERRIDE";  // run-without-all-instruments indicator
inline constexpr Ctrl MEASURE_SETTLE = "MEASURE_SETTLE";  // the last point's settle time
// MEASURE control arrays
inline constexpr Ctrl MEASURE_GENERATOR_GROUP = "MEASURE_GENERATOR_GROUP";
// Group names share the Ctrl type with single controls, so the type alone does not tell an array
// from one control; only the _GROUP suffix does.
inline constexpr Ctrl MEASURE_CAMPAIGN_GROUP = "MEASURE_CAMPAIGN_GROUP";
inline constexpr Ctrl MEASURE_REGULATION_GROUP = "MEASURE_REGULATION_GROUP";

// CONTROL (set-points)
inline constexpr Ctrl CONTROL_MODE = "CONTROL_MODE";
inline constexpr Ctrl CONTROL_PHASE = "CONTROL_PHASE";
inline constexpr Ctrl CONTROL_SINGLE_PHASE = "CONTROL_SINGLE_PHASE";
inline constexpr Ctrl CONTROL_INTERLEAVING = "CONTROL_INTERLEAVING";
inline constexpr Ctrl CONTROL_FREQ = "CONTROL_FREQ";  // kHz
// VIN, INNER and OUTER each take a START, STOP and STEP triple with the same suffixes. Code that
// walks one sweep can follow the same pattern for the other two.
inline constexpr Ctrl CONTROL_VIN_START = "CONTROL_VIN_START";
inline constexpr Ctrl CONTROL_VIN_STOP = "CONTROL_VIN_STOP";
inline constexpr Ctrl CONTROL_VIN_STEP = "CONTROL_VIN_STEP";
inline constexpr Ctrl CONTROL_INNER_START = "CONTROL_INNER_START";
inline constexpr Ctrl CONTROL_INNER_STOP = "CONTROL_INNER_STOP";
inline constexpr Ctrl CONTROL_INNER_STEP = "CONTROL_INNER_STEP";
inline constexpr Ctrl CONTROL_OUTER_START = "CONTROL_OUTER_START";
inline constexpr Ctrl CONTROL_OUTER_STOP = "CONTROL_OUTER_STOP";
inline constexpr Ctrl CONTROL_OUTER_STEP = "CONTROL_OUTER_STEP";
inline constexpr Ctrl CONTROL_KP = "CONTROL_KP";
inline constexpr Ctrl CONTROL_KI = "CONTROL_KI";
inline constexpr Ctrl CONTROL_ACCURACY = "CONTROL_ACCURACY";
inline constexpr Ctrl CONTROL_DELAY_CAL = "CONTROL_DELAY_CAL";
inline constexpr Ctrl CONTROL_DELAY = "CONTROL_DELAY";
inline constexpr Ctrl CONTROL_IIN_MAX = "CONTROL_IIN_MAX";
inline constexpr Ctrl CONTROL_VOUT_MAX = "CONTROL_VOUT_MAX";
inline constexpr Ctrl CONTROL_PWM_MAX = "CONTROL_PWM_MAX";
inline constexpr Ctrl CONTROL_NB_CYCLE = "CONTROL_NB_CYCLE";
inline constexpr Ctrl CONTROL_SETTLE = "CONTROL_SETTLE";  // settle mode on or off
// The settle set-points run switch, count, tolerance. MEASURE_SETTLE on the MEASURE panel shows
// the result for the last point.
inline constexpr Ctrl CONTROL_SETTLE_N = "CONTROL_SETTLE_N";
inline constexpr Ctrl CONTROL_SETTLE_TOL = "CONTROL_SETTLE_TOL";  // %; blank: each point's own error bounds
inline constexpr Ctrl CONTROL_V3 = "CONTROL_V3";
inline constexpr Ctrl CONTROL_V4 = "CONTROL_V4";
inline constexpr Ctrl CONTROL_I3 = "CONTROL_I3";
inline constexpr Ctrl CONTROL_I4 = "CONTROL_I4";
inline constexpr Ctrl CONTROL_P3 = "CONTROL_P3";
inline constexpr Ctrl CONTROL_P4 = "CONTROL_P4";
inline constexpr Ctrl CONTROL_REFRESH = "CONTROL_REFRESH";
inline constexpr Ctrl CONTROL_APPLY = "CONTROL_APPLY";
inline constexpr Ctrl CONTROL_CLOSE = "CONTROL_CLOSE";
// CONTROL control arrays
inline constexpr Ctrl CONTROL_LOCK_GROUP = "CONTROL_LOCK_GROUP";
// Like MEASURE's groups, these are array names typed as Ctrl.
inline constexpr Ctrl CONTROL_PWM_GROUP = "CONTROL_PWM_GROUP";
inline constexpr Ctrl CONTROL_PHASE_GROUP = "CONTROL_PHASE_GROUP";

// GRAPH
inline constexpr Ctrl GRAPH_PLOT = "GRAPH_PLOT";
// RESET_ZOOM, EXPORT and CLOSE recur with the same suffixes on RESULTS, and CLOSE also on ABOUT,
// LOG, CONTROL and PREFLIGHT.
inline constexpr Ctrl GRAPH_RESET_ZOOM = "GRAPH_RESET_ZOOM";
inline constexpr Ctrl GRAPH_EXPORT = "GRAPH_EXPORT";
inline constexpr Ctrl GRAPH_CLOSE = "GRAPH_CLOSE";

// INFO
inline constexpr Ctrl INFO_MESSAGE = "INFO_MESSAGE";
inline constexpr Ctrl INFO_PROGRESS = "INFO_PROGRESS";

// PREFLIGHT: the check of the set-points before a campaign, and what a resume finds
inline constexpr const char* FORM_PREFLIGHT = "PREFLIGHT";
// FORM_PREFLIGHT, like FORM_MENUBAR, is a plain const char* whose string drops the FORM_ prefix.
// The Ctrl names on its panel keep the full PREFLIGHT_ prefix.
inline constexpr Ctrl PREFLIGHT_TEXT = "PREFLIGHT_TEXT";
inline constexpr Ctrl PREFLIGHT_CLOSE = "PREFLIGHT_CLOSE";

// RESULTS: finished campaigns reopened, overlaid and reported
inline constexpr const char* FORM_RESULTS = "RESULTS";
// FORM_RESULTS follows the same rule: its string is RESULTS without the prefix, while its controls
// spell out RESULTS_ in full.
inline constexpr Ctrl RESULTS_PLOT = "RESULTS_PLOT";
inline constexpr Ctrl RESULTS_Y = "RESULTS_Y";  // ring: a ResultY
inline constexpr Ctrl RESULTS_X = "RESULTS_X";  // ring: a ResultX
inline constexpr Ctrl RESULTS_OPEN = "RESULTS_OPEN";
inline constexpr Ctrl RESULTS_OVERLAY = "RESULTS_OVERLAY";
inline constexpr Ctrl RESULTS_REPORT = "RESULTS_REPORT";
inline constexpr Ctrl RESULTS_EXPORT = "RESULTS_EXPORT";
inline constexpr Ctrl RESULTS_RESET_ZOOM = "RESULTS_RESET_ZOOM";
inline constexpr Ctrl RESULTS_TEXT = "RESULTS_TEXT";
inline constexpr Ctrl RESULTS_CLOSE = "RESULTS_CLOSE";

// Menu items
inline constexpr MenuItem MENU_SAVE_SETPOINTS = "MENU_SAVE_SETPOINTS";
// The two set-point file items sit first. MENU_SETPOINTS further down is a separate item with its
// own name.
inline constexpr MenuItem MENU_LOAD_SETPOINTS = "MENU_LOAD_SETPOINTS";
inline constexpr MenuItem MENU_RESUME_CAMPAIGN = "MENU_RESUME_CAMPAIGN";
inline constexpr MenuItem MENU_OPEN_CAMPAIGN = "MENU_OPEN_CAMPAIGN";
inline constexpr MenuItem MENU_OVERLAY_CAMPAIGN = "MENU_OVERLAY_CAMPAIGN";
inline constexpr MenuItem MENU_CAMPAIGN_REPORT = "MENU_CAMPAIGN_REPORT";
inline constexpr MenuItem MENU_QUIT = "MENU_QUIT";
inline constexpr MenuItem MENU_SETPOINTS = "MENU_SETPOINTS";
inline constexpr MenuItem MENU_RUN_WITHOUT_ALL = "MENU_RUN_WITHOUT_ALL";
// The five configure items match the five TOP_SLOT_* controls by suffix.
inline constexpr MenuItem MENU_CONFIG_POWER = "MENU_CONFIG_POWER";
inline constexpr MenuItem MENU_CONFIG_LOAD = "MENU_CONFIG_LOAD";
inline constexpr MenuItem MENU_CONFIG_AFG = "MENU_CONFIG_AFG";
inline constexpr MenuItem MENU_CONFIG_AFG_2 = "MENU_CONFIG_AFG_2";
inline constexpr MenuItem MENU_CONFIG_PM = "MENU_CONFIG_PM";
// The reconnect items repeat the configure items' suffixes in the same order.
inline constexpr MenuItem MENU_RECONNECT_POWER = "MENU_RECONNECT_POWER";
inline constexpr MenuItem MENU_RECONNECT_LOAD = "MENU_RECONNECT_LOAD";
inline constexpr MenuItem MENU_RECONNECT_AFG = "MENU_RECONNECT_AFG";
inline constexpr MenuItem MENU_RECONNECT_AFG_2 = "MENU_RECONNECT_AFG_2";
inline constexpr MenuItem MENU_RECONNECT_PM = "MENU_RECONNECT_PM";
inline constexpr MenuItem MENU_PM_RANGES = "MENU_PM_RANGES";  // power-meter range set-up
inline constexpr MenuItem MENU_RESET_PANELS = "MENU_RESET_PANELS";
inline constexpr MenuItem MENU_VERBOSE_LOG = "MENU_VERBOSE_LOG";
// These five items share their names with the MEASURE_, GRAPH_, LOG_, PREFLIGHT_ and ABOUT_
// prefixes of the panels' controls above.
inline constexpr MenuItem MENU_MEASURE = "MENU_MEASURE";
inline constexpr MenuItem MENU_GRAPH = "MENU_GRAPH";
inline constexpr MenuItem MENU_LOG = "MENU_LOG";
inline constexpr MenuItem MENU_PREFLIGHT = "MENU_PREFLIGHT";
inline constexpr MenuItem MENU_ABOUT = "MENU_ABOUT";
