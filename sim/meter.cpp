/*
 * Simulates a four-element power meter answering numeric-value, item and range commands. Element 1
 * sees the converter's input and element 2 its output, while elements 3 and 4 read zero. Each DC
 * value gets a fixed relative ripple, from which RMS, AC, apparent and reactive power and power
 * factor are derived. value_query is the main path: forced answers first, then auto ranges follow
 * the signal, NAN while settling after a range change, then live readings or readings held per
 * update interval. svVariant chooses which function names are valid.
 */
#include "sim/meter.h"

#include "sim/bench.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

// None marks an item that always answers "NAN".
enum class Quantity { Volt, Current, Power, Apparent, Reactive, PowerFactor, None };
enum class Form { Rms, Dc, Ac, Mode };  // Mode: as the element's voltage or current mode says

struct Function {
    std::string_view name;
    Quantity quantity;
    Form form;
};

// Searched by exact name, so names must be upper case (item_setting converts them). UMN reads as
// RMS and URMN as DC, and P is always volt times current.
constexpr std::array generalFunctions{
    Function{"URMS", Quantity::Volt, Form::Rms},      Function{"UMN", Quantity::Volt, Form::Rms},
    Function{"UDC", Quantity::Volt, Form::Dc},        Function{"URMN", Quantity::Volt, Form::Dc},
    Function{"UAC", Quantity::Volt, Form::Ac},        Function{"IRMS", Quantity::Current, Form::Rms},
    Function{"IMN", Quantity::Current, Form::Rms},    Function{"IDC", Quantity::Current, Form::Dc},
    Function{"IRMN", Quantity::Current, Form::Dc},    Function{"IAC", Quantity::Current, Form::Ac},
    Function{"P", Quantity::Power, Form::Dc},         Function{"S", Quantity::Apparent, Form::Rms},
    Function{"Q", Quantity::Reactive, Form::Rms},     Function{"LAMBDA", Quantity::PowerFactor, Form::Rms},
    Function{"NONE", Quantity::None, Form::Dc},
};

constexpr std::array svFunctions{
    Function{"U", Quantity::Volt, Form::Mode},        Function{"I", Quantity::Current, Form::Mode},
    Function{"P", Quantity::Power, Form::Dc},         Function{"S", Quantity::Apparent, Form::Rms},
    Function{"Q", Quantity::Reactive, Form::Rms},     Function{"LAMBDA", Quantity::PowerFactor, Form::Rms},
    Function{"NONE", Quantity::None, Form::Dc},
};

// Switching ripple on the DC quantities, relative: what sets RMS apart from DC.
constexpr double voltRipple = 0.01;
// With 10 percent current ripple, 2 A DC gives an RMS of hypot(2, 0.2) ≈ 2.00998 A and an AC value
// of 0.2 A.
constexpr double currentRipple = 0.1;

// Items and ranges cover four elements, but only elements 1 and 2 carry a signal.
constexpr int elementCount = 4;

const Function* find_function(const Meter& meter, std::string_view name)
{
    auto search = [name](const auto& functions) -> const Function* {
        for (const Function& f : functions)
            if (f.name == name)
                return &f;
        return nullptr;
    };
    // Only the present variant's table is searched, so a name from the other table is not found.
    return meter.svVariant ? search(svFunctions) : search(generalFunctions);
}

std::array<MeterItem, 12> default_items(bool svVariant)
{
    // The twelve items cycle through three functions, with element i / 3 + 1: items 1 to 3 on
    // element 1, 4 to 6 on element 2, and so on up to element 4.
    std::array<std::string, 3> names = svVariant ? std::array<std::string, 3>{"U", "I", "P"}
                                                 : std::array<std::string, 3>{"URMS", "IRMS", "P"};
    std::array<MeterItem, 12> items;
    for (int i = 0; i < 12; ++i)
        items[i] = {names[i % 3], i / 3 + 1};
    return items;
}

template <std::size_t N>
double ladder_fit(const std::array<double, N>& ladder, double wanted)
{
    // Takes the first rung at or above the wanted value, which assumes an ascending ladder.
    // Anything above the top rung gets the top rung, which over_range then flags.
    for (double range : ladder)
        if (range >= wanted)
            return range;
    return ladder.back();
}

template <std::size_t N>
bool on_ladder(const std::array<double, N>& ladder, double value)
{
    // The relative tolerance of 1e-9 lets a parsed value match its rung despite rounding; a rung
    // of 0 would need an exact match.
    return std::any_of(ladder.begin(), ladder.end(), [value](double r) { return std::fabs(r - value) <= 1e-9 * r; });
}

struct ElementSignal {
    double volt = 0, current = 0;  // DC values
};

ElementSignal element_signal(const Bench& bench, int element)
{
    // Element numbers are 1-based here; any other element reads zero volts and amps.
    if (element == 1)
        return {bench.now.vin, bench.now.iin};
    if (element == 2)
        return {bench.now.vout, bench.now.iout};
    return {};
}

// Equals |dc|·sqrt(1 + ripple²); 12 V with 1 percent ripple gives about 12.0006 V.
double rms(double dc, double ripple) { return std::hypot(dc, dc * ripple); }

double form_value(double dc, double ripple, Form form)
{
    switch (form) {
    case Form::Rms: return rms(dc, ripple);
    // AC is only the ripple part, as a magnitude.
    case Form::Ac: return std::fabs(dc) * ripple;
    default: return dc;
    }
}

// Every mode except "DC" (RMS, VMEan, MEAN) gives the RMS form.
Form mode_form(std::string_view mode) { return mode == "DC" ? Form::Dc : Form::Rms; }

double item_value(const Meter& meter, const Function& f, const ElementSignal& s)
{
    const double urms = rms(s.volt, voltRipple), irms = rms(s.current, currentRipple);
    switch (f.quantity) {
    case Quantity::Volt:
        return form_value(s.volt, voltRipple, f.form == Form::Mode ? mode_form(meter.voltageMode) : f.form);
    case Quantity::Current:
        return form_value(s.current, currentRipple, f.form == Form::Mode ? mode_form(meter.currentMode) : f.form);
    case Quantity::Power: return s.volt * s.current;
    case Quantity::Apparent: return urms * irms;
    // Q = sqrt(S² − P²), clamped at 0 against rounding. At 12 V and 2 A: P = 24 W, S =
    // 24·1.00005·1.004988 ≈ 24.121 VA and Q ≈ 2.41 var. Q is nonzero whenever both signals are.
    case Quantity::Reactive: return std::sqrt(std::max(0.0, urms * irms * urms * irms - s.volt * s.current * s.volt * s.current));
    // At 12 V and 2 A this gives 24/24.121 ≈ 0.995. With no signal it answers 0 instead of
    // dividing by zero, and the sign of P is kept.
    case Quantity::PowerFactor: return urms * irms > 0 ? s.volt * s.current / (urms * irms) : 0.0;
    default: return 0.0;
    }
}

bool over_range(const Function& f, const ElementSignal& s, const ElementRanges& ranges)
{
    // RMS values are compared with the ranges. Volt and current functions check only their own
    // range, power-type functions check both, and None never goes over.
    bool volt = rms(s.volt, voltRipple) > ranges.volt;
    bool current = rms(s.current, currentRipple) > ranges.current;
    switch (f.quantity) {
    case Quantity::Volt: return volt;
    case Quantity::Current: return current;
    case Quantity::None: return false;
    default: return volt || current;
    }
}

// Sets the count of NAN answers rather than adding to it, so a second change restarts the count.
void range_changed(Meter& meter) { meter.settlingAnswers = meter.nodataAfterRange; }

// The auto-ranged quantities follow the signal; a switch is a range change like any other.
void follow_auto_ranges(Bench& bench)
{
    Meter& meter = bench.meter;
    for (int e = 0; e < elementCount; ++e) {
        ElementRanges& r = meter.ranges[e];
        ElementSignal s = element_signal(bench, e + 1);
        // Elements 3 and 4 always get the lowest rung. range_changed fires only when an auto
        // quantity's rung differs; manual ranges are left alone.
        double volt = ladder_fit(voltageLadder, rms(s.volt, voltRipple));
        double current = ladder_fit(currentLadder, rms(s.current, currentRipple));
        if ((r.voltAuto && volt != r.volt) || (r.currentAuto && current != r.current))
            range_changed(meter);
        if (r.voltAuto)
            r.volt = volt;
        if (r.currentAuto)
            r.current = current;
    }
}

std::string format_reading(double value)
{
    char text[32];
    // Six significant digits in exponent form, for example 2.41209E+00.
    std::snprintf(text, sizeof text, "%.5E", value);
    return text;
}

std::string item_reading(Bench& bench, const MeterItem& item)
{
    const Function* f = find_function(bench.meter, item.function);
    // Unknown names and NONE answer "NAN". Over range answers "INF", checked before any noise is
    // added.
    if (!f || f->quantity == Quantity::None)
        return "NAN";
    ElementSignal s = element_signal(bench, item.element);
    if (over_range(*f, s, bench.meter.ranges[item.element - 1]))
        return "INF";
    return format_reading(noisy(bench, item_value(bench.meter, *f, s)));
}

// The update a reading at `time` belongs to; each answer is one of its own
// without an update interval.
long update_number(const Meter& meter, double time)
{
    // The later updates are counted apart, beyond any count of the earlier ones.
    constexpr long LATER_UPDATES = 1L << 40;
    // Before the change, updates count from time zero: with a 0.5 s interval, times 1.2 and 1.4
    // both give update 2 and share one reading. After firstReadingAt + intervalChangesAt, counts
    // restart from that moment, offset by 2^40 so they never equal an earlier count.
    const double changeAt = meter.firstReadingAt + meter.intervalChangesAt;
    if (meter.laterUpdateInterval > 0 && meter.intervalChangesAt > 0 && time >= changeAt)
        return LATER_UPDATES + static_cast<long>(std::floor((time - changeAt) / meter.laterUpdateInterval));
    return meter.updateInterval > 0 ? static_cast<long>(std::floor(time / meter.updateInterval)) : meter.heldUpdate + 1;
}

// Takes a fresh reading of all twelve items at the first answer of each
// update interval (or once new items are set); a frozen meter keeps its last.
void update_held_readings(Bench& bench)
{
    Meter& meter = bench.meter;
    // A frozen meter still takes one reading when nothing is held yet.
    if (meter.frozen && meter.heldUpdate >= 0)
        return;
    // The first held reading fixes the time from which the later interval is counted.
    if (meter.heldUpdate < 0)
        meter.firstReadingAt = bench.time;
    const long update = update_number(meter, bench.time);
    // New items force a fresh reading even within the same update.
    if (update == meter.heldUpdate && meter.heldItems == meter.items)
        return;
    for (std::size_t i = 0; i < meter.items.size(); ++i)
        meter.held[i] = item_reading(bench, meter.items[i]);
    meter.heldItems = meter.items;
    meter.heldUpdate = update;
}

std::string repeated(std::string_view text, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += text;
    }
    return out;
}

std::optional<std::string> value_query(Bench& bench, const Call& call)
{
    Meter& meter = bench.meter;
    // Without a parameter all twelve items answer. With n from 1 to 12 only item n answers; a
    // non-number or out-of-range n pushes DataOutOfRange and gives no answer.
    std::size_t first = 0, count = meter.items.size();
    if (!call.params.empty()) {
        auto n = parse_number(call.params.front());
        if (!n || *n < 1 || *n > 12) {
            push_error(call.errors, ScpiError::DataOutOfRange);
            return std::nullopt;
        }
        first = static_cast<std::size_t>(*n) - 1;
        count = 1;
    }
    // Forced answers take precedence in the order text, NAN, INF. Each consumes one answer and
    // comes before auto ranging and settling, so neither is advanced by it.
    if (meter.forcedTextAnswers > 0) {
        --meter.forcedTextAnswers;
        return repeated(meter.forcedText, count);
    }
    if (meter.forcedNodata > 0) {
        --meter.forcedNodata;
        return repeated("NAN", count);
    }
    if (meter.forcedOverrange > 0) {
        --meter.forcedOverrange;
        return repeated("INF", count);
    }
    // Auto ranges follow the signal before the settling check, so a switch caused by this very
    // query already makes it answer NAN.
    follow_auto_ranges(bench);
    if (meter.settlingAnswers > 0) {
        --meter.settlingAnswers;
        return repeated("NAN", count);
    }
    // Readings are held whenever an interval is set or the meter is frozen.
    const bool holding = meter.updateInterval > 0 || meter.laterUpdateInterval > 0 || meter.frozen;
    if (holding)
        update_held_readings(bench);
    std::string answer;
    for (std::size_t i = first; i < first + count; ++i) {
        if (i > first)
            answer += ',';
        // Live readings are taken item by item, each with its own noise.
        answer += holding ? meter.held[i] : item_reading(bench, meter.items[i]);
    }
    return answer;
}

std::optional<std::string> item_setting(Bench& bench, const Call& call)
{
    auto n = numeric_suffix(call, 0, 12);
    if (!n)
        return std::nullopt;
    MeterItem& item = bench.meter.items[*n - 1];
    if (call.query)
        return item.function + "," + std::to_string(item.element);
    if (call.params.size() != 2) {
        push_error(call.errors, call.params.size() < 2 ? ScpiError::MissingParameter : ScpiError::ParameterNotAllowed);
        return std::nullopt;
    }
    std::string name = call.params[0];
    // The name is upper-cased before the lookup and stored that way. The element must lie from 1
    // to 4, and the cast drops any fractional part.
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto element = parse_number(call.params[1]);
    if (!find_function(bench.meter, name) || !element || *element < 1 || *element > elementCount) {
        push_error(call.errors, ScpiError::IllegalParameter);
        return std::nullopt;
    }
    item = {name, static_cast<int>(*element)};
    return std::nullopt;
}

// Both range kinds, by where their fields are.
struct RangeKind {
    // Pointers to members let one set_range and set_auto serve both voltage and current.
    double ElementRanges::*range;
    bool ElementRanges::*automatic;
    std::string_view unit;
    std::string_view header;  // of the answer to the range query
};

constexpr RangeKind voltKind{&ElementRanges::volt, &ElementRanges::voltAuto, "V", ":VOLT:RANG"};
constexpr RangeKind currentKind{&ElementRanges::current, &ElementRanges::currentAuto, "A", ":CURR:RANG"};

template <std::size_t N>
std::optional<std::string> set_range(Bench& bench, const Call& call, const RangeKind& kind,
                                     const std::array<double, N>& ladder, int element)
{
    ElementRanges& r = bench.meter.ranges[element - 1];
    if (call.query)
        return format_number(r.*kind.range);
    // Exactly one parameter is parsed with the unit. Without parameters the error is
    // MissingParameter; more than one, an unparsable value or a value off the ladder gives
    // IllegalParameter.
    auto value = call.params.size() == 1 ? parse_number(call.params.front(), kind.unit) : std::nullopt;
    if (!value || !on_ladder(ladder, *value)) {
        push_error(call.errors, call.params.empty() ? ScpiError::MissingParameter : ScpiError::IllegalParameter);
        return std::nullopt;
    }
    r.*kind.range = *value;
    // A manual range turns auto off for that quantity and starts the settling answers.
    r.*kind.automatic = false;
    range_changed(bench.meter);
    return std::nullopt;
}

std::optional<std::string> set_auto(Bench& bench, const Call& call, const RangeKind& kind, int element)
{
    ElementRanges& r = bench.meter.ranges[element - 1];
    bool automatic = r.*kind.automatic;
    // A query answers the element's flag without change. Any setting, even to the same value,
    // starts the settling answers.
    auto answer = bool_setting(call, automatic);
    if (!call.query) {
        r.*kind.automatic = automatic;
        range_changed(bench.meter);
    }
    return answer;
}

template <std::size_t N>
std::optional<std::string> element_range(Bench& bench, const Call& call, const RangeKind& kind,
                                         const std::array<double, N>& ladder)
{
    auto element = numeric_suffix(call, 0, elementCount);
    if (!element)
        return std::nullopt;
    return set_range(bench, call, kind, ladder, *element);
}

template <std::size_t N>
std::optional<std::string> all_ranges(Bench& bench, const Call& call, const RangeKind& kind,
                                      const std::array<double, N>& ladder)
{
    // A query answers element 1's range. A setting goes to each element in turn, so an invalid
    // value pushes one error per element.
    if (call.query)
        return set_range(bench, call, kind, ladder, 1);
    for (int element = 1; element <= elementCount; ++element)
        set_range(bench, call, kind, ladder, element);
    return std::nullopt;
}

std::optional<std::string> element_auto(Bench& bench, const Call& call, const RangeKind& kind)
{
    auto element = numeric_suffix(call, 0, elementCount);
    if (!element)
        return std::nullopt;
    return set_auto(bench, call, kind, *element);
}

std::optional<std::string> all_auto(Bench& bench, const Call& call, const RangeKind& kind)
{
    if (call.query)
        return set_auto(bench, call, kind, 1);
    for (int element = 1; element <= elementCount; ++element)
        set_auto(bench, call, kind, element);
    return std::nullopt;
}

// Elements 1 and 2, in the form ":CURR:RANG:ELEM <e1>;ELEM2 <e2>" that the
// bench program scans with ":CURR:RANG:ELEM %lf;ELEM2 %lf".
std::optional<std::string> ranges_query(Bench& bench, const RangeKind& kind)
{
    // Auto ranges follow the signal before the answer, which may start the settling answers. With
    // %.1E a 50 V range reads 5.0E+01.
    follow_auto_ranges(bench);
    char text[96];
    std::snprintf(text, sizeof text, "%.*s:ELEM %.1E;ELEM2 %.1E", static_cast<int>(kind.header.size()),
                  kind.header.data(), bench.meter.ranges[0].*kind.range, bench.meter.ranges[1].*kind.range);
    return text;
}

// Settings the meter takes and does nothing with: efficiency formula, its own display.
std::optional<std::string> accepted(Bench&, const Call& call)
{
    // Settings with any non-empty parameters are accepted and discarded. Queries push
    // UndefinedHeader, and settings without parameters push MissingParameter.
    if (call.query)
        push_error(call.errors, ScpiError::UndefinedHeader);
    else if (call.params.empty())
        push_error(call.errors, ScpiError::MissingParameter);
    return std::nullopt;
}

std::optional<std::string> reset(Bench& bench, const Call&)
{
    Meter& meter = bench.meter;
    // Rebuilt from the variant and the settling count; the forced answers and timing set below
    // carry over, and all else returns to defaults.
    Meter fresh = reset_meter(meter.svVariant, meter.nodataAfterRange);
    fresh.forcedOverrange = meter.forcedOverrange;
    fresh.forcedNodata = meter.forcedNodata;
    fresh.forcedText = meter.forcedText;
    fresh.forcedTextAnswers = meter.forcedTextAnswers;
    // The instrument's own, not settings a reset clears.
    fresh.updateInterval = meter.updateInterval;
    fresh.laterUpdateInterval = meter.laterUpdateInterval;
    fresh.intervalChangesAt = meter.intervalChangesAt;
    fresh.firstReadingAt = meter.firstReadingAt;
    fresh.frozen = meter.frozen;
    meter = fresh;
    return std::nullopt;
}

const CommandTable table = compile_table({
    {"*IDN?", identity_query, true},
    {"*RST", reset},
    {"*CLS", clear_status},
    {"*OPC?", operation_complete},
    {"SYSTem:ERRor[:NEXT]?", error_query},
    {"NUMeric[:NORMal]:VALue?", value_query, true},
    {"NUMeric[:NORMal]:ITEM#", item_setting},
    {"NUMeric[:NORMal]:NUMber", accepted},
    {"INPut:VOLTage:RANGe?", [](Bench& b, const Call&) { return ranges_query(b, voltKind); }, true},
    {"INPut:CURRent:RANGe?", [](Bench& b, const Call&) { return ranges_query(b, currentKind); }, true},
    {"INPut:VOLTage:RANGe:ALL", [](Bench& b, const Call& c) { return all_ranges(b, c, voltKind, voltageLadder); }},
    {"INPut:CURRent:RANGe:ALL", [](Bench& b, const Call& c) { return all_ranges(b, c, currentKind, currentLadder); }},
    {"INPut:VOLTage:RANGe[:ELEMent#]", [](Bench& b, const Call& c) { return element_range(b, c, voltKind, voltageLadder); }},
    {"INPut:CURRent:RANGe[:ELEMent#]", [](Bench& b, const Call& c) { return element_range(b, c, currentKind, currentLadder); }},
    {"INPut:VOLTage:AUTO:ALL", [](Bench& b, const Call& c) { return all_auto(b, c, voltKind); }},
    {"INPut:CURRent:AUTO:ALL", [](Bench& b, const Call& c) { return all_auto(b, c, currentKind); }},
    {"INPut:VOLTage:AUTO[:ELEMent#]", [](Bench& b, const Call& c) { return element_auto(b, c, voltKind); }},
    {"INPut:CURRent:AUTO[:ELEMent#]", [](Bench& b, const Call& c) { return element_auto(b, c, currentKind); }},
    {"[INPut]:VOLTage:MODE[:ALL]",
     [](Bench& b, const Call& c) { return choice_setting(c, b.meter.voltageMode, {"RMS", "VMEan", "DC"}); }},
    {"[INPut]:CURRent:MODE[:ALL]",
     [](Bench& b, const Call& c) { return choice_setting(c, b.meter.currentMode, {"RMS", "MEAN", "DC"}); }},
    {"MEASure:EFFiciency:ETA#", accepted},
    {"DISPlay:MODE", accepted},
    {"DISPlay:NUMeric[:NORMal]:FORMat", accepted},
    {"DISPlay:NUMeric[:NORMal]:VAL#:ITEM#", accepted},
});

}  // namespace

// Everything not set here keeps the Meter defaults.
Meter reset_meter(bool svVariant, int nodataAfterRange)
{
    Meter meter;
    meter.svVariant = svVariant;
    meter.items = default_items(svVariant);
    meter.nodataAfterRange = nodataAfterRange;
    return meter;
}

std::optional<std::string> meter_command(Bench& bench, Slot slot, std::string_view line)
{
    // Errors go to this slot's queue, and bench.strict is passed on to the parser.
    return execute_line(table, bench, slot, slot_state(bench, slot).errors, line, bench.strict);
}

}  // namespace sim
