#include "instruments/afg.h"

#include <limits>
#include <string>

#include "instruments/output_states.h"
#include "instruments/port.h"
#include "instruments/profile.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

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

CommandValues on_channel(int channel) { return CommandValues{}.set(CommandValue::Channel, channel); }

// The first generator triggers from its own timer, the second from the first
// through its trigger input.
void set_up_generator(int slotIndex)
{
    const Profile& profile = slot_profile(slotIndex);
    for (const CommandFormat& command : profile.setup) send_profile_format(slotIndex, command);
    send_profile_command(slotIndex, slotIndex == AFG ? Operation::TriggerFromTimer : Operation::TriggerFromInput);
    for (const CommandFormat& command : profile.setupAfterTrigger) send_profile_format(slotIndex, command);
    for (int channel = 1; channel <= CHANNELS; ++channel) {
        for (const CommandFormat& format : profile.channelSetup) send_profile_format(slotIndex, format, on_channel(channel));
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

// The pulse frequency within the profile's limits, or an error line and false.
bool frequency_within_limits(const Profile& profile, int slotIndex)
{
    if (consigne.FREQ >= profile.frequencyMin && consigne.FREQ <= profile.frequencyMax) return true;
    save_LOGf("   ERROR %s frequency(%g) beyond the profile's limits %g to %g, not sent", generator_name(slotIndex),
              double(consigne.FREQ), profile.frequencyMin, profile.frequencyMax);
    return false;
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
    // A generator without a profile of its own keeps the commands but gets no set-up.
    if (slot_profile(slotIndex).fallback) return 0;
    run_startup_steps(slotIndex);
    set_up_generator(slotIndex);
    return 0;
}

int cmd_AFG_freq(int slotIndex, int channel)
{
    if (!slot_connected(slotIndex)) return 0;
    const double period = pulse_period();
    const Profile& profile = slot_profile(slotIndex);
    if (!value_sendable(setting_of(slotIndex, "period").c_str(), period)) return 0;
    if (!frequency_within_limits(profile, slotIndex)) return 0;
    send_profile_command(slotIndex, Operation::Period, on_channel(channel).set(CommandValue::Period, period));
    return 0;
}

int cmd_AFG_delay(int slotIndex, int channel)
{
    if (!slot_connected(slotIndex)) return 0;
    // The generator is given the delay at single precision.
    const double delay = static_cast<float>(trigger_delay(slotIndex, channel));
    if (!value_sendable(setting_of(slotIndex, "delay").c_str(), delay)) return 0;
    send_profile_command(slotIndex, Operation::Delay, on_channel(channel).set(CommandValue::Delay, delay));
    return 0;
}

int cmd_AFG_pwm(int slotIndex, int channel, double duty)
{
    if (!slot_connected(slotIndex)) return 0;
    if (!value_sendable(setting_of(slotIndex, "duty").c_str(), duty)) return 0;
    send_profile_command(slotIndex, Operation::Duty, on_channel(channel).set(CommandValue::Duty, duty));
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
        send_profile_command(generator.slotIndex, Operation::DutyBoth, CommandValues{}.set(CommandValue::Duty, duty));
        if (verboseLog) save_LOGf(generator.trace, duty);
    }
    SetCtrlVal(benchConfig.panels[MEASURE].handle, MEASURE_DUTY, duty);
    return 0;
}

int cmd_AFG_out(int slotIndex, int channel, int state)
{
    send_profile_command(slotIndex, state == 1 ? Operation::OutputOn : Operation::OutputOff, on_channel(channel));
    note_output_told(slotIndex, channel, state == 1);
    return 0;
}

int cmd_AFG_trig(int slotIndex)
{
    send_profile_command(slotIndex, Operation::Trigger);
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
    CommandValues values;
    values.text = quoted;
    send_profile_command(slotIndex, Operation::Display, values);
    return 0;
}

ConfirmResult confirm_AFG(int slotIndex, const int (&outputsOn)[CHANNELS_PER_GENERATOR], double duty)
{
    const double sent[] = {double(outputsOn[0] == 1), double(outputsOn[1] == 1), duty, duty};
    return confirm_settings(slotIndex, sent, std::size(sent));
}
