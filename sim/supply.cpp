/*
 * Power-supply command table: voltage, current and output settings, measurements read from
 * bench.now with noise, and shared status queries. supply_command runs a line through it on the
 * slot's error queue, strict when bench.strict is set.
 */
#include "sim/supply.h"

#include "sim/bench.h"

namespace sim {

namespace {

// Settings above these limits are rejected by number_setting with the range error.
constexpr double maxVolt = 60.0;
constexpr double maxCurrent = 50.0;

std::optional<std::string> reset(Bench& bench, const Call&)
{
    // Replaces the whole supply state with its defaults; the error queue is left as it is.
    bench.supply = Supply{};
    return std::nullopt;
}

const CommandTable table = compile_table({
    {"*IDN?", identity_query, true},
    {"ID?", identity_query, true},
    {"*RST", reset},
    {"*CLS", clear_status},
    {"*OPC?", operation_complete},
    {"SYSTem:ERRor[:NEXT]?", error_query},
    {"[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]",
     [](Bench& b, const Call& c) { return number_setting(c, b.supply.volt, 0, maxVolt, "V"); }},
    {"[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]",
     [](Bench& b, const Call& c) {
         // Stored first, then capped by rated_current with the slot's faults; the answer is taken
         // before the cap.
         auto answer = number_setting(c, b.supply.curr, 0, maxCurrent, "A");
         b.supply.curr = rated_current(slot_state(b, c.slot).faults, b.supply.curr);
         return answer;
     }},
    {"OUTPut[:STATe]", [](Bench& b, const Call& c) { return bool_setting(c, b.supply.output); }},
    {"MEASure[:SCALar]:VOLTage[:DC]?",
     [](Bench& b, const Call&) -> std::optional<std::string> { return format_number(noisy(b, b.now.vin)); }},
    {"MEASure[:SCALar]:CURRent[:DC]?",
     [](Bench& b, const Call&) -> std::optional<std::string> { return format_number(noisy(b, b.now.iin)); }},
});

}  // namespace

std::optional<std::string> supply_command(Bench& bench, Slot slot, std::string_view line)
{
    return execute_line(table, bench, slot, slot_state(bench, slot).errors, line, bench.strict);
}

}  // namespace sim
