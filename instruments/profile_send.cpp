// Sending through a slot: the slot profile's commands rendered and written,
// its start-up steps, and a supply's or a load's settings.
#include "instruments/profile.h"

#include <cmath>
#include <string>

#include "instruments/attente.h"
#include "instruments/output_states.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

// Returns 0 without sending when the profile lacks this command or the slot is not connected, -1
// when the text is too long, and otherwise the write status. With COMMAND_SIZE 512, which includes
// the NUL, at most 511 bytes go out, so a 512-byte command is refused.
int send_profile_format(int slotIndex, const CommandFormat& format, const CommandValues& values)
{
    if (!format.present || !slot_connected(slotIndex)) return 0;
    const std::string command = render_command(slot_profile(slotIndex), format, values);
    // A command cut to the buffer would say something else: it is not sent.
    if (command.size() >= size_t(COMMAND_SIZE)) {
        save_LOGf("   ERROR %s command of %zu bytes too long, not sent", slotKeyNames[slotIndex], command.size());
        return -1;
    }
    // The command is passed through "%s", so any '%' in the rendered text is sent as written
    // instead of being read as a format.
    return send_command(slotIndex, "%s", command.c_str());
}

int send_profile_command(int slotIndex, Operation operation, const CommandValues& values)
{
    // Picks the format by operation from the slot profile's command table. A format that is not
    // present sends nothing and returns 0.
    return send_profile_format(slotIndex, slot_profile(slotIndex).commands[size_t(operation)], values);
}

namespace {

int send_output_state(int slotIndex, int state)
{
    const Profile& profile = slot_profile(slotIndex);
    // A profile with a single Output command gets the state as a value. Otherwise the separate
    // commands are used, and any state other than 1 sends OutputOff.
    if (profile.commands[size_t(Operation::Output)].present)
        return send_profile_command(slotIndex, Operation::Output, CommandValues{}.set(CommandValue::State, state));
    return send_profile_command(slotIndex, state == 1 ? Operation::OutputOn : Operation::OutputOff);
}

bool setting_sendable(const char* what, double value, double limit)
{
    if (!value_sendable(what, value)) return false;
    // The magnitude is checked against the limit: with a limit of 30, both -30 and 30 pass, while
    // 30.1 is refused.
    if (std::fabs(value) <= limit) return true;
    save_LOGf("   ERROR %s(%g) beyond the profile's limit %g, not sent", what, value, limit);
    return false;
}

}  // namespace

void run_startup_steps(int slotIndex)
{
    const Profile& profile = slot_profile(slotIndex);
    // Steps run in table order. Send steps add the profile's terminator because send_command adds
    // none. The stop check runs after each step, so the step under way always finishes.
    for (const StartupStep& step : profile.startup) {
        switch (step.kind) {
        case StartupStep::Send: send_command(slotIndex, "%s", (step.text + profile.terminator).c_str()); break;
        case StartupStep::Log: save_LOG(step.text.c_str()); break;
        case StartupStep::Wait: fnct_attente(int(step.seconds), step.text.c_str()); break;
        case StartupStep::Pause: Delay(step.seconds); break;
        }
        if (StopRequestPending()) {
            save_LOGf("   STOP %s start-up: the steps after this one not run", slotKeyNames[slotIndex]);
            return;
        }
    }
}

void send_source_settings(int slotIndex, SettingOrder order, double volt, double curr, int state)
{
    const Profile& profile = slot_profile(slotIndex);
    const auto send = [slotIndex](Operation operation, CommandValue kind, const char* quantity, double value,
                                  double limit) {
        const std::string what = std::string(slotKeyNames[slotIndex]) + " " + quantity;
        const bool sendable = setting_sendable(what.c_str(), value, limit);
        if (sendable) send_profile_command(slotIndex, operation, CommandValues{}.set(kind, value));
        return sendable;
    };
    const auto send_current = [&] {
        return send(Operation::SetCurrent, CommandValue::Current, "current", curr, profile.currentLimit);
    };
    const auto send_voltage = [&] {
        return send(Operation::SetVoltage, CommandValue::Voltage, "voltage", volt, profile.voltageLimit);
    };
    bool bothSent;
    // Both settings are tried in the given order even when the first is refused, so one bad value
    // does not hold back the other.
    if (order == SettingOrder::CurrentFirst) {
        const bool currentSent = send_current();
        // send_voltage runs before the && is evaluated. Written as currentSent && send_voltage(),
        // a refused current would skip the voltage.
        bothSent = send_voltage() && currentSent;
    } else {
        const bool voltageSent = send_voltage();
        bothSent = send_current() && voltageSent;
    }
    // The output is never switched on with a setting it was not given; off always goes out.
    if (state == 0 || bothSent) {
        send_output_state(slotIndex, state);
        note_output_told(slotIndex, 0, state != 0);
    }
}

std::string slot_command_text(int slotIndex, Operation operation, const CommandValues& values)
{
    const Profile& profile = slot_profile(slotIndex);
    const CommandFormat& format = profile.commands[size_t(operation)];
    // Gives the text the operation would send, or empty when the profile lacks it; nothing is
    // written to the slot.
    return format.present ? render_command(profile, format, values) : std::string();
}

