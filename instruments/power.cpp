/*
 * Sets up and drives the DC supply of the POWER slot. init_POWER connects, identifies and runs the
 * profile's start-up steps. cmd_power sends voltage, current limit and output state, current
 * first, and shows the set-point on the MEASURE panel. cmd_power_confirmed passes the same
 * settings to deliver_confirmed.
 */
#include "instruments/power.h"

#include <string>

#include "instruments/port.h"
#include "instruments/profile.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

int init_POWER(int slotIndex)
{
    // A failed or skipped connection still returns 0, with the failure already logged by
    // connect_slot.
    if (connect_slot(slotIndex, "POWER") != 0) return 0;
    identify_slot(slotIndex, "POWER");
    run_startup_steps(slotIndex);
    Instrument& slot = benchConfig.instruments[slotIndex];
    // Only the first character of the stored reply is replaced. LANG 1 got no identity fields from
    // init_type_inst, so "---" is logged where they would be.
    if (slot.LANG == 1) {
        slot.resource[0] = '?';  // identified without "*IDN?"
        save_LOG("---");
    }
    return 0;
}

int cmd_power(float volt, float curr, int etat)
{
    // With no connection, nothing is sent and the panel is not updated.
    if (!slot_connected(POWER)) return 0;
    send_source_settings(POWER, SettingOrder::CurrentFirst, volt, curr, etat);
    if (verboseLog) save_LOGf(" POWER volt=%f curr=%f etat=%d", volt, curr, etat);
    const int measure = benchConfig.panels[MEASURE].handle;
    // The panel shows the set-point sent, not a measured value.
    SetCtrlVal(measure, MEASURE_POWER_VOLT, static_cast<double>(volt));
    SetCtrlVal(measure, MEASURE_POWER_CURR, static_cast<double>(curr));
    return 0;
}

Delivery cmd_power_confirmed(float volt, float curr, int etat)
{
    // The confirmation asks for the three settings in the order they are sent.
    const double sent[] = {curr, volt, double(etat)};
    return deliver_confirmed(POWER, sent, [&] { cmd_power(volt, curr, etat); });
}
