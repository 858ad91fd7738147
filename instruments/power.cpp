#include "instruments/power.h"

#include <cstring>

#include "instruments/output_states.h"
#include "instruments/port.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

// The supply takes its current limit before its voltage.
// The confirmation asks for the three settings in the order they are sent.
struct SupplyCommands {
    const char* current;
    const char* voltage;
    const char* outputState;
    const char* confirm;
};

constexpr SupplyCommands supplyCommands = {"CURR %2.2E", "VOLT %2.2E", "OUTP %d", "CURR?;VOLT?;OUTP?"};

// The one supply recognised by name; recognising it only adds a log line.
constexpr const char* HEWLETT_PACKARD = "HEWLETT-PACKARD";
constexpr const char* HP_SUPPLY_MODEL = "6032A";

}  // namespace

int init_POWER(int slotIndex)
{
    if (connect_slot(slotIndex, "POWER") != 0) return 0;
    identify_slot(slotIndex, "POWER");
    Instrument& slot = benchConfig.instruments[slotIndex];
    if (strcmp(slot.manufacturer, HEWLETT_PACKARD) == 0 && strcmp(slot.model, HP_SUPPLY_MODEL) == 0) save_LOG("---");
    if (slot.LANG == 1) {
        slot.resource[0] = '?';  // identified without "*IDN?"
        save_LOG("---");
    }
    return 0;
}

int cmd_power(float volt, float curr, int etat)
{
    if (!slot_connected(POWER)) return 0;
    const bool currentSent = value_sendable("POWER current", curr);
    if (currentSent) send_command(POWER, supplyCommands.current, static_cast<double>(curr));
    const bool voltageSent = value_sendable("POWER voltage", volt);
    if (voltageSent) send_command(POWER, supplyCommands.voltage, static_cast<double>(volt));
    // The output is never switched on with a set-point it was not given; off always goes out.
    if (etat == 0 || (currentSent && voltageSent)) send_command(POWER, supplyCommands.outputState, etat);
    if (etat == 0 || (currentSent && voltageSent)) note_output_told(POWER, 0, etat != 0);
    if (verboseLog) save_LOGf(" POWER volt=%f curr=%f etat=%d", volt, curr, etat);
    const int measure = benchConfig.panels[MEASURE].handle;
    SetCtrlVal(measure, MEASURE_POWER_VOLT, static_cast<double>(volt));
    SetCtrlVal(measure, MEASURE_POWER_CURR, static_cast<double>(curr));
    return 0;
}

Delivery cmd_power_confirmed(float volt, float curr, int etat)
{
    const double sent[] = {curr, volt, double(etat)};
    return deliver_confirmed(POWER, supplyCommands.confirm, sent, [&] { cmd_power(volt, curr, etat); });
}
