#include "instruments/pm_range.h"

#include <cmath>

#include "instruments/slot.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"

namespace {

constexpr double voltageLadder[] = {15, 30, 60, 100, 150, 300, 600, 1000};
constexpr double currentLadder[] = {0.5, 1, 2, 5, 10, 20, 30};

// The smallest range at least as large as the wanted value; the top range
// for anything larger and for a value that is not a number.
template <size_t N>
double range_from(const double (&ladder)[N], double wanted)
{
    // A comparison with a value that is not a number fails, so it falls through to the top.
    for (size_t i = 0; i + 1 < N; ++i)
        if (wanted <= ladder[i]) return ladder[i];
    return ladder[N - 1];
}

// A meter shows a reading up to a little over its range; twice its top
// range is beyond anything it can measure.
constexpr double REACH_OVER_TOP_RANGE = 2.0;

double voltage_range(double volts) { return range_from(voltageLadder, volts); }
double current_range(double amperes) { return range_from(currentLadder, amperes); }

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

constexpr const char* ELEMENT_VOLTAGE_RANGE = ":INPUT:VOLTAGE:RANGE:ELEMENT%d %1.4E";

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
    send_command(PM, ELEMENT_VOLTAGE_RANGE, element, voltage_range(volts));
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
    const double topVoltage = voltageLadder[std::size(voltageLadder) - 1];
    const double topCurrent = currentLadder[std::size(currentLadder) - 1];
    const double top = quantity == MeterQuantity::Voltage   ? topVoltage
                       : quantity == MeterQuantity::Current ? topCurrent
                                                            : topVoltage * topCurrent;
    return std::isfinite(value) && std::fabs(value) <= REACH_OVER_TOP_RANGE * top;
}
