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

// One quantity of elements 1 and 2: auto-range, or a fixed range from the
// set-points, in the meter profile's commands.
struct RangeChoice {
    const int32_t* autoRange;
    int element;
    Operation autoCommand;
    const char* autoLog;
    Operation rangeCommand;
    const char* rangeLog;
    double (*wanted)();
    double (*range)(double);
};

const RangeChoice rangeChoices[] = {
    {&autoRangeVin, 1, Operation::AutoRangeVoltage, "CAL VOLTAGE IN AUTO", Operation::VoltageRange,
     "CAL VOLTAGE IN %1.1f V", wanted_vin, voltage_range},
    {&autoRangeVout, 2, Operation::AutoRangeVoltage, "CAL VOLTAGE OUT AUTO", Operation::VoltageRange,
     "CAL VOLTAGE OUT %1.1f V", wanted_vout, voltage_range},
    {&autoRangeIin, 1, Operation::AutoRangeCurrent, "CAL CURRENT IN AUTO", Operation::CurrentRange,
     "CAL CURRENT IN %1.1f A", wanted_iin, current_range},
    {&autoRangeIout, 2, Operation::AutoRangeCurrent, "CAL CURRENT OUT AUTO", Operation::CurrentRange,
     "CAL CURRENT OUT %1.1f A", wanted_iout, current_range},
};

// The auxiliary elements always auto-range their voltage.
struct AutoRange {
    int element;
    const char* log;
};

constexpr AutoRange auxiliaryAutoRanges[] = {{3, "CAL VOLTAGE 3 AUTO"}, {4, "CAL VOLTAGE 4 AUTO"}};

CommandValues of_element(int element) { return CommandValues{}.set(CommandValue::Element, element); }

void apply_range_choice(const RangeChoice& choice)
{
    if (*choice.autoRange) {
        send_profile_command(PM, choice.autoCommand, of_element(choice.element));
        save_LOG(choice.autoLog);
        return;
    }
    const double range = choice.range(choice.wanted());
    send_profile_command(PM, choice.rangeCommand, of_element(choice.element).set(CommandValue::Range, range));
    save_LOGf(choice.rangeLog, range);
}

}  // namespace

int cmd_PM_CAL_V(int element, double volts)
{
    send_profile_command(PM, Operation::VoltageRange, of_element(element).set(CommandValue::Range, voltage_range(volts)));
    return 0;
}

int init_PM_CAL()
{
    if (!slot_connected(PM)) return 0;
    for (const RangeChoice& choice : rangeChoices) apply_range_choice(choice);
    for (const AutoRange& aux : auxiliaryAutoRanges) {
        send_profile_command(PM, Operation::AutoRangeVoltage, of_element(aux.element));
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
