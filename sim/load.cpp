/*
 * Serves the electronic load's commands in two command sets. The sets share the current-setting
 * and reset handlers and differ mainly in headers. load_command picks the table from the dialect
 * stored in the load, and reset keeps that dialect, so a *RST never switches command sets. The
 * current setting is bounded by the present range and then passed through rated_current with the
 * slot's faults. Measurement queries read the model's present operating point with noise.
 */
#include "sim/load.h"

#include "sim/bench.h"

namespace sim {

namespace {

// Limits for the voltage setting, the power setting (dialect 1 only) and the two current ranges,
// in V, W, A and A.
constexpr double maxVolt = 80.0;
constexpr double maxPower = 1000.0;
constexpr double highRangeCurrent = 60.0;
constexpr double lowRangeCurrent = 20.0;

std::optional<std::string> reset(Bench& bench, const Call&)
{
    // The dialect survives the reset; reset_load also restores dialect 1's default power limit.
    bench.load = reset_load(bench.load.dialect);
    return std::nullopt;
}

std::optional<std::string> current_setting(Bench& bench, const Call& call)
{
    // The upper bound is the range in force now: 20 A in the low range, 60 A in the high. The
    // answer is taken before rated_current adjusts the stored value, which is what later queries
    // and the model see.
    auto answer = number_setting(call, bench.load.curr, 0, load_current_range(bench.load), "A");
    bench.load.curr = rated_current(slot_state(bench, call.slot).faults, bench.load.curr);
    return answer;
}

std::optional<std::string> measured_volt(Bench& bench, const Call&)
{
    // Both measurements come from bench.now, the converter's present operating point.
    return format_number(noisy(bench, bench.now.vout));
}

std::optional<std::string> measured_current(Bench& bench, const Call&)
{
    return format_number(noisy(bench, bench.now.iout));
}

const CommandTable scpiTable = compile_table({
    {"*IDN?", identity_query, true},
    {"*RST", reset},
    {"*CLS", clear_status},
    {"*OPC?", operation_complete},
    {"SYSTem:ERRor[:NEXT]?", error_query},
    {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]",
     [](Bench& b, const Call& c) { return number_setting(c, b.load.volt, 0, maxVolt, "V"); }},
    {"[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]", current_setting},
    {"INPut[:STATe]", [](Bench& b, const Call& c) { return bool_setting(c, b.load.input); }},
    {"MEASure[:SCALar]:VOLTage[:DC]?", measured_volt},
    {"MEASure[:SCALar]:CURRent[:DC]?", measured_current},
});

// The older set: the same parser, one plain keyword per command, units after the number.
const CommandTable olderTable = compile_table({
    {"ID?", identity_query, true},
    {"*IDN?", identity_query, true},
    {"*RST", reset},
    {"VSET", [](Bench& b, const Call& c) { return number_setting(c, b.load.volt, 0, maxVolt, "V"); }},
    {"ISET", current_setting},
    {"LOAD", [](Bench& b, const Call& c) { return bool_setting(c, b.load.input); }},
    {"PSET", [](Bench& b, const Call& c) { return number_setting(c, b.load.powerLimit, 0, maxPower, "W"); }},
    {"CCRANGE", [](Bench& b, const Call& c) {
         // CCRANGE ON means the high range, so the flag is inverted around bool_setting. A query
         // reads and writes back the same value. Switching to low clips the current: a 45 A
         // setting becomes 20 A.
         bool high = !b.load.lowCurrentRange;
         auto answer = bool_setting(c, high);
         b.load.lowCurrentRange = !high;
         b.load.curr = std::min(b.load.curr, load_current_range(b.load));
         return answer;
     }},
    {"CV", [](Bench& b, const Call& c) { return bool_setting(c, b.load.constantVoltage); }},
    {"CCR", [](Bench& b, const Call& c) { return bool_setting(c, b.load.constantCurrent); }},
});

}  // namespace

Load reset_load(int dialect)
{
    Load load;
    load.dialect = dialect;
    // Dialect 1 starts with a 1000 W limit; dialect 0 keeps 0, meaning no limit.
    if (dialect == 1)
        load.powerLimit = maxPower;
    return load;
}

double load_current_range(const Load& load)
{
    return load.lowCurrentRange ? lowRangeCurrent : highRangeCurrent;
}

std::optional<std::string> load_command(Bench& bench, Slot slot, std::string_view line)
{
    // Any dialect other than 1 uses the SCPI table.
    const CommandTable& table = bench.load.dialect == 1 ? olderTable : scpiTable;
    return execute_line(table, bench, slot, slot_state(bench, slot).errors, line, bench.strict);
}

}  // namespace sim
