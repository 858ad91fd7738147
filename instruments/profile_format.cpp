// Reading the profile format: a profile's text, or a built-in table, into a
// Profile, taken whole or refused with the first fault; and rendering its
// commands.
#include "instruments/profile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "instruments/slot.h"

namespace {

// The key every profile must open with: parse_row refuses any first row with another key, so a
// file that is not a profile is refused at its first row.
constexpr const char* HEADER_KEY = "tarvolen-profile";
// Compared as text with the header's value through std::to_string, so only the exact value "1" is
// accepted; "1.0" or "01" are refused.
constexpr int FORMAT_VERSION = 1;
// Measured on the raw line after a trailing '\r' is dropped but before trimming, so leading blanks
// count towards it.
constexpr size_t LINE_LIMIT = 400;
// Both caps are checked in conversion_fault and bound how many characters one checked conversion
// can print into render_command's buffer.
constexpr int WIDTH_LIMIT = 40;
constexpr int PRECISION_LIMIT = 20;
// Upper bound in seconds for 'wait' and 'pause' start-up steps; parse_startup's message repeats
// the figure.
constexpr double WAIT_LIMIT_SECONDS = 600;

// A role as one bit, so a spec's roles field can hold several roles OR'd together; Generator
// (value 2) gives 4, and SUPPLY | LOAD_ROLE gives 3.
constexpr unsigned bit(ProfileRole role) { return 1u << unsigned(role); }
constexpr unsigned SUPPLY = bit(ProfileRole::Supply);
constexpr unsigned LOAD_ROLE = bit(ProfileRole::Load);
constexpr unsigned GENERATOR = bit(ProfileRole::Generator);
constexpr unsigned METER = bit(ProfileRole::Meter);

// A placeholder as one bit of a command's value mask; compile_format tests the same bit as 1u <<
// index into valueSpecs, which works because that table lists the values in CommandValue order.
constexpr unsigned valueBit(CommandValue value) { return 1u << unsigned(value); }
constexpr unsigned V_VOLTAGE = valueBit(CommandValue::Voltage);
constexpr unsigned V_CURRENT = valueBit(CommandValue::Current);
constexpr unsigned V_STATE = valueBit(CommandValue::State);
constexpr unsigned V_CHANNEL = valueBit(CommandValue::Channel);
constexpr unsigned V_PERIOD = valueBit(CommandValue::Period);
constexpr unsigned V_DELAY = valueBit(CommandValue::Delay);
constexpr unsigned V_DUTY = valueBit(CommandValue::Duty);
constexpr unsigned V_ELEMENT = valueBit(CommandValue::Element);
constexpr unsigned V_RANGE = valueBit(CommandValue::Range);
constexpr unsigned V_TEXT = valueBit(CommandValue::Text);

// Placeholder names, in CommandValue order, and how each is printed.
enum class ValueKind { Integer, Number, Text };
// How one placeholder is named in a format and which printf conversions it may take.
struct ValueSpec {
    const char* name;
    ValueKind kind;
};
// The index of an entry is its CommandValue: compile_format finds a placeholder by name here and
// stores the index it stops at as the piece's value.
constexpr ValueSpec valueSpecs[] = {
    {"voltage", ValueKind::Number}, {"current", ValueKind::Number}, {"state", ValueKind::Integer},
    {"channel", ValueKind::Integer}, {"period", ValueKind::Number}, {"delay", ValueKind::Number},
    {"duty", ValueKind::Number},    {"element", ValueKind::Integer}, {"range", ValueKind::Number},
    {"text", ValueKind::Text},
};
// Guarantees one entry per value; the order itself rests on the table being written in enum order.
static_assert(std::size(valueSpecs) == size_t(CommandValue::Count));

// The commands of each role: key, operation, the values it takes (each must
// appear in its format), and whether a profile of the role must give it.
struct OperationSpec {
    // The profile key; the same key may appear in two specs for different roles ('output-on',
    // 'output-off'), and operation_spec picks the one of the profile's role.
    const char* key;
    // Mask of the roles that may give this command, built with bit().
    unsigned roles;
    Operation operation;
    // Placeholders the command takes; compile_format both allows and demands each of them, so a
    // command with V_CHANNEL | V_PERIOD must contain both {channel} and {period}.
    unsigned values;
    // Checked by check_complete: a profile of a listed role that lacks a required command is
    // refused.
    bool required;
};
// Searched in order; for a generator, 'output-on' matches only the entry taking {channel}, for a
// supply or load only the one taking no value.
constexpr OperationSpec operationSpecs[] = {
    {"set-voltage", SUPPLY | LOAD_ROLE, Operation::SetVoltage, V_VOLTAGE, true},
    {"set-current", SUPPLY | LOAD_ROLE, Operation::SetCurrent, V_CURRENT, true},
    {"output", SUPPLY | LOAD_ROLE, Operation::Output, V_STATE, false},
    {"output-on", SUPPLY | LOAD_ROLE, Operation::OutputOn, 0, false},
    {"output-off", SUPPLY | LOAD_ROLE, Operation::OutputOff, 0, false},
    {"confirm", SUPPLY | LOAD_ROLE | GENERATOR, Operation::Confirm, 0, false},
    {"period", GENERATOR, Operation::Period, V_CHANNEL | V_PERIOD, true},
    {"delay", GENERATOR, Operation::Delay, V_CHANNEL | V_DELAY, true},
    {"duty", GENERATOR, Operation::Duty, V_CHANNEL | V_DUTY, true},
    {"duty-both", GENERATOR, Operation::DutyBoth, V_DUTY, true},
    {"output-on", GENERATOR, Operation::OutputOn, V_CHANNEL, true},
    {"output-off", GENERATOR, Operation::OutputOff, V_CHANNEL, true},
    {"trigger", GENERATOR, Operation::Trigger, 0, true},
    {"display", GENERATOR, Operation::Display, V_TEXT, false},
    {"trigger-from-timer", GENERATOR, Operation::TriggerFromTimer, 0, false},
    {"trigger-from-input", GENERATOR, Operation::TriggerFromInput, 0, false},
    {"read-values", METER, Operation::ReadValues, 0, true},
    {"voltage-range", METER, Operation::VoltageRange, V_ELEMENT | V_RANGE, true},
    {"current-range", METER, Operation::CurrentRange, V_ELEMENT | V_RANGE, true},
    {"auto-range-voltage", METER, Operation::AutoRangeVoltage, V_ELEMENT, true},
    {"auto-range-current", METER, Operation::AutoRangeCurrent, V_ELEMENT, true},
    {"read-current-ranges", METER, Operation::ReadCurrentRanges, 0, true},
    {"current-ranges-reply", METER, Operation::CurrentRangesReply, V_RANGE, true},
    {"read-voltage-ranges", METER, Operation::ReadVoltageRanges, 0, true},
    {"voltage-ranges-reply", METER, Operation::VoltageRangesReply, V_RANGE, true},
};

// Set-up lists: repeated keys, each line one command, in order.
struct ListSpec {
    const char* key;
    unsigned roles;
    // Pointer to the Profile member the list fills; parse_row appends each compiled line through
    // it, so the lists keep the file's order.
    std::vector<CommandFormat> Profile::*list;
    unsigned values;
};
// Keys here may repeat; parse_row exempts them from the given-once rule.
const ListSpec listSpecs[] = {
    {"setup", GENERATOR, &Profile::setup, 0},
    {"setup-after-trigger", GENERATOR, &Profile::setupAfterTrigger, 0},
    {"channel-setup", GENERATOR, &Profile::channelSetup, V_CHANNEL},
    {"measure-setup", METER, &Profile::measureSetup, 0},
};

// In Reading order: parse_value_order turns the index of a matched name into the Reading.
constexpr const char* readingNames[] = {"vout", "iin", "pin", "vin", "iout", "pout",
                                        "v3",   "v4",  "i3",  "i4",  "p3",   "p4"};
static_assert(std::size(readingNames) == READING_COUNT);

// Indexed by ProfileRole for role_name and error messages, and searched by parse_row to read the
// 'role' key.
constexpr const char* roleNames[] = {"supply", "load", "generator", "meter"};

// ---- reading rows ----------------------------------------------------------

struct ParseState {
    // The profile being filled: the caller's local copy, handed out only when every row and
    // check_complete succeed.
    Profile& profile;
    // True only for built-in tables, the one case where 'fallback' is accepted.
    bool builtIn;
    bool roleGiven = false;
    // Line of the 'role' row; check_complete reports whole-profile faults here.
    int roleLine = 0;
    // Also holds "limit <what>" entries; while it is empty no row has been read yet, which is how
    // parse_row demands the header first.
    std::map<std::string, int> seen;  // key -> line, for the keys given once
};

// Strips only spaces and tabs from both ends; other whitespace stays part of the text.
std::string trimmed(const std::string& text)
{
    size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    return text.substr(from, to - from);
}

// The whole text must be a number, so "1e3" gives 1000 while "5V" (text left over), "inf" and
// "nan" (not finite) are refused.
bool parse_number(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

// Splits on runs of spaces or tabs, never yielding an empty word: " a  b " gives "a" and "b".
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// A word "INF" or "NAN" standing alone: an instrument reads it as a number.
bool prints_infinity(const std::string& literal)
{
    // Slides a three-character window; a match counts only when no letter touches it on either
    // side, so ":INF" or "INF1" are caught while "INFO" is not.
    for (size_t at = 0; at + 3 <= literal.size(); ++at) {
        const bool startsWord = at == 0 || !isalpha(static_cast<unsigned char>(literal[at - 1]));
        const bool endsWord = at + 3 == literal.size() || !isalpha(static_cast<unsigned char>(literal[at + 3]));
        if (startsWord && endsWord &&
            (strncasecmp(literal.c_str() + at, "INF", 3) == 0 || strncasecmp(literal.c_str() + at, "NAN", 3) == 0))
            return true;
    }
    return false;
}

// Checks one printf conversion for a value of the kind: flags, a width, a
// precision and the conversion letter, nothing else. Empty when it is sound.
std::string conversion_fault(const std::string& conversion, ValueKind kind)
{
    // Trace for "%1.4E": no flags, width 1, '.', precision 4, leaving exactly the letter 'E',
    // which a Number accepts.
    if (conversion.size() < 2 || conversion[0] != '%') return "a conversion begins with '%'";
    size_t at = 1;
    while (at < conversion.size() && strchr("-+ 0#", conversion[at])) ++at;
    int width = 0;
    while (at < conversion.size() && isdigit(static_cast<unsigned char>(conversion[at])))
        width = std::min(1000, width * 10 + (conversion[at++] - '0'));
    int precision = 0;
    if (at < conversion.size() && conversion[at] == '.') {
        ++at;
        while (at < conversion.size() && isdigit(static_cast<unsigned char>(conversion[at])))
            precision = std::min(1000, precision * 10 + (conversion[at++] - '0'));
    }
    if (width > WIDTH_LIMIT || precision > PRECISION_LIMIT) return "width or precision too large";
    // Exactly one character must remain after flags, width and precision, so length modifiers such
    // as "%lf" or trailing text are refused.
    if (at + 1 != conversion.size()) {
        if (conversion.find('%', 1) != std::string::npos) return "more than one conversion in a placeholder";
        return "conversion '" + conversion + "' is not a plain numeric conversion";
    }
    const char letter = conversion[at];
    // Checked before the kind, so '%n' is refused whatever the placeholder is.
    if (letter == 'n') return "'%n' refused: a format may not write to memory";
    switch (kind) {
    case ValueKind::Integer:
        if (letter == 'd' || letter == 'i') return "";
        return "conversion '" + conversion + "' does not print a whole number (use %d)";
    case ValueKind::Number:
        if (strchr("eEfFgG", letter)) return "";
        return "conversion '" + conversion + "' does not print a number (use %e, %f or %g)";
    case ValueKind::Text:
        // The text takes only the bare "%s" (the letter right after '%'): no flags, width or
        // precision.
        if (letter == 's' && at == 1) return "";
        return "the text takes '%s' only";
    }
    // Reached only for a kind outside the three listed.
    return "unknown conversion";
}

// Compiles a command format: literal text with placeholders {name} or
// {name:%conversion}. Empty when sound, else the reason.
std::string compile_format(const std::string& text, unsigned allowedValues, CommandFormat& out)
{
    // present is set even when the format is then refused; callers drop the whole profile on any
    // fault, so a half-compiled format never reaches a caller.
    out = {};
    out.present = true;
    if (text.empty()) return "empty command";
    std::string literal;
    unsigned used = 0;
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7f) return "control character in a command";
        // Any '%' in literal text is refused, so no literal carries a conversion into the
        // scanf-like pattern reply_pattern builds.
        if (c == '%') {
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (next == 'n') return "'%n' refused: a format may not write to memory";
            if (next == 's') return "'%s' refused: no text is given to it (the text goes in {text})";
            return "'%' outside a placeholder: a value goes in {name:%conversion}";
        }
        if (c != '{') {
            literal += char(c);
            ++at;
            continue;
        }
        // The placeholder runs to the first '}', and the text before any ':' is its name.
        const size_t close = text.find('}', at);
        if (close == std::string::npos) return "unclosed placeholder '{'";
        const std::string inside = text.substr(at + 1, close - at - 1);
        const size_t colon = inside.find(':');
        const std::string name = inside.substr(0, colon);
        size_t which = 0;
        while (which < std::size(valueSpecs) && name != valueSpecs[which].name) ++which;
        if (which == std::size(valueSpecs)) return "unknown placeholder {" + name + "}";
        // A known placeholder outside this command's mask is refused, e.g. {channel} in a supply's
        // set-voltage.
        if (!(allowedValues & (1u << which))) return "this command takes no {" + name + "}";
        const ValueKind kind = valueSpecs[which].kind;
        std::string conversion = colon == std::string::npos ? ""
                                                            : inside.substr(colon + 1);
        // Without an explicit conversion, integers print with %d, numbers with %g, text with %s.
        if (conversion.empty()) conversion = kind == ValueKind::Integer ? "%d" : kind == ValueKind::Number ? "%g" : "%s";
        if (std::string fault = conversion_fault(conversion, kind); !fault.empty()) return fault;
        // The literal gathered before each placeholder is checked here, and the last one after the
        // loop.
        if (prints_infinity(literal)) return "prints INF or NAN, which an instrument reads as a number";
        out.pieces.push_back({literal, CommandValue(which), conversion});
        literal.clear();
        used |= 1u << which;
        at = close + 1;
    }
    if (prints_infinity(literal)) return "prints INF or NAN, which an instrument reads as a number";
    if (!literal.empty()) out.pieces.push_back({literal, CommandValue::Count, ""});
    // Every allowed value must have been used, so a format such as "VOLT" for set-voltage fails
    // with "needs its {voltage}".
    for (size_t which = 0; which < std::size(valueSpecs); ++which)
        if ((allowedValues & (1u << which)) && !(used & (1u << which)))
            return std::string("the command needs its {") + valueSpecs[which].name + "}";
    return "";
}

// The first spec whose key matches and whose roles include this role; null when the key is no
// command of the role.
const OperationSpec* operation_spec(ProfileRole role, const std::string& key)
{
    for (const OperationSpec& spec : operationSpecs)
        if (key == spec.key && (spec.roles & bit(role))) return &spec;
    return nullptr;
}

// Only shapes the error message: a key that exists for some role is reported as not a command of
// this one rather than as unknown.
bool known_key_of_another_role(const std::string& key)
{
    for (const OperationSpec& spec : operationSpecs)
        if (key == spec.key) return true;
    for (const ListSpec& spec : listSpecs)
        if (key == spec.key) return true;
    for (const char* meterKey : {"value-order", "over-range", "no-data", "voltage-ranges", "current-ranges",
                                 "confirm-reply", "confirm-timeout", "confirm-tolerance"})
        if (key == meterKey) return true;
    return false;
}

// Splits at the first comma: "Maker, X100*" gives manufacturer "Maker", model "X100" and
// modelPrefix true; commas after the first stay in the model.
std::string parse_identity(const std::string& value, Profile& profile)
{
    const size_t comma = value.find(',');
    if (comma == std::string::npos) return "identity is '<manufacturer>,<model>'";
    profile.manufacturer = trimmed(value.substr(0, comma));
    std::string model = trimmed(value.substr(comma + 1));
    // A manufacturer that is empty or holds a wildcard is refused, so every file profile is tied
    // to one exact manufacturer.
    if (profile.manufacturer.empty() || profile.manufacturer.find_first_of("*?") != std::string::npos)
        return "an identity that matches every instrument is refused: name the manufacturer exactly";
    if (model.empty()) return "identity names no model (use <model prefix>* for a family)";
    // A trailing '*' marks a prefix and is removed; any other '*' or '?' left in the model is
    // refused below.
    profile.modelPrefix = model.back() == '*';
    if (profile.modelPrefix) model.pop_back();
    if (model.find_first_of("*?") != std::string::npos) return "'*' only ends a model prefix";
    profile.model = model;
    return "";
}

std::string parse_startup(const std::string& value, Profile& profile)
{
    // The word before the first space is the step's kind; without a space the rest is empty.
    const size_t space = value.find(' ');
    const std::string kind = value.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : value.substr(space + 1);
    StartupStep step;
    if (kind == "send") {
        CommandFormat format;
        // A sent line is compiled with no values allowed, so it may hold no placeholder, but the
        // step keeps the text as written.
        if (std::string fault = compile_format(rest, 0, format); !fault.empty()) return fault;
        step = {StartupStep::Send, rest, 0};
    } else if (kind == "log") {
        for (char c : rest)
            if (static_cast<unsigned char>(c) < 0x20) return "control character in a log line";
        step = {StartupStep::Log, rest, 0};
    } else if (kind == "wait" || kind == "pause") {
        // Seconds come first, then an optional message: "wait 5 warming up" gives 5 seconds and
        // the message "warming up".
        const size_t gap = rest.find(' ');
        double seconds = 0;
        if (!parse_number(rest.substr(0, gap), seconds) || seconds < 0 || seconds > WAIT_LIMIT_SECONDS)
            return "a " + kind + " takes seconds from 0 to 600";
        // A wait needs whole seconds; a pause may take fractions such as 0.5.
        if (kind == "wait" && seconds != std::floor(seconds)) return "a wait takes whole seconds";
        step = {kind == "wait" ? StartupStep::Wait : StartupStep::Pause,
                gap == std::string::npos ? "" : rest.substr(gap + 1), seconds};
    } else {
        return "a start-up step is 'send', 'log', 'wait' or 'pause'";
    }
    profile.startup.push_back(step);
    return "";
}

std::string parse_limit(const std::string& value, Profile& profile)
{
    // Both number readings are tried before the key is known; only the one matching the key's
    // shape is used.
    const std::vector<std::string> parts = words(value);
    double low = 0, high = 0;
    const bool twoNumbers = parts.size() == 3 && parse_number(parts[1], low) && parse_number(parts[2], high);
    const bool oneNumber = parts.size() == 2 && parse_number(parts[1], high);
    if (parts.empty()) return "limit of what?";
    const std::string& what = parts[0];
    // Voltage and current limits only for a supply or a load: "limit voltage 30" sets voltageLimit
    // to 30.
    if ((what == "voltage" || what == "current") && profile.role != ProfileRole::Generator &&
        profile.role != ProfileRole::Meter) {
        if (!oneNumber || high <= 0) return "limit " + what + " takes one finite positive number";
        (what == "voltage" ? profile.voltageLimit : profile.currentLimit) = high;
        return "";
    }
    // Frequency limits only for a generator, as low then high: "limit frequency 0.1 1e6".
    if (what == "frequency" && profile.role == ProfileRole::Generator) {
        if (!twoNumbers || low <= 0 || high < low) return "limit frequency takes two finite numbers, 0 < low <= high";
        profile.frequencyMin = low;
        profile.frequencyMax = high;
        return "";
    }
    // Any other limit, including every limit in a meter profile, is refused with the role named.
    return "no limit '" + what + "' for a " + roleNames[int(profile.role)];
}

// The ladder is rebuilt from scratch and must rise strictly: "0.5 1 2 5" is accepted, "1 1" or "2
// 1" are refused.
std::string parse_ladder(const std::string& value, std::vector<double>& ladder)
{
    ladder.clear();
    for (const std::string& word : words(value)) {
        double range = 0;
        if (!parse_number(word, range) || range <= 0) return "a range is a finite positive number";
        if (!ladder.empty() && range <= ladder.back()) return "ranges go in ascending order";
        ladder.push_back(range);
    }
    return ladder.empty() ? "no range given" : "";
}

// Position i of the reply holds the reading named i-th; all twelve names must appear, each exactly
// once.
std::string parse_value_order(const std::string& value, Profile& profile)
{
    const std::vector<std::string> names = words(value);
    if (names.size() != READING_COUNT) return "value-order names the twelve readings, each once";
    bool taken[READING_COUNT] = {};
    for (size_t i = 0; i < names.size(); ++i) {
        size_t which = 0;
        while (which < READING_COUNT && names[i] != readingNames[which]) ++which;
        if (which == READING_COUNT) return "unknown reading '" + names[i] + "'";
        if (taken[which]) return "reading '" + names[i] + "' named twice";
        taken[which] = true;
        // Written as it goes; a refused order leaves part of it filled, but the profile is then
        // discarded.
        profile.valueOrder[i] = Reading(which);
    }
    return "";
}

// A confirming reply in the profile's own words: {value} where each value
// stands, e.g. "VSET {value}V;ISET {value}A;LOAD {value}".
std::string parse_confirm_reply(const std::string& value, Profile& profile)
{
    // Starts with one empty literal and opens a new one at each {value}; the example above yields
    // "VSET ", "V;ISET ", "A;LOAD " and "", four literals for three values.
    ConfirmReply& reply = profile.confirm;
    reply.literals = {""};
    for (size_t at = 0; at < value.size();) {
        // Only the exact seven characters "{value}" open a value; any other brace or control
        // character is refused.
        if (value.compare(at, 7, "{value}") == 0) {
            reply.literals.emplace_back();
            at += 7;
        } else if (value[at] == '{' || value[at] == '}' || static_cast<unsigned char>(value[at]) < 0x20) {
            return "a reply gives its values as {value}, nothing else in braces";
        } else {
            reply.literals.back() += value[at++];
        }
    }
    // The count must equal the role's: three for a supply or load, four for a generator.
    const size_t wanted = confirm_value_count(profile.role);
    if (reply.literals.size() - 1 != wanted)
        return "the reply names " + std::to_string(reply.literals.size() - 1) + " values; a " +
               roleNames[int(profile.role)] + "'s confirmation answers " + std::to_string(wanted);
    // A reply written in the pattern's own form must read back: one that
    // cannot (two values run together, a value followed by digits) matches nothing.
    const double samples[] = {12.5, 1.25, 1, 0};
    // Writes a sample reply from the pattern with the samples printed by %g; "{value}{value}"
    // gives "12.51.25…", which reads back as 12.51 and 0.25, so the pattern is refused.
    std::string written = reply.literals[0];
    for (size_t i = 0; i < wanted; ++i) {
        char number[32];
        snprintf(number, sizeof number, "%g", samples[i]);
        written += number + reply.literals[i + 1];
    }
    double read[4] = {};
    // Exact comparison holds here because %g prints each of these samples exactly.
    if (read_confirm_reply(reply, written.c_str(), read, wanted) != wanted ||
        !std::equal(read, read + wanted, samples))
        return "the reply pattern matches no reply: \"" + written + "\" does not read back";
    return "";
}

// The confirming query's own time-out and tolerance.
std::string parse_confirm_setting(const std::string& key, const std::string& value, Profile& profile)
{
    const std::vector<std::string> parts = words(value);
    double first = 0, second = 0;
    // The timeout is one number above 0 and at most 60 seconds.
    if (key == "confirm-timeout") {
        if (parts.size() != 1 || !parse_number(parts[0], first) || first <= 0 || first > 60)
            return "confirm-timeout takes seconds above 0, at most 60";
        profile.confirm.timeoutSeconds = first;
        return "";
    }
    // The tolerance is a percentage and an absolute amount, both non-negative and not both zero;
    // "0.5 0.001" restates the defaults.
    if (parts.size() != 2 || !parse_number(parts[0], first) || !parse_number(parts[1], second) || first < 0 ||
        second < 0 || (first == 0 && second == 0))
        return "confirm-tolerance takes a percentage and an absolute amount, neither negative, not both 0";
    profile.confirm.relativePercent = first;
    profile.confirm.absolute = second;
    return "";
}

// Reads one row into the profile. Empty when sound, else the reason.
std::string parse_row(ParseState& state, const std::string& key, const std::string& value, int line)
{
    Profile& profile = state.profile;
    // The header key is not repeatable and so enters 'seen'; while 'seen' is empty the first row
    // is being read, and only the header may be it.
    if (state.seen.empty() && key != HEADER_KEY) return std::string("a profile begins with '") + HEADER_KEY + " 1'";
    // 'startup' and the set-up list keys may appear any number of times; every other key only
    // once.
    const bool repeated = key == "startup" || std::any_of(std::begin(listSpecs), std::end(listSpecs),
                                                           [&](const ListSpec& s) { return key == s.key; });
    if (!repeated) {
        if (auto earlier = state.seen.find(key); earlier != state.seen.end())
            return "'" + key + "' given twice (first on line " + std::to_string(earlier->second) + ")";
        state.seen[key] = line;
    }
    if (key == HEADER_KEY) {
        if (value != std::to_string(FORMAT_VERSION))
            return "version '" + value + "' unknown: this bench reads version " + std::to_string(FORMAT_VERSION);
        return "";
    }
    if (key == "role") {
        for (size_t r = 0; r < std::size(roleNames); ++r)
            if (value == roleNames[r]) {
                profile.role = ProfileRole(r);
                state.roleGiven = true;
                state.roleLine = line;
                return "";
            }
        return "role is supply, load, generator or meter";
    }
    // 'model' sets the name shown to the operator; the matched model comes from 'identity'.
    if (key == "model") {
        profile.name = value;
        return value.empty() ? "model names the instrument" : "";
    }
    if (key == "untested") {
        profile.untested = value == "yes";
        return value == "yes" || value == "no" ? "" : "untested is yes or no";
    }
    // Only built-in tables may mark a role's fallback; a file must name its identity.
    if (key == "fallback") {
        if (!state.builtIn) return "'fallback' is for the built-in profiles only: a file names its identity";
        profile.fallback = true;
        return "";
    }
    if (key == "language") {
        if (value != "scpi" && value != "id") return "language is scpi (\"*IDN?\") or id (\"ID?\")";
        profile.language = value == "id" ? 1 : 0;
        return "";
    }
    if (key == "terminator") {
        // Maps each accepted word to the bytes render_command appends to every command.
        static const std::pair<const char*, const char*> terminators[] = {
            {"none", ""}, {"lf", "\n"}, {"cr", "\r"}, {"crlf", "\r\n"}};
        for (const auto& [word, bytes] : terminators)
            if (value == word) {
                profile.terminator = bytes;
                return "";
            }
        return "terminator is none, lf, cr or crlf";
    }
    // The keys above may come before 'role'; every key below depends on the role for its meaning
    // or its checks.
    if (!state.roleGiven) return "'role' comes before '" + key + "'";
    if (key == "identity") return parse_identity(value, profile);
    if (key == "startup") return parse_startup(value, profile);
    if (key == "limit") {
        // 'limit' was just recorded as a given-once key; removing it lets several limits coexist,
        // while "limit <what>" catches a second 'limit voltage' and names the first one's line.
        state.seen.erase(key);  // one line per limit
        const std::string what = words(value).empty() ? "" : words(value)[0];
        if (auto earlier = state.seen.find("limit " + what); earlier != state.seen.end())
            return "'limit " + what + "' given twice (first on line " + std::to_string(earlier->second) + ")";
        state.seen["limit " + what] = line;
        return parse_limit(value, profile);
    }
    // The confirm settings belong only to non-meter roles; in a meter profile they fall through to
    // the other-role message.
    if (profile.role != ProfileRole::Meter) {
        if (key == "confirm-reply") return parse_confirm_reply(value, profile);
        if (key == "confirm-timeout" || key == "confirm-tolerance") return parse_confirm_setting(key, value, profile);
    }
    // Compiles into the operation's slot; the role picks which spec a shared key such as
    // 'output-on' uses.
    if (const OperationSpec* spec = operation_spec(profile.role, key))
        return compile_format(value, spec->values, profile.commands[size_t(spec->operation)]);
    // A list key of this role appends one compiled command per row, in file order.
    for (const ListSpec& spec : listSpecs)
        if (key == spec.key && (spec.roles & bit(profile.role))) {
            CommandFormat format;
            if (std::string fault = compile_format(value, spec.values, format); !fault.empty()) return fault;
            (profile.*spec.list).push_back(std::move(format));
            return "";
        }
    // Keys only a meter profile reads; each is given at most once, and check_complete demands all
    // of them.
    if (profile.role == ProfileRole::Meter) {
        if (key == "value-order") return parse_value_order(value, profile);
        if (key == "over-range" || key == "no-data") {
            if (value.empty()) return key + " names the reply's first characters";
            (key == "over-range" ? profile.overRange : profile.noData) = value;
            return "";
        }
        if (key == "voltage-ranges") return parse_ladder(value, profile.voltageRanges);
        if (key == "current-ranges") return parse_ladder(value, profile.currentRanges);
    }
    // A key reaching here either belongs to another role or is unknown.
    if (known_key_of_another_role(key)) return "'" + key + "' is not a command of a " + roleNames[int(profile.role)];
    return "unknown key '" + key + "'";
}

// What the whole profile must hold, once every row is read.
ProfileError check_complete(const ParseState& state, int lastLine)
{
    // Runs after every row is read, for faults no single row shows.
    const Profile& profile = state.profile;
    // Without a role no row after the role-independent ones could be read, so the fault is
    // reported at the last line.
    if (!state.roleGiven) return {lastLine, "no 'role'"};
    const int at = state.roleLine;
    if (profile.name.empty()) return {at, "missing 'model'"};
    // Only built-in fallbacks may go without an identity.
    if (!profile.fallback && profile.manufacturer.empty()) return {at, "missing 'identity'"};
    for (const OperationSpec& spec : operationSpecs)
        if (spec.required && (spec.roles & bit(profile.role)) && !profile.commands[size_t(spec.operation)].present)
            return {at, std::string("missing operation '") + spec.key + "'"};
    // A supply or load switches its output one way only: 'output' alone, or both 'output-on' and
    // 'output-off'; 'output' with either of them, or only one of the pair, is refused.
    if (profile.role == ProfileRole::Supply || profile.role == ProfileRole::Load) {
        const auto has = [&](Operation op) { return profile.commands[size_t(op)].present; };
        const bool onOff = has(Operation::OutputOn) && has(Operation::OutputOff);
        const bool either = has(Operation::OutputOn) || has(Operation::OutputOff);
        if (has(Operation::Output) ? either : !onOff)
            return {at, "missing operation 'output' (or 'output-on' with 'output-off', not both ways)"};
    }
    // Confirm settings need the 'confirm' command, and are reported at their own line taken from
    // 'seen'.
    if (!profile.commands[size_t(Operation::Confirm)].present)
        for (const char* key : {"confirm-reply", "confirm-timeout", "confirm-tolerance"})
            if (state.seen.count(key)) return {state.seen.at(key), std::string("'") + key + "' without 'confirm'"};
    // A meter must give its value order, both reply markers and both range ladders.
    if (profile.role == ProfileRole::Meter) {
        for (const char* key : {"value-order", "over-range", "no-data", "voltage-ranges", "current-ranges"})
            if (!state.seen.count(key)) return {at, std::string("missing '") + key + "'"};
    }
    return {};
}

}  // namespace

// Limits default to infinity, meaning none, and frequencyMin to 0; valueOrder starts all zero, the
// first Reading, until 'value-order' fills it.
Profile::Profile()
    : voltageLimit(std::numeric_limits<double>::infinity()),
      currentLimit(std::numeric_limits<double>::infinity()),
      frequencyMin(0),
      frequencyMax(std::numeric_limits<double>::infinity()),
      valueOrder{}
{
}

// Fills a local Profile and assigns out only after every row and check_complete pass, so out is
// never left half-read.
bool parse_profile_rows(const ProfileRows& rows, bool builtInRows,
                const std::string& origin, Profile& out, ProfileError& error, int lastLine)
{
    // Origin is set first so it travels with the profile on success.
    Profile profile;
    profile.origin = origin;
    ParseState state{profile, builtInRows, false, 0, {}};
    if (rows.empty()) {
        error = {0, std::string("empty: a profile begins with '") + HEADER_KEY + " 1'"};
        return false;
    }
    for (const auto& [line, row] : rows) {
        if (std::string fault = parse_row(state, row.first, row.second, line); !fault.empty()) {
            error = {line, fault};
            return false;
        }
    }
    // check_complete returns an empty reason when the profile is whole.
    error = check_complete(state, lastLine);
    if (!error.reason.empty()) return false;
    // Moved only on success; on failure out keeps whatever it held before.
    out = std::move(profile);
    return true;
}


bool parse_profile(const std::string& text, const std::string& origin, Profile& out, ProfileError& error)
{
    // The size check comes before any line is read.
    if (text.size() > PROFILE_FILE_LIMIT) {
        error = {0, "larger than " + std::to_string(PROFILE_FILE_LIMIT) + " bytes"};
        return false;
    }
    ProfileRows rows;
    int line = 0;
    size_t at = 0;
    while (at < text.size()) {
        // Counts every physical line, blank and comment lines too, so errors name the file's own
        // line numbers.
        ++line;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string content = text.substr(at, end - at);
        at = end + 1;
        // A CRLF line ending loses its '\r' before the length and content checks.
        if (!content.empty() && content.back() == '\r') content.pop_back();
        if (content.size() > LINE_LIMIT) {
            error = {line, "line longer than " + std::to_string(LINE_LIMIT) + " characters"};
            return false;
        }
        if (content.find('\0') != std::string::npos) {
            error = {line, "NUL byte in the line"};
            return false;
        }
        // Trimmed before the '#' test, so an indented comment is still skipped.
        content = trimmed(content);
        if (content.empty() || content[0] == '#') continue;
        // The key runs to the first blank or tab; the trimmed rest is the value.
        const size_t gap = content.find_first_of(" \t");
        const std::string key = content.substr(0, gap);
        const std::string value = gap == std::string::npos ? "" : trimmed(content.substr(gap));
        // Every key needs a value, so a bare key line is refused here rather than by parse_row.
        if (value.empty()) {
            error = {line, "'" + key + "' without a value"};
            return false;
        }
        rows.push_back({line, {key, value}});
    }
    // The last line number is where a missing 'role' is reported.
    return parse_profile_rows(rows, false, origin, out, error, line);
}

// Finds the first line whose trimmed text begins with "identity", counting from 1; blank and
// comment lines are counted too.
int profile_identity_line(const std::string& text)
{
    int line = 1;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // On the last line end is npos and substr takes the rest of the text.
        if (trimmed(text.substr(at, end - at)).rfind("identity", 0) == 0) return line;
        if (end == std::string::npos) break;
        at = end + 1;
        ++line;
    }
    return 0;
}

const char* role_name(ProfileRole role) { return roleNames[int(role)]; }

// Each piece adds its literal, then its value printed with the checked conversion; the terminator
// follows the last piece.
std::string render_command(const Profile& profile, const CommandFormat& format, const CommandValues& values)
{
    std::string command;
    for (const CommandPiece& piece : format.pieces) {
        command += piece.literal;
        // A piece without a value is literal text only.
        if (piece.value == CommandValue::Count) continue;
        char text[COMMAND_SIZE];  // the widest number a checked conversion prints fits
        const size_t which = size_t(piece.value);
        // The conversion was checked when the profile was read: one conversion of the value's kind.
        switch (valueSpecs[which].kind) {
        // Integer values are cut towards zero by int(): a state of 1.9 prints as 1.
        case ValueKind::Integer: snprintf(text, sizeof text, piece.conversion.c_str(), int(values.number[which])); break;
        case ValueKind::Number: snprintf(text, sizeof text, piece.conversion.c_str(), values.number[which]); break;
        // The text is inserted as given; its "%s" conversion is not used.
        case ValueKind::Text:
            command += values.text;
            continue;
        }
        command += text;
    }
    // The terminator is appended once, after every piece.
    return command + profile.terminator;
}

// A format such as "RANGE {range}" gives "RANGE %lf"; literal text goes in as written.
std::string reply_pattern(const CommandFormat& format)
{
    std::string pattern;
    for (const CommandPiece& piece : format.pieces) {
        pattern += piece.literal;  // holds no '%': the reader refuses it
        if (piece.value != CommandValue::Count) pattern += "%lf";
    }
    return pattern;
}

// Four values for a generator, three for any other role.
size_t confirm_value_count(ProfileRole role) { return role == ProfileRole::Generator ? 4 : 3; }

namespace {

// One value of a reply: a number, or ON / OFF.
bool read_reply_value(const char*& text, double& value)
{
    while (*text == ' ') ++text;
    // Blanks are skipped, then a number is tried first; only text that does not start a number is
    // read as ON (1) or OFF (0), case ignored, and the pointer moves past what was read.
    char* end = nullptr;
    const double number = strtod(text, &end);
    if (end != text) {
        value = number;
        text = end;
    } else if (strncasecmp(text, "ON", 2) == 0) {
        value = 1;
        text += 2;
    } else if (strncasecmp(text, "OFF", 3) == 0) {
        value = 0;
        text += 3;
    } else {
        return false;
    }
    return true;
}

// The literal text of a reply: a blank in it stands for any run of blanks.
bool read_literal(const char*& text, const std::string& literal)
{
    // A blank in the literal matches any run of spaces, none included: "VSET " matches "VSET12.5"
    // and "VSET   12.5".
    for (const char c : literal) {
        if (c == ' ') {
            while (*text == ' ') ++text;
            continue;
        }
        if (*text != c) return false;
        ++text;
    }
    return true;
}

}  // namespace

// Returns how many values were read before the reply stopped matching; text after the last
// expected piece is not examined.
size_t read_confirm_reply(const ConfirmReply& reply, const char* text, double* values, size_t most)
{
    size_t count = 0;
    // Without literals: values separated by ';' or ',', blanks around them ignored, e.g. "1.5,
    // 2;ON" gives 1.5, 2 and 1.
    if (reply.literals.empty()) {
        while (count < most && read_reply_value(text, values[count])) {
            ++count;
            while (*text == ' ') ++text;
            if (*text != ';' && *text != ',') break;
            ++text;
        }
        return count;
    }
    // A reply whose opening text differs reads no value at all.
    if (!read_literal(text, reply.literals[0])) return 0;
    // Reads at most one value fewer than there are literals, and never more than 'most'.
    while (count < most && count + 1 < reply.literals.size()) {
        if (!read_reply_value(text, values[count]) || !read_literal(text, reply.literals[count + 1])) break;
        ++count;
    }
    return count;
}
