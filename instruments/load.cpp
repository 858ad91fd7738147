#include "instruments/load.h"

#include <string>

#include "instruments/port.h"
#include "instruments/profile.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

// The profile identification chose (any maker without one of its own is
// driven as the PLZ1003W, through the built-in fallback) sets the load's
// command language; a load spoken to with "ID?" takes the profile's model.
void recognise_load(int slotIndex)
{
    Instrument& slot = benchConfig.instruments[slotIndex];
    const Profile& profile = slot_profile(slotIndex);
    if (profile.language == 1) {
        slot.resource[0] = '?';  // identified without "*IDN?"
        copy_text(slot.model, profile.name.c_str());
    }
    slot.LANG = profile.language;
    run_startup_steps(slotIndex);
}

}  // namespace

int init_LOAD(int slotIndex)
{
    if (connect_slot(slotIndex, "LOAD") != 0) return 0;
    identify_slot(slotIndex, "LOAD");
    recognise_load(slotIndex);
    return 0;
}

int cmd_load(float volt, float curr, int etat)
{
    if (!slot_connected(LOAD)) return 0;
    send_source_settings(LOAD, SettingOrder::VoltageFirst, volt, curr, etat);
    if (verboseLog) save_LOGf(" LOAD volt=%f curr=%f etat=%d", volt, curr, etat);
    const int measure = benchConfig.panels[MEASURE].handle;
    SetCtrlVal(measure, MEASURE_LOAD_VOLT, static_cast<double>(volt));
    SetCtrlVal(measure, MEASURE_LOAD_CURR, static_cast<double>(curr));
    return 0;
}

Delivery cmd_load_confirmed(float volt, float curr, int etat)
{
    // The confirmation asks for the three settings in the order they are sent.
    const double sent[] = {volt, curr, double(etat)};
    return deliver_confirmed(LOAD, sent, [&] { cmd_load(volt, curr, etat); });
}
