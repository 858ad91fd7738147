/*
 * Serves the SCPI commands of the two pulse generators and reports whether a channel switches its
 * phase. Every handler picks its generator from the call's slot, and channel commands pick the
 * channel from the header's first numeric suffix, so one command changes only one generator's
 * state in the bench. generator_command runs a line through the compiled table using the slot's
 * error queue. channel_drives then reads the stored state: output on, pulse shape, at least
 * gateThreshold between the levels, and either no burst or an endless burst on a triggered
 * generator.
 */
#include "sim/generator.h"

#include "sim/bench.h"

#include <cmath>

namespace sim {

namespace {

// Upper bound, in seconds, for both the burst delay and the trigger delay.
constexpr double maxDelay = 85.0;  // s
// High and low levels are each bounded to plus or minus this many volts.
constexpr double maxLevel = 10.0;  // V

// Any slot other than Slot::Afg2 maps to generator 0, so a command from an unexpected slot changes
// the first generator.
int generator_index(Slot slot) { return slot == Slot::Afg2 ? 1 : 0; }

Generator& generator_of(Bench& bench, const Call& call) { return bench.generators[generator_index(call.slot)]; }

// Runs setting on the channel the header's first suffix names.
template <class Setting>
std::optional<std::string> on_channel(Bench& bench, const Call& call, Setting setting)
{
    // Only suffixes 1 and 2 pass. On nullopt the command ends with no answer and no change. The
    // 1-based suffix becomes a channel index by subtracting one.
    auto channel = numeric_suffix(call, 0, 2);
    if (!channel)
        return std::nullopt;
    return setting(generator_of(bench, call).channels[*channel - 1]);
}

std::optional<std::string> reset(Bench& bench, const Call& call)
{
    // Replaces the whole generator with defaults: both channels, the triggered flag and the
    // display text. The other generator is left untouched.
    generator_of(bench, call) = Generator{};
    return std::nullopt;
}

std::optional<std::string> trigger(Bench& bench, const Call& call)
{
    // The flag stays set until a reset. channel_drives reads it, so an endless burst keeps driving
    // once started.
    generator_of(bench, call).triggered = true;
    return std::nullopt;
}

std::optional<std::string> period(Bench& bench, const Call& call)
{
    Generator& generator = generator_of(bench, call);
    // Range is 10 ns to 1000 s. The copy below runs after the setting and also after a query. With
    // concurrent frequency on, setting SOUR1 to 2e-6 gives both channels 2 µs. Setting SOUR2 to
    // 5e-6 stores 5 µs on channel 2 and then overwrites it with channel 1's period.
    auto answer = on_channel(bench, call, [&](GeneratorChannel& ch) { return number_setting(call, ch.period, 1e-8, 1e3, "s"); });
    // With concurrent frequency, channel 2 follows channel 1.
    if (generator.frequencyConcurrent)
        generator.channels[1].period = generator.channels[0].period;
    return answer;
}

std::optional<std::string> display_text(Bench& bench, const Call& call)
{
    Generator& generator = generator_of(bench, call);
    // The query answers the stored text wrapped in double quotes.
    if (call.query)
        return "\"" + generator.displayText + "\"";
    // Exactly one parameter is required. None gives MissingParameter, two or more give
    // ParameterNotAllowed, and in both cases the text is unchanged.
    if (call.params.size() != 1) {
        push_error(call.errors, call.params.empty() ? ScpiError::MissingParameter : ScpiError::ParameterNotAllowed);
        return std::nullopt;
    }
    // Stored as unquote returns it, so a later query adds the quotes back.
    generator.displayText = unquote(call.params.front());
    return std::nullopt;
}

// Built once at static initialisation. Bracketed header parts are optional and # marks a numeric
// suffix.
const CommandTable table = compile_table({
    {"*IDN?", identity_query, true},
    {"*RST", reset},
    {"*CLS", clear_status},
    {"*OPC?", operation_complete},
    {"*TRG", trigger},
    {"SYSTem:ERRor[:NEXT]?", error_query},
    {"[SOURce]:ROSCillator:SOURce",
     [](Bench& b, const Call& c) { return choice_setting(c, generator_of(b, c).clockSource, {"INTernal", "EXTernal"}); }},
    {"[SOURce#]:FREQuency:CONCurrent[:STATe]",
     [](Bench& b, const Call& c) { return bool_setting(c, generator_of(b, c).frequencyConcurrent); }},
    {"TRIGger[:SEQuence]:SOURce",
     [](Bench& b, const Call& c) { return choice_setting(c, generator_of(b, c).triggerSource, {"TIMer", "EXTernal"}); }},
    {"TRIGger[:SEQuence]:SLOPe",
     [](Bench& b, const Call& c) { return choice_setting(c, generator_of(b, c).triggerSlope, {"POSitive", "NEGative"}); }},
    {"TRIGger[:SEQuence][:IMMediate]", trigger},
    {"[SOURce#]:BURSt:MODE",
     [](Bench& b, const Call& c) {
         return on_channel(b, c, [&](GeneratorChannel& ch) { return choice_setting(c, ch.burstMode, {"TRIGgered", "GATed"}); });
     }},
    {"[SOURce#]:BURSt:NCYCles",
     [](Bench& b, const Call& c) {
         // The count is at least 1 with no upper bound. Only an infinite count lets channel_drives
         // report a bursting channel as driving.
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.burstCycles, 1, INFINITY); });
     }},
    {"[SOURce#]:BURSt:DELay",
     [](Bench& b, const Call& c) {
         // The delays are stored and answered but play no part in channel_drives.
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.burstDelay, 0, maxDelay, "s"); });
     }},
    {"[SOURce#]:BURSt:TDELay",
     [](Bench& b, const Call& c) {
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.triggerDelay, 0, maxDelay, "s"); });
     }},
    {"[SOURce#]:BURSt[:STATe]",
     [](Bench& b, const Call& c) { return on_channel(b, c, [&](GeneratorChannel& ch) { return bool_setting(c, ch.burst); }); }},
    {"[SOURce#]:FUNCtion[:SHAPe]",
     [](Bench& b, const Call& c) {
         return on_channel(b, c, [&](GeneratorChannel& ch) {
             // channel_drives compares the stored shape with "PULSe", so only that choice can
             // drive a phase.
             return choice_setting(c, ch.shape, {"SINusoid", "SQUare", "PULSe", "RAMP", "DC", "NOISe"});
         });
     }},
    {"OUTPut#:IMPedance",
     [](Bench& b, const Call& c) {
         // Accepts any value from 1 ohm upward, with no upper limit.
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.impedance, 1, INFINITY, "OHM"); });
     }},
    {"OUTPut#[:STATe]",
     [](Bench& b, const Call& c) { return on_channel(b, c, [&](GeneratorChannel& ch) { return bool_setting(c, ch.output); }); }},
    {"[SOURce#]:VOLTage[:LEVel][:IMMediate]:HIGH",
     [](Bench& b, const Call& c) {
         // High and low are set independently. Nothing keeps high above low, so a negative
         // difference simply fails the gate threshold in channel_drives.
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.high, -maxLevel, maxLevel, "V"); });
     }},
    {"[SOURce#]:VOLTage[:LEVel][:IMMediate]:LOW",
     [](Bench& b, const Call& c) {
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.low, -maxLevel, maxLevel, "V"); });
     }},
    {"[SOURce#]:PULSe:DCYCle",
     [](Bench& b, const Call& c) {
         // Duty is stored in percent, from 0 to 100.
         return on_channel(b, c, [&](GeneratorChannel& ch) { return number_setting(c, ch.duty, 0, 100, "PCT"); });
     }},
    {"[SOURce#]:PULSe:PERiod", period},
    {"DISPlay[:WINDow]:TEXT[:DATA]", display_text},
});

// A generator counts as triggered by its own flag. Generator 1 also counts when its source is
// "EXTernal" and generator 0 is triggered. For example, *TRG on AFG with AFG_2 set to TRIG:SOUR
// EXT starts both, but generator 0 never follows generator 1.
bool triggered(const Bench& bench, int generator)
{
    const Generator& own = bench.generators[generator];
    if (own.triggered)
        return true;
    return generator == 1 && own.triggerSource == "EXTernal" && bench.generators[0].triggered;
}

}  // namespace

std::optional<std::string> generator_command(Bench& bench, Slot slot, std::string_view line)
{
    // Errors go to this slot's own queue, and bench.strict is passed on to the parser.
    return execute_line(table, bench, slot, slot_state(bench, slot).errors, line, bench.strict);
}

bool channel_drives(const Bench& bench, int generator, int channel)
{
    const GeneratorChannel& ch = bench.generators[generator].channels[channel];
    // With high 5 V and low 0 V the 5 V swing passes the 2.5 V threshold. The defaults (0.5/-0.5
    // V, sinusoid, output off) fail on all three counts.
    if (!ch.output || ch.shape != "PULSe" || ch.high - ch.low < gateThreshold)
        return false;
    if (!ch.burst)
        return true;
    // A finite burst never drives, even after a trigger. Burst mode (triggered or gated) is not
    // consulted.
    return std::isinf(ch.burstCycles) && triggered(bench, generator);
}

}  // namespace sim
