#include "instruments/pm_range.h"

#include <cmath>
#include <vector>

#include "instruments/profile.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"

namespace {

// The meter's range ladders come from its profile.
const std::vector<double>& voltage_ladder() { return slot_profile(PM).voltageRanges; }
const std::vector<double>& current_ladder() { return slot_profile(PM).currentRanges; }

// The smallest range at least as large as the wanted value; the top range
// for anything larger and for a value that is not a number.
double range_from(const std::vector<double>& ladder, double wanted)
{
    // A comparison with a value that is not a number fails, so it falls through to the top.
    for (size_t i = 0; i + 1 < ladder.size(); ++i)
        if (wanted <= ladder[i]) return ladder[i];
    return ladder.back();
}

// A meter shows a reading up to a little over its range; twice its top
// range is beyond anything it can measure.
constexpr double REACH_OVER_TOP_RANGE = 2.0;

double voltage_range(double volts) { return range_from(voltage_ladder(), volts); }
double current_range(double amperes) { return range_from(current_ladder(), amperes); }

double larger(double first, double second) { return second > first ? second : first; }
double smaller(double first, double second) { return second < first ? second : first; }

double wanted_vin() { return larger(consigne.Vin_START, consigne.Vin_STOP); }
double wanted_vout() { return consigne.Vout_MAX; }
double wanted_iin() { return consigne.Iin_MAX; }

// The largest output current of a power sweep: the larger power over the smaller voltage.
double wanted_iout()
{
    const double lowestVout = smaller(consigne.Vout_START, consigne.Vout_STOP);
    return larger(consigne.Pout_START / lowestVout, consigne.Pout_STOP / lowestVout);
}

// One quantity of elements 1 and 2: auto-range, or a fixed range from the set-points.
struct RangeChoice {
    const int32_t* autoRange;
    const char* autoCommand;
    const char* autoLog;
    const char* rangeCommand;
    const char* rangeLog;
    double (*wanted)();
    double (*range)(double);
};

const RangeChoice rangeChoices[] = {
    {&autoRangeVin, ":INPUT:VOLTAGE:AUTO:ELEMENT1 ON", "CAL VOLTAGE IN AUTO", ":INPUT:VOLTAGE:RANGE:ELEMENT1 %1.4E",
     "CAL VOLTAGE IN %1.1f V", wanted_vin, voltage_range},
    {&autoRangeVout, ":INPUT:VOLTAGE:AUTO:ELEMENT2 ON", "CAL VOLTAGE OUT AUTO", ":INPUT:VOLTAGE:RANGE:ELEMENT2 %1.4E",
     "CAL VOLTAGE OUT %1.1f V", wanted_vout, voltage_range},
    {&autoRangeIin, ":INPUT:CURRENT:AUTO:ELEMENT1 ON", "CAL CURRENT IN AUTO", ":INPUT:CURRENT:RANGE:ELEMENT1 %1.4E",
     "CAL CURRENT IN %1.1f A", wanted_iin, current_range},
    {&autoRangeIout, ":INPUT:CURRENT:AUTO:ELEMENT2 ON", "CAL CURRENT OUT AUTO", ":INPUT:CURRENT:RANGE:ELEMENT2 %1.4E",
     "CAL CURRENT OUT %1.1f A", wanted_iout, current_range},
};

// The auxiliary elements always auto-range their voltage.
struct AutoRange {
    const char* command;
    const char* log;
};

constexpr AutoRange auxiliaryAutoRanges[] = {
    {":INPUT:VOLTAGE:AUTO:ELEMENT3 ON", "CAL VOLTAGE 3 AUTO"},
    {":INPUT:VOLTAGE:AUTO:ELEMENT4 ON", "CAL VOLTAGE 4 AUTO"},
};

void apply_range_choice(const RangeChoice& choice)
{
    if (*choice.autoRange) {
        send_command(PM, "%s", choice.autoCommand);
        save_LOG(choice.autoLog);
        return;
    }
    const double range = choice.range(choice.wanted());
    send_command(PM, choice.rangeCommand, range);
    save_LOGf(choice.rangeLog, range);
}

}  // namespace

int cmd_PM_CAL_V(int element, double volts)
{
    send_profile_command(PM, Operation::VoltageRange,
                         CommandValues{}.set(CommandValue::Element, element).set(CommandValue::Range, voltage_range(volts)));
    return 0;
}

int init_PM_CAL()
{
    if (!slot_connected(PM)) return 0;
    for (const RangeChoice& choice : rangeChoices) apply_range_choice(choice);
    for (const AutoRange& aux : auxiliaryAutoRanges) {
        send_command(PM, "%s", aux.command);
        save_LOG(aux.log);
    }
    return 0;
}

bool within_meter_reach(MeterQuantity quantity, double value)
{
    const double topVoltage = voltage_ladder().back();
    const double topCurrent = current_ladder().back();
    const double top = quantity == MeterQuantity::Voltage   ? topVoltage
                       : quantity == MeterQuantity::Current ? topCurrent
                                                            : topVoltage * topCurrent;
    return std::isfinite(value) && std::fabs(value) <= REACH_OVER_TOP_RANGE * top;
}
