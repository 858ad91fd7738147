#include "ui/setpoint_panel.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "campaign/clock.h"
#include "campaign/preflight.h"
#include "campaign/settle.h"
#include "config/setpoint_file.h"
#include "config/xml_file.h"
#include "instruments/afg.h"
#include "instruments/phase.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

int panel_of(PanelKey key) { return benchConfig.panels[key].handle; }

// One set-point control and the Consigne field it shows: either a real or an
// integer field; the panel shows the field divided by scale. A sweep's step
// row comes right after its start and stop rows.
struct SetpointBinding {
    Ctrl control;
    const char* name;  // the field's name, in error lines
    double Consigne::*real;
    int32_t Consigne::*integer;
    double scale;
    bool sweepStep;  // 0 whenever the start and stop above it are equal
};

constexpr double HZ_PER_KHZ = 1000;

constexpr SetpointBinding real(Ctrl control, const char* name, double Consigne::*field, double scale = 1)
{
    return {control, name, field, nullptr, scale, false};
}
constexpr SetpointBinding step(Ctrl control, const char* name, double Consigne::*field)
{
    return {control, name, field, nullptr, 1, true};
}
constexpr SetpointBinding integer(Ctrl control, const char* name, int32_t Consigne::*field)
{
    return {control, name, nullptr, field, 1, false};
}

// In the order the panel is shown and read back.
const SetpointBinding setpointBindings[] = {
    real(CONTROL_FREQ, "FREQ", &Consigne::FREQ, HZ_PER_KHZ),
    integer(CONTROL_PHASE, "PHASE", &Consigne::PHASE),
    integer(CONTROL_INTERLEAVING, "INTERLEAVING", &Consigne::INTERLEAVING),
    real(CONTROL_VIN_START, "Vin_START", &Consigne::Vin_START),
    real(CONTROL_VIN_STOP, "Vin_STOP", &Consigne::Vin_STOP),
    step(CONTROL_VIN_STEP, "Vin_STEP", &Consigne::Vin_STEP),
    real(CONTROL_OUTER_START, "Vout_START", &Consigne::Vout_START),
    real(CONTROL_OUTER_STOP, "Vout_STOP", &Consigne::Vout_STOP),
    step(CONTROL_OUTER_STEP, "Vout_STEP", &Consigne::Vout_STEP),
    real(CONTROL_INNER_START, "Pout_START", &Consigne::Pout_START),
    real(CONTROL_INNER_STOP, "Pout_STOP", &Consigne::Pout_STOP),
    step(CONTROL_INNER_STEP, "Pout_STEP", &Consigne::Pout_STEP),
    integer(CONTROL_DELAY, "DELAY", &Consigne::DELAY),
    real(CONTROL_DELAY_CAL, "DELAY_CAL", &Consigne::DELAY_CAL),
    real(CONTROL_KP, "Kp", &Consigne::Kp),
    real(CONTROL_KI, "Ki", &Consigne::Ki),
    real(CONTROL_ACCURACY, "ACCURACY", &Consigne::ACCURACY),
    real(CONTROL_VOUT_MAX, "Vout_MAX", &Consigne::Vout_MAX),
    real(CONTROL_IIN_MAX, "Iin_MAX", &Consigne::Iin_MAX),
    real(CONTROL_PWM_MAX, "PWM_MAX", &Consigne::PWM_MAX),
    integer(CONTROL_NB_CYCLE, "NB_CYCLE", &Consigne::NB_CYCLE),
    integer(CONTROL_SETTLE_N, "SETTLE_N", &Consigne::SETTLE_N),
};

// The sweeps a change of control mode clears.
double Consigne::* const modeSweeps[] = {&Consigne::Pout_START, &Consigne::Pout_STOP, &Consigne::Pout_STEP,
                                         &Consigne::Vout_START, &Consigne::Vout_STOP, &Consigne::Vout_STEP};

struct ChannelSwitch {
    Ctrl control;
    int32_t BenchConfig::*enable;
    Ctrl display;      // on the MEASURE panel
    const char* name;  // in the log line, before "ON" or "OFF"
};

// In MeasureChannel order.
const ChannelSwitch channelSwitches[] = {
    {CONTROL_V3, &BenchConfig::m_V3, MEASURE_V3, "Voltage measurement V3"},
    {CONTROL_V4, &BenchConfig::m_V4, MEASURE_V4, "Voltage measurement V4"},
    {CONTROL_I3, &BenchConfig::m_I3, MEASURE_I3, "Current measurement I3"},
    {CONTROL_I4, &BenchConfig::m_I4, MEASURE_I4, "Current measurement I4"},
    {CONTROL_P3, &BenchConfig::m_P3, MEASURE_P3, "Current measurement P3"},
    {CONTROL_P4, &BenchConfig::m_P4, MEASURE_P4, "Current measurement P4"},
};

// What a control mode writes on the panels: the labels of the inner and
// outer sweeps (start, stop, step) and of their set-value displays.
struct ModeView {
    const char* inner[3];
    const char* innerSetValue;
    const char* outer[3];
    const char* outerSetValue;
    int pwmGroupDimmed;
    const char* logLine;
};

// By ControlMode.
const ModeView modeViews[] = {
    {{IOUT_LABELS[0], IOUT_LABELS[1], IOUT_LABELS[2]}, "SetIout (A)",
     {VOUT_LABELS[0], VOUT_LABELS[1], VOUT_LABELS[2]}, "SetVout (V)", 0, "Control ouput Iout"},
    {{POUT_LABELS[0], POUT_LABELS[1], POUT_LABELS[2]}, "SetPout (W)",
     {VOUT_LABELS[0], VOUT_LABELS[1], VOUT_LABELS[2]}, "SetVout (V)", 0, "Control ouput Pout"},
    {{IOUT_LABELS[0], IOUT_LABELS[1], IOUT_LABELS[2]}, "SetIout (A)",
     {PWM_LABELS[0], PWM_LABELS[1], PWM_LABELS[2]}, "SetPWM (%)", 1, "Control ouput PWM"},
};

constexpr Ctrl innerControls[3] = {CONTROL_INNER_START, CONTROL_INNER_STOP, CONTROL_INNER_STEP};
constexpr Ctrl outerControls[3] = {CONTROL_OUTER_START, CONTROL_OUTER_STOP, CONTROL_OUTER_STEP};

// The MEASURE displays each connected instrument reveals, in slot order.
struct SlotDisplays {
    SlotKey slot;
    Ctrl displays[7];  // empty roles end the list
};

const SlotDisplays slotDisplays[] = {
    {POWER, {MEASURE_POWER_VOLT, MEASURE_POWER_CURR}},
    {AFG, {MEASURE_FREQ, MEASURE_DUTY, MEASURE_INTERLEAVING}},
    {LOAD, {MEASURE_LOAD_VOLT, MEASURE_LOAD_CURR}},
    {PM, {MEASURE_VIN, MEASURE_IIN, MEASURE_PIN, MEASURE_VOUT, MEASURE_IOUT, MEASURE_POUT, MEASURE_EFFICIENCY}},
};

// Start needs these four; the second generator is optional.
constexpr SlotKey startSlots[] = {POWER, LOAD, AFG, PM};

constexpr const char* SETPOINT_FILES = "*.xml";

void show_setpoint(int panel, const SetpointBinding& row)
{
    if (row.real)
        SetCtrlVal(panel, row.control, consigne.*row.real / row.scale);
    else
        SetCtrlVal(panel, row.control, int(consigne.*row.integer));
}

// False when the control holds no number of its kind: the field is kept.
bool read_setpoint(int panel, const SetpointBinding& row)
{
    if (row.integer) {
        int value = 0;
        if (GetCtrlVal(panel, row.control, value) != 0) return false;
        consigne.*row.integer = value;
        return true;
    }
    double value = 0;
    if (GetCtrlVal(panel, row.control, value) != 0) return false;
    // Unchanged on the panel, unchanged in the record: scaling back could
    // otherwise move a kHz value by its last bit.
    if (value != consigne.*row.real / row.scale) consigne.*row.real = value * row.scale;
    return true;
}

// Settle mode's switch, and its tolerance: blank for each point's own error
// bounds, which is also what a record that never had a tolerance shows.
void show_settle_mode(int panel)
{
    SetCtrlVal(panel, CONTROL_SETTLE, int(settle_mode_on(consigne)));
    const bool ownBounds =
        consigne.SETTLE == SETTLE_ERROR_BOUND || (consigne.SETTLE == SETTLE_OFF && consigne.SETTLE_TOL == 0);
    if (ownBounds)
        SetCtrlVal(panel, CONTROL_SETTLE_TOL, "");
    else
        SetCtrlVal(panel, CONTROL_SETTLE_TOL, consigne.SETTLE_TOL);
}

// False when the tolerance is neither blank nor a number: the mode is kept.
// A tolerance no wait can use is taken, for Apply to refuse.
bool read_settle_mode(int panel)
{
    int on = 0;
    GetCtrlVal(panel, CONTROL_SETTLE, on);
    std::string text;
    GetCtrlVal(panel, CONTROL_SETTLE_TOL, text);
    if (text.find_first_not_of(" \t") == std::string::npos) {
        consigne.SETTLE = on ? SETTLE_ERROR_BOUND : SETTLE_OFF;
        return true;
    }
    if (!read_double(text.c_str(), consigne.SETTLE_TOL)) {
        save_LOGf("   ERROR SETTLE_TOL not a number: \"%s\", kept", text.c_str());
        return false;
    }
    consigne.SETTLE = on ? SETTLE_TOLERANCE : SETTLE_OFF;
    return true;
}

// Reads the panel into the record; gives how many fields were refused.
int read_setpoints(int panel)
{
    int refused = 0;
    for (size_t i = 0; i < std::size(setpointBindings); ++i) {
        const SetpointBinding& row = setpointBindings[i];
        if (row.sweepStep && consigne.*setpointBindings[i - 2].real == consigne.*setpointBindings[i - 1].real) {
            consigne.*row.real = 0;
            SetCtrlVal(panel, row.control, 0.0);
            continue;
        }
        if (read_setpoint(panel, row)) continue;
        ++refused;
        std::string text;
        GetCtrlVal(panel, row.control, text);
        save_LOGf("   ERROR %s not a number: \"%s\", kept", row.name, text.c_str());
    }
    if (!read_settle_mode(panel)) ++refused;
    // Voltage ranges follow the set-points; current ranges are automatic.
    autoRangeVin = 0;
    autoRangeVout = 0;
    autoRangeIin = 1;
    autoRangeIout = 1;
    return refused;
}

bool mode_known(int mode) { return mode >= 0 && mode < int(std::size(modeViews)); }

void dim_pwm_group(int dimmed)
{
    SetCtrlArrayAttribute(GetCtrlArrayFromResourceID(panel_of(CONTROL), CONTROL_PWM_GROUP), ATTR_DIMMED, dimmed);
}

// Labels, PWM-mode group and log line of the control mode; an unknown mode
// leaves them as they are.
void show_control_mode()
{
    if (!mode_known(consigne.Mode_Iout)) return;
    const ModeView& view = modeViews[consigne.Mode_Iout];
    const int control = panel_of(CONTROL);
    for (int i = 0; i < 3; ++i) {
        SetCtrlLabel(control, innerControls[i], view.inner[i]);
        SetCtrlLabel(control, outerControls[i], view.outer[i]);
    }
    SetCtrlLabel(panel_of(MEASURE), MEASURE_SET_INNER, view.innerSetValue);
    SetCtrlLabel(panel_of(MEASURE), MEASURE_SET_OUTER, view.outerSetValue);
    dim_pwm_group(view.pwmGroupDimmed);
    init_phase();
    save_LOG(view.logLine);
}

void show_channel_switches()
{
    for (const ChannelSwitch& channel : channelSwitches)
        SetCtrlVal(panel_of(CONTROL), channel.control, int(benchConfig.*channel.enable));
}

// The generators need a finite, positive period.
bool frequency_usable()
{
    if (consigne.FREQ > 0 && std::isfinite(1.0 / consigne.FREQ)) return true;
    save_LOGf("   ERROR FREQ(%2.3E Hz) gives no generator period", consigne.FREQ);
    return false;
}

void dim_start() { SetCtrlAttribute(panel_of(MEASURE), MEASURE_START, ATTR_DIMMED, 1); }

void send_generator_timing()
{
    for (int slot : {AFG, AFG_2})
        for (int channel : {1, 2}) {
            cmd_AFG_freq(slot, channel);
            cmd_AFG_delay(slot, channel);
        }
}

// Undimmed (on) when interleaving is set.
void show_interleaving()
{
    SetCtrlAttribute(panel_of(MEASURE), MEASURE_INTERLEAVING, ATTR_DIMMED, consigne.INTERLEAVING == 0);
}

// The file Apply writes the set-points to; empty: none.
std::string appliedSetpointsFile;

}  // namespace

int Set_panel_control()
{
    const int panel = panel_of(CONTROL);
    for (const SetpointBinding& row : setpointBindings) {
        show_setpoint(panel, row);
        if (row.control == CONTROL_PHASE) init_phase();  // the phase controls follow the new count
    }
    show_settle_mode(panel);
    show_channel_switches();
    SetCtrlVal(panel, CONTROL_MODE, int(consigne.Mode_Iout));
    show_control_mode();
    return 0;
}

int Get_panel_control()
{
    read_setpoints(panel_of(CONTROL));
    return 0;
}

int fnct_ctrl(int, Ctrl, int event, void*, int, int)
{
    if (event == EVENT_COMMIT) dim_start();
    return 0;
}

bool refuse_unrunnable_setpoints()
{
    const std::vector<std::string> refused = setpoint_refusals(consigne);
    for (const std::string& sentence : refused) save_LOG(("   ERROR " + sentence).c_str());
    if (!refused.empty()) dim_start();
    return !refused.empty();
}

int init_panel_Measure(int dimmed)
{
    const int measure = panel_of(MEASURE);
    for (const SlotDisplays& slot : slotDisplays) {
        if (benchConfig.instruments[slot.slot].connected != 1) continue;
        for (Ctrl display : slot.displays) {
            if (display.empty()) break;
            SetCtrlAttribute(measure, display, ATTR_CTRL_VISIBLE, 1);
            SetCtrlAttribute(measure, display, ATTR_DIMMED, dimmed);
        }
        // The interleaving indicator says what the generators were set up with, not "off" by default.
        if (slot.slot == AFG) show_interleaving();
        if (slot.slot != POWER) continue;
        show_channel_switches();
        for (const ChannelSwitch& channel : channelSwitches)
            SetCtrlAttribute(measure, channel.display, ATTR_CTRL_VISIBLE, benchConfig.*channel.enable == 1);
    }
    if (!campaign_instruments_connected()) return 0;
    SetCtrlAttribute(measure, MEASURE_START, ATTR_CTRL_VISIBLE, 1);
    SetMenuBarAttribute(benchConfig.menuBar, MENU_RUN_WITHOUT_ALL, ATTR_MENU_DIMMED, 1);
    return 0;
}

void follow_connections(int startOverride)
{
    const int measure = panel_of(MEASURE);
    for (const SlotDisplays& slot : slotDisplays)
        if (benchConfig.instruments[slot.slot].connected != 1)
            for (Ctrl display : slot.displays)
                if (!display.empty()) SetCtrlAttribute(measure, display, ATTR_CTRL_VISIBLE, 0);
    init_panel_Measure(1);
    const bool missing = !missing_instruments_text().empty();
    SetCtrlAttribute(measure, MEASURE_START, ATTR_CTRL_VISIBLE, !missing || startOverride);
    SetMenuBarAttribute(benchConfig.menuBar, MENU_RUN_WITHOUT_ALL, ATTR_MENU_DIMMED, !missing);
}

std::string missing_instruments_text()
{
    std::vector<const char*> missing;
    for (SlotKey slot : startSlots)
        if (benchConfig.instruments[slot].connected != 1) missing.push_back(slotKeyNames[slot]);
    if (missing.empty()) return {};
    std::string names = missing.front();
    for (size_t i = 1; i < missing.size(); ++i) names += std::string(i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return "Start needs " + names + ": not connected";
}

void show_mode_and_phase_dimming()
{
    if (mode_known(consigne.Mode_Iout)) dim_pwm_group(modeViews[consigne.Mode_Iout].pwmGroupDimmed);
    init_phase();
}

void switch_channel(MeasureChannel channel)
{
    const ChannelSwitch& target = channelSwitches[channel];
    int on = 0;
    GetCtrlVal(panel_of(CONTROL), target.control, on);
    benchConfig.*target.enable = on;
    SetCtrlAttribute(panel_of(MEASURE), target.display, ATTR_CTRL_VISIBLE, on);
    save_LOGf("%s %s", target.name, on ? "ON" : "OFF");
}

void refresh_setpoints(int) { Set_panel_control(); }

void change_control_mode(int panel)
{
    int mode = 0;
    GetCtrlVal(panel, CONTROL_MODE, mode);
    consigne.Mode_Iout = mode;
    for (double Consigne::*sweep : modeSweeps) consigne.*sweep = 0;
    Set_panel_control();
}

void change_phase_count(int panel)
{
    int phases = 0;
    GetCtrlVal(panel, CONTROL_PHASE, phases);
    consigne.PHASE = phases;
    init_phase();
}

// Start stays dimmed when a field was refused, the set-points make no
// campaign or the generators cannot be given a period: nothing is sent then.
bool apply_setpoints(int panel)
{
    const int unread = read_setpoints(panel);
    Set_panel_measure_time_total();
    const int measure = panel_of(MEASURE);
    SetCtrlVal(measure, MEASURE_FREQ, consigne.FREQ / HZ_PER_KHZ);
    SetCtrlVal(measure, MEASURE_DUTY, pwmDuty);
    show_interleaving();
    init_phase();
    const bool runnable = !refuse_unrunnable_setpoints();
    const bool usable = frequency_usable() && unread == 0 && runnable;
    if (usable) send_generator_timing();
    SetCtrlAttribute(measure, MEASURE_START, ATTR_DIMMED, !usable);
    if (!appliedSetpointsFile.empty()) save_consigne_xml(appliedSetpointsFile.c_str());
    return usable;
}

void keep_applied_setpoints_in(const std::string& path) { appliedSetpointsFile = path; }

bool campaign_instruments_connected()
{
    for (SlotKey slot : startSlots)
        if (benchConfig.instruments[slot].connected != 1) return false;
    return true;
}

void save_setpoints_to_file(int)
{
    Get_panel_control();
    std::string path;
    if (FileSelectPopup(benchConfig.racine, SETPOINT_FILES, SETPOINT_FILES, "Save consigne", VAL_SAVE_BUTTON, true,
                        false, true, path) > 0)
        save_consigne_xml(path.c_str());
}

// The panel shows the record whatever the load gave. Like an edit, a load
// withholds Start until Apply; set-points no campaign can run are logged.
void load_setpoints_from_file(int)
{
    std::string path;
    if (FileSelectPopup(benchConfig.racine, SETPOINT_FILES, SETPOINT_FILES, "Load consigne", VAL_LOAD_BUTTON, true,
                        false, false, path) == 0)
        return;
    load_consigne_xml(path.c_str());
    Set_panel_control();
    dim_start();
    refuse_unrunnable_setpoints();
}

void show_setpoint_panel(int)
{
    Set_panel_control();
    DisplayPanel(panel_of(CONTROL));
}
