#include "instruments/power.h"

#include <string>

#include "instruments/output_states.h"
#include "instruments/port.h"
#include "instruments/profile.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

int init_POWER(int slotIndex)
{
    if (connect_slot(slotIndex, "POWER") != 0) return 0;
    identify_slot(slotIndex, "POWER");
    run_startup_steps(slotIndex);
    Instrument& slot = benchConfig.instruments[slotIndex];
    if (slot.LANG == 1) {
        slot.resource[0] = '?';  // identified without "*IDN?"
        save_LOG("---");
    }
    return 0;
}

int cmd_power(float volt, float curr, int etat)
{
    if (!slot_connected(POWER)) return 0;
    // The supply takes its current limit before its voltage.
    const Profile& profile = slot_profile(POWER);
    const bool currentSent = setting_sendable("POWER current", curr, profile.currentLimit);
    if (currentSent) send_profile_command(POWER, Operation::SetCurrent, CommandValues{}.set(CommandValue::Current, curr));
    const bool voltageSent = setting_sendable("POWER voltage", volt, profile.voltageLimit);
    if (voltageSent) send_profile_command(POWER, Operation::SetVoltage, CommandValues{}.set(CommandValue::Voltage, volt));
    // The output is never switched on with a set-point it was not given; off always goes out.
    if (etat == 0 || (currentSent && voltageSent)) {
        send_output_state(POWER, etat);
        note_output_told(POWER, 0, etat != 0);
    }
    if (verboseLog) save_LOGf(" POWER volt=%f curr=%f etat=%d", volt, curr, etat);
    const int measure = benchConfig.panels[MEASURE].handle;
    SetCtrlVal(measure, MEASURE_POWER_VOLT, static_cast<double>(volt));
    SetCtrlVal(measure, MEASURE_POWER_CURR, static_cast<double>(curr));
    return 0;
}

Delivery cmd_power_confirmed(float volt, float curr, int etat)
{
    // The confirmation asks for the three settings in the order they are sent.
    const double sent[] = {curr, volt, double(etat)};
    const std::string confirm = slot_command_text(POWER, Operation::Confirm);
    return deliver_confirmed(POWER, confirm.c_str(), sent, [&] { cmd_power(volt, curr, etat); });
}
