#include "instruments/load.h"

#include <cstring>

#include "instruments/output_states.h"
#include "instruments/port.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

// The confirmation asks for the three settings in the order they are sent.
struct LoadDialect {
    const char* voltage;
    const char* current;
    const char* inputState;
    const char* confirm;
};

// LANG 0: the loads that answer "*IDN?"; LANG 1: the PLZ1003W, identified with "ID?".
constexpr LoadDialect loadDialects[] = {
    {"VOLT %2.4E", "CURR %2.4E", "INP %d", "VOLT?;CURR?;INP?"},
    {"VSET %2.3fV", "ISET %2.3fA", "LOAD %d", "VSET?;ISET?;LOAD?"},
};

// Start-up of the PLZ1003W, with the lines logged around each command.
struct StartupStep {
    const char* command;
    const char* logBefore;
    const char* logAfter;
};

constexpr StartupStep plzStartup[] = {
    {"PSET 900W", nullptr, nullptr},
    {"CCRANGE 0", nullptr, "   Curr LOW gamme 20A"},
    {"CV 0", "   CV OFF", nullptr},
    {"CCR 1", nullptr, "   CC ON"},
};

// Makers and model of the loads spoken to in dialect 0; every other load is the PLZ1003W.
constexpr const char* HOECHERL_HACKL = "HOECHERL&HACKL";
constexpr const char* HEWLETT_PACKARD = "HEWLETT-PACKARD";
constexpr const char* HP_LOAD_MODEL = "6060B";
constexpr const char* PLZ_MODEL = "PLZ1003W";

const LoadDialect& dialect_of(const Instrument& slot) { return loadDialects[slot.LANG == 1 ? 1 : 0]; }

void start_plz(int slotIndex)
{
    Instrument& slot = benchConfig.instruments[slotIndex];
    slot.resource[0] = '?';  // identified without "*IDN?"
    slot.LANG = 1;
    copy_text(slot.model, PLZ_MODEL);
    save_LOGf("%s ", slot.model);
    for (const StartupStep& step : plzStartup) {
        if (step.logBefore) save_LOG(step.logBefore);
        send_command(slotIndex, "%s", step.command);
        if (step.logAfter) save_LOG(step.logAfter);
    }
    save_LOG("---");
}

// Chooses the dialect from the identity; any maker other than the two known
// ones is driven as the PLZ1003W.
void recognise_load(int slotIndex)
{
    Instrument& slot = benchConfig.instruments[slotIndex];
    const bool hp = strcmp(slot.manufacturer, HEWLETT_PACKARD) == 0;
    if (strcmp(slot.manufacturer, HOECHERL_HACKL) == 0 || (hp && strcmp(slot.model, HP_LOAD_MODEL) == 0)) {
        slot.LANG = 0;
        save_LOG("---");
    } else if (hp) {
        save_LOG("ATTENTION POWER ?");
    } else {
        start_plz(slotIndex);
    }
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
    const LoadDialect& dialect = dialect_of(benchConfig.instruments[LOAD]);
    const bool voltageSent = value_sendable("LOAD voltage", volt);
    if (voltageSent) send_command(LOAD, dialect.voltage, static_cast<double>(volt));
    const bool currentSent = value_sendable("LOAD current", curr);
    if (currentSent) send_command(LOAD, dialect.current, static_cast<double>(curr));
    // The input is never switched on with a set-point it was not given; off always goes out.
    if (etat == 0 || (voltageSent && currentSent)) send_command(LOAD, dialect.inputState, etat);
    if (etat == 0 || (voltageSent && currentSent)) note_output_told(LOAD, 0, etat != 0);
    if (verboseLog) save_LOGf(" LOAD volt=%f curr=%f etat=%d", volt, curr, etat);
    const int measure = benchConfig.panels[MEASURE].handle;
    SetCtrlVal(measure, MEASURE_LOAD_VOLT, static_cast<double>(volt));
    SetCtrlVal(measure, MEASURE_LOAD_CURR, static_cast<double>(curr));
    return 0;
}

Delivery cmd_load_confirmed(float volt, float curr, int etat)
{
    const double sent[] = {volt, curr, double(etat)};
    const char* confirm = dialect_of(benchConfig.instruments[LOAD]).confirm;
    return deliver_confirmed(LOAD, confirm, sent, [&] { cmd_load(volt, curr, etat); });
}
