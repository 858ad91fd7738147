// The command-language core every simulated instrument is built on: program
// lines split into commands at ';' (a leading ':' goes back to the root,
// otherwise a command continues the path of the one before), headers matched
// case-insensitively against tables of patterns in SCPI notation, and the
// instrument's error queue.
//
// Pattern notation: "[SOURce#]:PULSe:DCYCle". Upper-case letters are the short
// form, the whole word the long form; '#' takes a numeric suffix (1 when the
// command leaves it out); a bracketed node may be left out. A pattern ending in
// '?' is a query only; any other pattern is handed both its setting and its
// query form and the handler tells them apart.
#pragma once

#include "sim/slots.h"

#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Bench;

enum class ScpiError {
    Syntax = -102,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    SuffixOutOfRange = -114,
    DataOutOfRange = -222,
    IllegalParameter = -224,
    QueueOverflow = -350,
    InputOverrun = -363,
};

struct ErrorQueue {
    std::deque<std::pair<int, std::string>> entries;
};

void push_error(ErrorQueue& queue, ScpiError error);
// The oldest entry in the form SYSTem:ERRor? answers: -113,"Undefined header" or 0,"No error".
std::string pop_error(ErrorQueue& queue);

struct Call {
    Slot slot;                        // the instrument the line was sent to
    std::vector<int> suffixes;        // one per '#' of the pattern
    std::vector<std::string> params;  // trimmed, split at commas outside quotes
    bool query = false;
    ErrorQueue& errors;
};

using Handler = std::optional<std::string> (*)(Bench&, const Call&);

struct CommandRow {
    std::string_view pattern;
    Handler handle;
    // A query the instrument's command set names as one the bench asks
    // (identification, the power meter's readings and ranges): in strict
    // mode only these are answered.
    bool named = false;
};

struct PatternNode {
    std::string shortForm;
    std::string longForm;
    bool optional = false;
    bool numbered = false;
};

struct CompiledRow {
    std::vector<PatternNode> nodes;
    bool queryOnly = false;
    bool named = false;
    Handler handle = nullptr;
};

using CommandTable = std::vector<CompiledRow>;

CommandTable compile_table(std::initializer_list<CommandRow> rows);

// Runs one program line; the answers of its queries joined with ';', nothing when it asked nothing.
// Strict: an instrument that knows no query but its named ones; any other
// query is an undefined header (recorded, not answered), its settings still run.
std::optional<std::string> execute_line(const CommandTable& table, Bench& bench, Slot slot, ErrorQueue& errors,
                                        std::string_view line, bool strict = false);

// Parameters. A number may carry the unit with an SI prefix ("5V", "0.0ns", "2.5E-06s", "12.000V")
// and INFinity stands for an infinite value.
std::optional<double> parse_number(std::string_view text, std::string_view unit = {});
std::optional<bool> parse_bool(std::string_view text);
std::string format_number(double value);
std::string unquote(std::string_view text);

// Handlers for plain settings: the query form answers the value, the setting
// form checks and stores its one parameter or records the error.
std::optional<std::string> number_setting(const Call& call, double& field, double low, double high,
                                          std::string_view unit = {});
std::optional<std::string> bool_setting(const Call& call, bool& field);
// choices in pattern notation ("TRIGgered"); field holds the chosen one as written there
std::optional<std::string> choice_setting(const Call& call, std::string& field,
                                          std::initializer_list<std::string_view> choices);
// The numeric suffix at position (1 to count: a channel, an element, an item), or the error recorded and nothing.
std::optional<int> numeric_suffix(const Call& call, std::size_t position, int count);

}  // namespace sim
