#include "instruments/afg.h"

#include <cstring>
#include <limits>
#include <string>

#include "instruments/output_states.h"
#include "instruments/port.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

constexpr const char* TEKTRONIX = "TEKTRONIX";

// Both generators take their reference clock from outside; AFG triggers
// from its own timer and AFG_2 from AFG through its trigger input.
constexpr const char* REFERENCE_AND_COUPLING[] = {
    "SOURce:ROSCillator:SOURce EXTernal",
    "SOURce1:FREQuency:CONCurrent ON",
};
constexpr const char* TRIGGER_FROM_TIMER = "TRIGger:SEQuence:SOURce TIMer";
constexpr const char* TRIGGER_FROM_INPUT = "TRIGger:SEQuence:SOURce EXTernal";
constexpr const char* TRIGGER_SLOPE = "TRIGger:SEQuence:SLOPe POSitive";

// Each channel runs an endless triggered burst of 0 to 5 V pulses.
constexpr const char* channelSetup[] = {
    "SOURce%d:BURSt:MODE TRIGgered",
    "SOURce%d:BURSt:NCYCles INFinity",
    "SOURce%d:BURSt:DELay 0.0ns",
    "SOURce%d:BURSt:STATe ON",
    "SOURce%d:FUNCtion:SHAPe PULSe",
    "OUTPut%d:IMPedance INFinity",
    "SOURce%d:VOLTage:LEVel:IMMediate:HIGH 5V",
    "SOURce%d:VOLTage:LEVel:IMMediate:LOW 0V",
    "SOURce%d:PULSe:DCYCle 5.0",
};

constexpr const char* PERIOD = "SOURce%d:PULSe:PERiod %1.4E";
constexpr const char* TRIGGER_DELAY = "SOURce%d:BURSt:TDELay %1.3Es";
constexpr const char* DUTY = "SOURce%d:PULSe:DCYCle %1.4E";
constexpr const char* DUTY_BOTH_CHANNELS = "SOURce1:PULSe:DCYCle %1.4E;:SOURce2:PULSe:DCYCle %1.4E";
constexpr const char* OUTPUT_ON = "OUTPut%d:STATe ON";
constexpr const char* OUTPUT_OFF = "OUTPut%d:STATe OFF";
constexpr const char* TRIGGER_NOW = "TRIGger:SEQuence:IMMediate";
constexpr const char* DISPLAY_TEXT = ":DISP:TEXT:DATA \"%s\"";
// What a point runs on: both output states and both duties, in one query.
constexpr const char* CONFIRM_OUTPUTS_AND_DUTIES =
    "OUTPut1:STATe?;:OUTPut2:STATe?;:SOURce1:PULSe:DCYCle?;:SOURce2:PULSe:DCYCle?";

// The trace line of each generator when both take one duty.
struct DutyTrace {
    int slotIndex;
    const char* trace;
};
constexpr DutyTrace dutyTraces[] = {{AFG, " AFG duty=%f"}, {AFG_2, " AFG 2 duty=%f"}};

constexpr int CHANNELS = CHANNELS_PER_GENERATOR;

const char* generator_name(int slotIndex) { return slotIndex == AFG ? "AFG" : "AFG 2"; }

// "AFG duty", "AFG 2 period": what an error line names.
std::string setting_of(int slotIndex, const char* setting) { return std::string(generator_name(slotIndex)) + " " + setting; }

// No frequency (0 or below) gives no period: an infinite one, never sent.
double pulse_period()
{
    return consigne.FREQ <= 0 ? std::numeric_limits<double>::infinity() : 1.0 / consigne.FREQ;
}

void set_up_generator(int slotIndex)
{
    for (const char* command : REFERENCE_AND_COUPLING) send_command(slotIndex, "%s", command);
    send_command(slotIndex, "%s", slotIndex == AFG ? TRIGGER_FROM_TIMER : TRIGGER_FROM_INPUT);
    send_command(slotIndex, "%s", TRIGGER_SLOPE);
    for (int channel = 1; channel <= CHANNELS; ++channel) {
        for (const char* format : channelSetup) send_command(slotIndex, format, channel);
        cmd_AFG_freq(slotIndex, channel);
        cmd_AFG_delay(slotIndex, channel);
    }
}

// Output 0 to 3 of the four, in phase order, or -1 for no generator output.
int output_index(int slotIndex, int channel)
{
    if ((slotIndex != AFG && slotIndex != AFG_2) || channel < 1 || channel > CHANNELS) return -1;
    return (slotIndex == AFG ? 0 : CHANNELS) + channel - 1;
}

// Trigger delay of a channel, in seconds: with interleaving on, output k
// of n phases starts (k-1)/n of a period after output 1.
double trigger_delay(int slotIndex, int channel)
{
    const int output = output_index(slotIndex, channel);
    const int phases = consigne.PHASE;
    if (!consigne.INTERLEAVING || phases < 2 || phases > 4 || output <= 0 || output >= phases) return 0.0;
    return output * pulse_period() / phases;
}

// Both generators take one duty, or neither does.
bool duty_sendable(double duty)
{
    bool sendable = true;
    for (const DutyTrace& generator : dutyTraces)
        if (slot_connected(generator.slotIndex))
            sendable = value_sendable(setting_of(generator.slotIndex, "duty").c_str(), duty) && sendable;
    return sendable;
}

}  // namespace

int init_AFG(int slotIndex)
{
    const char* name = generator_name(slotIndex);
    const int status = connect_slot(slotIndex, name);
    // Without this generator no phase can run: the next panel reading chooses none.
    if (status < 0) SetCtrlVal(benchConfig.panels[CONTROL].handle, CONTROL_PHASE, 0);
    if (status != 0) return 0;
    cmd_display_text(slotIndex, name);
    identify_slot(slotIndex, name);
    if (strcmp(benchConfig.instruments[slotIndex].manufacturer, TEKTRONIX) != 0) return 0;
    save_LOG("---");
    set_up_generator(slotIndex);
    return 0;
}

int cmd_AFG_freq(int slotIndex, int channel)
{
    if (!slot_connected(slotIndex)) return 0;
    const double period = pulse_period();
    if (!value_sendable(setting_of(slotIndex, "period").c_str(), period)) return 0;
    send_command(slotIndex, PERIOD, channel, period);
    return 0;
}

int cmd_AFG_delay(int slotIndex, int channel)
{
    if (!slot_connected(slotIndex)) return 0;
    // The generator is given the delay at single precision.
    const double delay = static_cast<float>(trigger_delay(slotIndex, channel));
    if (!value_sendable(setting_of(slotIndex, "delay").c_str(), delay)) return 0;
    send_command(slotIndex, TRIGGER_DELAY, channel, delay);
    return 0;
}

int cmd_AFG_pwm(int slotIndex, int channel, double duty)
{
    if (!slot_connected(slotIndex)) return 0;
    if (!value_sendable(setting_of(slotIndex, "duty").c_str(), duty)) return 0;
    send_command(slotIndex, DUTY, channel, duty);
    if (verboseLog) save_LOGf(" AGF inst=%d phase=%d duty=%f", slotIndex, channel, duty);
    return 0;
}

int cmd_AFG_pwm_ALL(double duty)
{
    if (!slot_connected(AFG) && !slot_connected(AFG_2)) return 0;
    if (!duty_sendable(duty)) return 0;
    // Both generators receive the same text.
    for (const DutyTrace& generator : dutyTraces) {
        if (!slot_connected(generator.slotIndex)) continue;
        send_command(generator.slotIndex, DUTY_BOTH_CHANNELS, duty, duty);
        if (verboseLog) save_LOGf(generator.trace, duty);
    }
    SetCtrlVal(benchConfig.panels[MEASURE].handle, MEASURE_DUTY, duty);
    return 0;
}

int cmd_AFG_out(int slotIndex, int channel, int state)
{
    send_command(slotIndex, state == 1 ? OUTPUT_ON : OUTPUT_OFF, channel);
    note_output_told(slotIndex, channel, state == 1);
    return 0;
}

int cmd_AFG_trig(int slotIndex)
{
    send_command(slotIndex, "%s", TRIGGER_NOW);
    return 0;
}

int cmd_display_text(int slotIndex, const char* text)
{
    // A quote inside the quoted text is written twice, so the text cannot end the string early.
    std::string quoted;
    for (const char* c = text; *c; ++c) {
        if (*c == '"') quoted += '"';
        quoted += *c;
    }
    send_command(slotIndex, DISPLAY_TEXT, quoted.c_str());
    return 0;
}

ConfirmResult confirm_AFG(int slotIndex, const int (&outputsOn)[CHANNELS_PER_GENERATOR], double duty)
{
    const double sent[] = {double(outputsOn[0] == 1), double(outputsOn[1] == 1), duty, duty};
    return confirm_settings(slotIndex, CONFIRM_OUTPUTS_AND_DUTIES, sent, std::size(sent));
}
